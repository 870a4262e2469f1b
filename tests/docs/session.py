#!/usr/bin/env python3
"""Runs every transcript of a document in one session, as a reader does who
starts kfp once and follows it to the end: session.py KFP DOC [--new].

The files the document has the reader write (its "fp PATH" blocks) are
written first; kfp reads a definition at its first use, so a file written
before the session reads as one written during it. Then the commands of all
the transcripts go to one kfp started in the module user of a copy of the
shipped tree, as make run starts it, or, with --new, of the workspace that
`kfp --new` makes. Each transcript must match its part of the output. A
transcript that asks for another start directory or other arguments cannot
be part of the session and fails.
Exit status: 0 when every transcript matches, 1 otherwise.
"""
import os
import re
import subprocess
import sys
import tempfile

from transcripts import PROMPT, REPO, copy_tree, expected_run, markdown_blocks


def make_root(kfp, top, new):
    root = os.path.join(top, "root")
    if new:
        made = subprocess.run([kfp, "--new", root], capture_output=True, text=True, timeout=60)
        if made.returncode != 0:
            sys.exit(f"kfp --new failed: {made.stderr}")
    else:
        copy_tree(os.path.join(REPO, "fp"), root)
    return os.path.realpath(root)


def main():
    args = [a for a in sys.argv[1:] if a != "--new"]
    if len(args) != 2:
        sys.exit("usage: session.py KFP DOC [--new]")
    kfp, doc = os.path.abspath(args[0]), args[1]
    with open(doc) as f:
        blocks = list(markdown_blocks(f.read()))
    failed = 0
    with tempfile.TemporaryDirectory(prefix="kfp-session-") as top:
        root = make_root(kfp, top, "--new" in sys.argv)
        parts = []
        for start, info, body in blocks:
            if info[:1] == ["fp"] and len(info) == 2:
                full = os.path.join(root, info[1].lstrip("/"))
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "w") as f:
                    f.write("\n".join(body) + "\n")
            elif info[:1] == ["kfp"]:
                if info[1:] != ["cwd=user"]:
                    print(f"{doc}:{start}: not part of the session (start it with cwd=user)")
                    failed += 1
                parts.append((start, expected_run(body)))
        stdin = "".join(run[0] for _, run in parts)
        env = {k: v for k, v in os.environ.items() if k not in ("EDITOR", "KFPDIR", "KFPMEM")}
        env["KFPROOT"] = root
        proc = subprocess.run([kfp], cwd=os.path.join(root, "user"), env=env, input=stdin.encode(),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        actual = proc.stdout.decode("utf-8", "replace").replace(root, "$ROOT")
    # Part k runs from its first prompt (from the start when it shows the
    # banner) to the first prompt of the next part.
    prompts = [m.start() for m in re.finditer(re.escape(PROMPT), actual)] + [len(actual)]
    first = 0
    for k, (start, (stdin, expected, skip_banner, _)) in enumerate(parts):
        count = stdin.count("\n")
        begin = 0 if k == 0 and not skip_banner else prompts[min(first, len(prompts) - 1)]
        end = prompts[min(first + count, len(prompts) - 1)]
        first += count
        got = actual[begin:end]
        if got.rstrip("\n") != expected.rstrip("\n"):
            failed += 1
            print(f"{doc}:{start}: differs in the session\n--- expected\n{expected}\n"
                  f"--- actual\n{got}\n")
    print(f"{doc}: {len(parts)} transcripts in one session, {failed} failed")
    return 1 if failed or not parts else 0


if __name__ == "__main__":
    sys.exit(main())
