#!/usr/bin/env python3
"""Checks the Vim or Emacs highlighting of editors/ on the annotated samples.

The samples are the TextMate grammar's test files: after a header line, lines
that start with "(*" and a run of "^" (or "<-" for the first columns) assert
the scopes of the columns above them in the last source line; a scope after
"-" must not be there. Each scope in SCOPES names a Vim syntax group and an
Emacs face; the grammar's structural scopes (meta.*) have none. The samples,
without the assertion lines, are opened by the editor under their own file
names, so the editor's own detection has to pick the kfp mode. DETECTION adds
files that must and must not be taken for kfp files.

usage: highlight.py vim|emacs EDITORS_DIR SAMPLE...
"""

import os
import re
import subprocess
import sys
import tempfile

# scope: (Vim syntax groups, Emacs face); the first scope of an assertion's
# list that is found here is the one checked.
SCOPES = {
    "comment.block.kfp": (("kfpComment", "kfpObjComment"), ("font-lock-comment-face", "font-lock-comment-delimiter-face")),
    "keyword.other.kfp": (("kfpKeyword",), "font-lock-keyword-face"),
    "keyword.control.kfp": (("kfpForm",), "font-lock-keyword-face"),
    "entity.name.function.kfp": (("kfpDefName",), "font-lock-function-name-face"),
    "entity.name.namespace.kfp": (("kfpModule",), "kfp-path-face"),
    "support.function.path.kfp": (("kfpPath",), "kfp-path-face"),
    "constant.numeric.selector.kfp": (("kfpSelector",), "kfp-selector-face"),
    "keyword.operator.constant.kfp": (("kfpConstMark",), "kfp-mark-face"),
    "keyword.operator.literal.kfp": (("kfpLiteralMark",), "kfp-mark-face"),
    "keyword.operator.message.kfp": (("kfpMessageMark",), "kfp-message-face"),
    "keyword.operator.pattern.kfp": (("kfpPatternDelim",), "kfp-pattern-face"),
    "variable.parameter.kfp": (("kfpPatternVar",), "font-lock-variable-name-face"),
    "string.quoted.double.kfp": (("kfpString",), "font-lock-string-face"),
    "string.quoted.single.kfp": (("kfpString",), "font-lock-string-face"),
    "string.unquoted.kfp": (("kfpAtom",), "kfp-atom-face"),
    "constant.numeric.kfp": (("kfpNumber",), "kfp-number-face"),
    "constant.language.kfp": (("kfpBoolean",), "kfp-atom-face"),
}

# (file name, text, taken for a kfp file)
DETECTION = [
    ("%IMPORT", "", True),
    ("twice", "(* a (* nested *)\n   comment *)\n\n  DEF twice AS [id, id];\n", True),
    ("mods", "FROM /sys IMPORT id;\n", True),
    ("defx", "DEFX a AS id;\n", False),
    ("inside", "(* DEF (* x *) *) twice\n", False),
    ("lower", "def twice AS [id, id];\n", False),
    ("notes.txt", "DEF twice AS [id, id];\n", False),
]

ASSERTION = re.compile(r"\(\*\s*(\^|<~*-)")


def parse_sample(path):
    """Returns the source text and the checks (line, column, wanted, unwanted)."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")[1:]
    source, checks = [], []
    for line in lines:
        if not ASSERTION.match(line):
            source.append(line)
            continue
        body = line[2:]
        words = body.replace("^", " ").split()
        arrow = re.match(r"\s*<(~*)(-+)", body)
        if arrow:
            cols = range(len(arrow.group(1)), len(arrow.group(1)) + len(arrow.group(2)))
            words = body[arrow.end():].split()
        else:
            cols = [i + 2 for i, c in enumerate(body) if c == "^"]
        if "-" in words:
            wanted, unwanted = words[: words.index("-")], words[words.index("-") + 1 :]
        else:
            wanted, unwanted = words, []
        wanted = [s for s in wanted if s in SCOPES][:1]
        unwanted = [s for s in unwanted if s in SCOPES]
        for col in cols:
            checks.append((len(source), col, wanted, unwanted))
    return "\n".join(source), checks


def run(cmd):
    result = subprocess.run(cmd, capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=120)
    if result.returncode != 0:
        sys.exit(f"{cmd[0]} failed ({result.returncode}):\n{result.stdout}{result.stderr}")


def vim_probe(editors, files, points, out):
    """Opens each file in Vim and writes its filetype, then the syntax group at each point."""
    script = out + ".vim"
    with open(script, "w", encoding="utf-8") as f:
        f.write("let s:out = []\n")
        for path, pts in zip(files, points):
            f.write(f"edit {vim_escape(path)}\ncall add(s:out, &filetype)\n")
            for line, col in pts:
                f.write(f"call add(s:out, synIDattr(synID({line}, {col + 1}, 1), 'name'))\n")
        f.write(f"call writefile(s:out, '{out}')\nqall!\n")
    rtp = os.path.join(editors, "vim")
    run(["vim", "-es", "-N", "-u", "NONE", "-i", "NONE", "--cmd", f"set rtp^={vim_escape(rtp)}",
         "--cmd", "filetype on", "--cmd", "syntax on", "-S", script])


def vim_escape(path):
    return re.sub(r"([ %#\\|])", r"\\\1", path)


def emacs_probe(editors, files, points, out):
    """Opens each file in Emacs and writes its major mode, then the faces at each point."""
    calls = []
    for path, pts in zip(files, points):
        spots = " ".join(f"({line} . {col})" for line, col in pts)
        calls.append(f"(kfp-test-probe {elisp_string(path)} '({spots}))")
    program = f"""
(progn
  (defvar kfp-test-lines nil)
  (defun kfp-test-probe (file spots)
    (with-current-buffer (find-file-noselect file)
      (font-lock-ensure)
      (push (symbol-name major-mode) kfp-test-lines)
      (dolist (spot spots)
        (goto-char (point-min))
        (forward-line (1- (car spot)))
        (forward-char (cdr spot))
        (let ((face (get-text-property (point) 'face)))
          (push (mapconcat #'symbol-name (if (listp face) face (list face)) " ")
                kfp-test-lines)))))
  {" ".join(calls)}
  (with-temp-file {elisp_string(out)}
    (insert (mapconcat #'identity (nreverse kfp-test-lines) "\\n") "\\n")))
"""
    run(["emacs", "--batch", "-Q", "-l", os.path.join(editors, "emacs", "kfp-mode.el"), "--eval", program])


def elisp_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def highlight_names(scope, editor):
    """The Vim groups or Emacs faces that show SCOPE."""
    names = SCOPES[scope][0 if editor == "vim" else 1]
    return names if isinstance(names, tuple) else (names,)


def compare(editor, name, checks, got):
    """The failures of one file's checks against GOT, one entry per check."""
    failures = []
    for (line, col, wanted, unwanted), found in zip(checks, got):
        found_names = found.split()
        for scope in wanted:
            names = highlight_names(scope, editor)
            if not any(n in found_names for n in names):
                failures.append(f"{name}:{line}:{col}: {found or 'nothing'}, expected {'/'.join(names)} ({scope})")
        for scope in unwanted:
            if any(n in found_names for n in highlight_names(scope, editor)):
                failures.append(f"{name}:{line}:{col}: {found}, not expected ({scope})")
    return failures


def main():
    if len(sys.argv) < 4 or sys.argv[1] not in ("vim", "emacs"):
        sys.exit(__doc__)
    editor, editors, samples = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3:]
    probe, mode = (vim_probe, "kfp") if editor == "vim" else (emacs_probe, "kfp-mode")
    # (label, file name, text, taken for kfp, checks), each file in a directory of its own
    cases = [(f"detection of {name!r}", name, text, is_kfp, []) for name, text, is_kfp in DETECTION]
    for sample in samples:
        text, checks = parse_sample(sample)
        cases.append((sample, os.path.basename(sample), text, True, checks))
    with tempfile.TemporaryDirectory() as tmp:
        files = []
        for i, (_, name, text, _, _) in enumerate(cases):
            os.mkdir(os.path.join(tmp, str(i)))
            files.append(os.path.join(tmp, str(i), name))
            with open(files[-1], "w", encoding="utf-8") as f:
                f.write(text)
        out = os.path.join(tmp, "out")
        probe(editors, files, [[(line, col) for line, col, _, _ in case[4]] for case in cases], out)
        with open(out, encoding="utf-8") as f:
            results = f.read().split("\n")
    failures = []
    for label, _, _, is_kfp, checks in cases:
        detected = results[0] == mode
        if detected != is_kfp:
            failures.append(f"{label}: taken for a kfp file: {detected}, expected {is_kfp}")
        failures += compare(editor, label, checks, results[1 : 1 + len(checks)])
        results = results[1 + len(checks) :]
    for failure in failures:
        print(failure)
    print(f"{editor}: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
