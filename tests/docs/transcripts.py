#!/usr/bin/env python3
"""Runs every transcript of a document against kfp: transcripts.py KFP DOC [ROOT].

In Markdown a transcript is a fenced block whose info string starts with
"kfp"; further words "cwd=DIR" (the start directory below the root, default
demo) and "args=A,B" (the command-line arguments) set up the run. A fenced
block whose info string is "fp PATH" is a file that the reader creates: it is
written below the root for the transcripts after it in the same document. In
a man page every .EX/.EE block of the EXAMPLES section is a transcript.

Each transcript runs kfp in a fresh copy of the shipped tree fp/ (or of ROOT,
when given), with KFPROOT set to the copy, and must match exactly. The copy
has the start module user that make run makes (the demo module's imports). In a
transcript, a line "kfp> COMMAND" is the prompt followed by what the reader
types: COMMAND goes to the standard input and the prompt to the expected
output; so does a further line of a command after "...> ". Leading "$ "
lines show the shell command and are not compared. A block that starts at a
prompt skips the banner; the error stream is merged with the output, as on a
terminal; the prompt printed at the end of the input (when the transcript
does not end with exit) and blank lines at the end are left out.
Exit status: 0 when all transcripts match, 1 otherwise.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

PROMPT = "kfp> "
MORE = "...> "  # before each further line of a DEF
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def markdown_blocks(text):
    """Yields (line number, info words, body lines) for each fenced block."""
    lines, k = text.split("\n"), 0
    while k < len(lines):
        m = re.match(r"^(```+)\s*(.*)$", lines[k])
        if not m:
            k += 1
            continue
        start, fence, info = k + 1, m.group(1), m.group(2).split()
        k += 1
        body = []
        while k < len(lines) and lines[k].rstrip() != fence:
            body.append(lines[k])
            k += 1
        k += 1
        yield start, info, body


def man_blocks(text):
    """Yields the .EX/.EE blocks of the EXAMPLES section, troff escapes undone."""
    section, body, start = None, None, 0
    for number, line in enumerate(text.split("\n"), 1):
        if line.startswith(".SH"):
            section = line[3:].strip().strip('"')
        elif section == "EXAMPLES" and line.startswith(".EX"):
            body, start = [], number
        elif body is not None and line.startswith(".EE"):
            yield start, ["kfp"], body
            body = None
        elif body is not None:
            body.append(line.replace("\\-", "-").replace("\\(aq", "'").replace("\\e", "\\"))


def expected_run(body):
    """Splits a transcript into (stdin, expected output, skip banner, ends with exit)."""
    while body and body[0].startswith("$ "):
        body = body[1:]
    stdin, out = [], []
    for line in body:
        prompt = next((p for p in (PROMPT, MORE) if line.startswith(p) or line == p.rstrip()), None)
        if prompt is not None:
            stdin.append(line[len(prompt):] + "\n")
            out.append(prompt)
        else:
            out.append(line + "\n")
    exits = bool(stdin) and stdin[-1] == "exit\n"
    return "".join(stdin), "".join(out), bool(body) and body[0].startswith(PROMPT), exits


def copy_tree(tree, root):
    """Copies the tree to root; a tree without the start module user gets
    one with the demo module's imports, as make run makes it."""
    shutil.copytree(tree, root, dirs_exist_ok=True)
    user = os.path.join(root, "user")
    if not os.path.exists(os.path.join(user, "%IMPORT")):
        os.makedirs(user, exist_ok=True)
        shutil.copy(os.path.join(root, "demo", "%IMPORT"), user)


def run(kfp, tree, files, info, body):
    opts = dict(w.split("=", 1) for w in info[1:] if "=" in w)
    stdin, expected, skip_banner, exits = expected_run(body)
    root = os.path.realpath(tempfile.mkdtemp(prefix="kfp-doc-"))
    try:
        copy_tree(tree, root)
        for path, text in files:
            full = os.path.join(root, path.lstrip("/"))
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        env = {k: v for k, v in os.environ.items() if k not in ("EDITOR", "KFPDIR", "KFPMEM")}
        env["KFPROOT"] = root
        args = opts["args"].split(",") if "args" in opts else []
        proc = subprocess.run([kfp] + args, cwd=os.path.join(root, opts.get("cwd", "demo")),
                              env=env, input=stdin.encode(), stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=60, start_new_session=True)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    actual = proc.stdout.decode("utf-8", "replace").replace(root, "$ROOT")
    if skip_banner:
        actual = actual[actual.find(PROMPT):] if PROMPT in actual else actual
    if not exits and actual.endswith(PROMPT):
        actual = actual[:-len(PROMPT)]
    return expected.rstrip("\n"), actual.rstrip("\n")


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit("usage: transcripts.py KFP DOC [ROOT]")
    kfp, doc = os.path.abspath(sys.argv[1]), sys.argv[2]
    tree = sys.argv[3] if len(sys.argv) == 4 else os.path.join(REPO, "fp")
    with open(doc) as f:
        text = f.read()
    blocks = man_blocks(text) if doc.endswith(".1") else markdown_blocks(text)
    files, count, failed = [], 0, 0
    for start, info, body in blocks:
        if info[:1] == ["fp"] and len(info) == 2:
            files.append((info[1], "\n".join(body) + "\n"))
        elif info[:1] == ["kfp"]:
            count += 1
            expected, actual = run(kfp, tree, files, info, body)
            if expected != actual:
                failed += 1
                print(f"{doc}:{start}: transcript differs\n--- expected\n{expected}\n"
                      f"--- actual\n{actual}\n")
    print(f"{doc}: {count} transcripts, {failed} failed")
    return 1 if failed or count == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
