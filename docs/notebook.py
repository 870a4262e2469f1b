#!/usr/bin/env python3
"""Makes docs/tutorial.ipynb from docs/tutorial.md: notebook.py [--check].

The tutorial runs from start to end in one session in the module user, and
so does the notebook, run from the top by the kfp kernel started there. The
tutorial's text becomes Markdown cells. Each command of a session transcript
(a block "kfp cwd=user") becomes a code cell of its own; what the block shows
before its first prompt (the shell command, the banner) stays in the
Markdown. Each definition file that the reader writes in the module (a block
"fp user/NAME" holding "DEF NAME AS") becomes a code cell of the file's text,
which defines it with DEF, so the cells after it find it. The other blocks
(shell sessions, excerpts of files, sessions elsewhere) stay in the Markdown
as they are. With --check the notebook is not written: the exit status says
whether docs/tutorial.ipynb is as this script makes it.
"""
import json
import os
import re
import sys

DOCS = os.path.dirname(os.path.abspath(__file__))
PROMPT = "kfp> "
MORE = "...> "  # before each further line of a command
MODULE = "user"

INTRO = (
    "*This notebook is `tutorial.md` made runnable by `notebook.py`: each command of the\n"
    "tutorial's session is a code cell for the kfp kernel, and each definition file that\n"
    "the tutorial has you write is a cell that defines it with `DEF`. Run the cells from\n"
    "the top in the tutorial's module `user`: the kernel starts kfp in the notebook's\n"
    "directory, so put the notebook in `fp/user` (which `make run` makes) or in\n"
    "`DIR/user` (which `kfp --new DIR` makes), with the kernel's `KFPROOT` set to\n"
    "`fp` or `DIR`.*")


def blocks(text):
    """Yields ("text", lines), ("kfp", lines) for a session transcript from
    its first prompt, and ("def", lines) for a definition file of the
    module, in the order of the document."""
    lines, k, prose = text.split("\n"), 0, []
    while k < len(lines):
        m = re.match(r"^(```+)\s*(.*)$", lines[k])
        if not m:
            prose.append(lines[k])
            k += 1
            continue
        start, fence, info = k, m.group(1), m.group(2).split()
        k += 1
        while k < len(lines) and lines[k].rstrip() != fence:
            k += 1
        body = lines[start + 1:k]
        k += 1
        first = next((n for n, line in enumerate(body) if is_prompt(line, PROMPT)), None)
        if info == ["kfp", f"cwd={MODULE}"] and first is not None:
            shown = "\n".join(body[:first]).rstrip("\n")
            if shown:
                prose.extend([fence, shown, fence])
            yield "text", prose
            prose = []
            yield "kfp", body[first:]
        elif len(info) == 2 and info[0] == "fp" and defines(info[1], body):
            yield "text", prose
            prose = []
            yield "def", body
        else:
            prose.extend(lines[start:k])
    yield "text", prose


def is_prompt(line, prompt):
    return line.startswith(prompt) or line == prompt.rstrip()


def defines(path, body):
    """Whether the file block is a definition of the module that DEF can make."""
    module, _, name = path.strip("/").rpartition("/")
    return module == MODULE and name != "%IMPORT" and re.search(
        rf"^\s*DEF\s+{re.escape(name)}\s+AS\b", "\n".join(body), re.M) is not None


def commands(body):
    """The transcript's commands (with their further lines), each with the
    lines kfp printed for it."""
    found = []
    for line in body:
        if is_prompt(line, PROMPT):
            found.append((line[len(PROMPT):], []))
        elif is_prompt(line, MORE) and not found[-1][1]:
            found[-1] = (found[-1][0] + "\n" + line[len(MORE):], [])
        else:
            found[-1][1].append(line)
    return found


def transcripts(text):
    """Every code cell's source, with the lines the tutorial shows for it:
    none for a definition."""
    found = []
    for kind, body in blocks(text):
        if kind == "kfp":
            found.extend(commands(body))
        elif kind == "def":
            found.append(("\n".join(body).strip("\n"), []))
    return found


def source(text):
    """A cell's source as nbformat keeps it: lines with their newlines."""
    lines = text.strip("\n").split("\n")
    return [line + "\n" for line in lines[:-1]] + lines[-1:]


def cell(n, kind, text):
    if kind == "markdown":
        return {"cell_type": kind, "id": f"cell{n}", "metadata": {}, "source": source(text)}
    return {"cell_type": kind, "execution_count": None, "id": f"cell{n}", "metadata": {},
            "outputs": [], "source": source(text)}


def notebook(text):
    cells = [("markdown", INTRO)]
    for kind, body in blocks(text):
        if kind == "text":
            if "\n".join(body).strip():
                cells.append(("markdown", "\n".join(body)))
        elif kind == "kfp":
            cells.extend(("code", command) for command, _ in commands(body))
        else:
            cells.append(("code", "\n".join(body)))
    return {"cells": [cell(n, kind, text) for n, (kind, text) in enumerate(cells, 1)], "metadata": {
        "kernelspec": {"display_name": "kfp", "language": "kfp", "name": "kfp"},
        "language_info": {"name": "kfp", "file_extension": ".fp", "mimetype": "text/x-kfp"}},
        "nbformat": 4, "nbformat_minor": 5}


def main():
    with open(os.path.join(DOCS, "tutorial.md")) as f:
        made = json.dumps(notebook(f.read()), indent=1, ensure_ascii=False) + "\n"
    path = os.path.join(DOCS, "tutorial.ipynb")
    if sys.argv[1:] == ["--check"]:
        with open(path) as f:
            same = f.read() == made
        if not same:
            print(f"{path} is not made from tutorial.md: run docs/notebook.py")
        return 0 if same else 1
    with open(path, "w") as f:
        f.write(made)
    return 0


if __name__ == "__main__":
    sys.exit(main())
