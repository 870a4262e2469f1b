#!/usr/bin/env python3
"""A real editor as the client: editors.py nvim|emacs KFP REPO PROGRAM.

nvim --headless with the project's Neovim setup (editors/vim) on its
runtime path, or emacs --batch with kfp-mode.el and eglot, opens a
definition file with an error and one that uses a primitive and a library
name; the editor's check script (nvim_check.lua, emacs_check.el) reports
the diagnostic it got, the hover text and where go-to-definition led. They
are compared with the loader's report and with help."""
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from client import make_tree  # noqa: E402

SKIP = 77

FILES = {
    "mine/%IMPORT": "FROM /sys IMPORT distl, id;\nFROM /lib/seq IMPORT qsort;\n",
    "mine/bad": "(* an error at line 3, column 8 *)\nDEF bad AS\n  EACH ]\n",
    "mine/use": "DEF use AS distl | qsort;\n",
}


def main():
    editor, kfp, repo, program = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3], sys.argv[4]
    here = os.path.dirname(os.path.abspath(__file__))
    root = make_tree(repo, FILES, "kfp-editor-")
    try:
        env = dict(os.environ, KFPROOT=root, KFP_TEST_OUT=os.path.join(root, "seen.json"),
                   KFP_TEST_BAD=os.path.join(root, "mine/bad"),
                   KFP_TEST_USE=os.path.join(root, "mine/use"),
                   KFP_TEST_HOVER_WORD="distl", KFP_TEST_DEFINITION_WORD="qsort",
                   KFP_TEST_KFP=kfp)
        editors = os.path.join(os.path.abspath(repo), "editors")
        if editor == "nvim":
            command = [program, "--headless", "--clean",
                       "--cmd", "set rtp^=" + os.path.join(editors, "vim"),
                       "--cmd", "let g:kfp_lsp_cmd = ['%s', '--lsp']" % kfp,
                       "--cmd", "filetype plugin on",
                       "-S", os.path.join(here, "nvim_check.lua")]
        else:
            env["KFP_TEST_MODE"] = os.path.join(editors, "emacs", "kfp-mode.el")
            command = [program, "--batch", "-l", os.path.join(here, "emacs_check.el")]
        run = subprocess.run(command, cwd=os.path.join(root, "mine"), env=env, timeout=200,
                             stdin=subprocess.DEVNULL, capture_output=True)
        if run.returncode == SKIP:
            print("skipped: the editor has no LSP client")
            return SKIP
        with open(env["KFP_TEST_OUT"]) as f:
            seen = json.load(f)
        loader = subprocess.run([kfp, "--batch"], input="show 1 : bad\n",
                                capture_output=True, text=True, cwd=os.path.join(root, "mine"),
                                env=dict(os.environ, KFPROOT=root), timeout=60)
        lines = loader.stderr.splitlines()
        caret = next(k for k, line in enumerate(lines) if line.strip() == "^")
        want = {"filetype": "kfp",
                "diagnostic": {"line": 2, "col": lines[caret].index("^"),
                               "message": lines[caret + 1], "severity": 1},
                "definition": os.path.realpath(os.path.join(root, "lib/seq/qsort"))}
        help_run = subprocess.run([kfp, "--batch"], input="help /sys/distl\n",
                                  capture_output=True, text=True, cwd=root,
                                  env=dict(os.environ, KFPROOT=root), timeout=60)
        failed = []
        for key, value in want.items():
            got = seen.get(key)
            if key == "definition" and got:
                got = os.path.realpath(got)
            if got != value:
                failed.append(f"{key}: want {value!r}, got {got!r}")
        if (seen.get("hover") or "").strip() != help_run.stdout.strip():
            failed.append(f"hover: want {help_run.stdout!r}, got {seen.get('hover')!r}")
        if "error" in seen:
            failed.append("the script failed: " + seen["error"])
        print("seen:", json.dumps(seen, indent=1))
        for line in failed:
            print("FAIL", line)
        return 1 if failed else 0
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    sys.exit(main())
