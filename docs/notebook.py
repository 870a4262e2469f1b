#!/usr/bin/env python3
"""Makes docs/tutorial.ipynb from docs/tutorial.md: notebook.py [--check].

The tutorial's text becomes Markdown cells. Each command of a transcript
that runs in the demo module (a block "kfp" without cwd=) becomes a code cell
of its own, for the kfp kernel started in fp/demo with KFPROOT=fp. The
other blocks (the shell sessions, the definition files and the sessions in
the module tut, which a notebook in one directory cannot be) stay in the
Markdown as they are. With --check the notebook is not written: the exit
status says whether docs/tutorial.ipynb is as this script makes it.
"""
import json
import os
import re
import sys

DOCS = os.path.dirname(os.path.abspath(__file__))
PROMPT = "kfp> "


def blocks(text):
    """Yields ("text", lines) and ("kfp", info words, lines) in the order of
    the document; a fenced block of another kind stays text."""
    lines, k, prose = text.split("\n"), 0, []
    while k < len(lines):
        m = re.match(r"^```+\s*(.*)$", lines[k])
        if not m:
            prose.append(lines[k])
            k += 1
            continue
        start, info = k, m.group(1).split()
        k += 1
        while k < len(lines) and not re.match(r"^```+\s*$", lines[k]):
            k += 1
        body = lines[start + 1:k]
        k += 1
        runnable = info[:1] == ["kfp"] and len(info) == 1 and body and body[0].startswith(PROMPT)
        if runnable:
            yield "text", prose
            prose = []
            yield "kfp", body
        else:
            prose.extend(lines[start:k])
    yield "text", prose


def commands(body):
    """The transcript's commands, each with the lines kfp printed for it."""
    found = []
    for line in body:
        if line.startswith(PROMPT) or line == PROMPT.rstrip():
            found.append((line[len(PROMPT):], []))
        else:
            found[-1][1].append(line)
    return found


def transcripts(text):
    """Every command that becomes a code cell, with its transcript lines."""
    return [c for kind, body in blocks(text) if kind == "kfp" for c in commands(body)]


def source(lines):
    """A cell's source as nbformat keeps it: lines with their newlines."""
    text = "\n".join(lines).strip("\n")
    return [line + "\n" for line in text.split("\n")[:-1]] + [text.split("\n")[-1]]


def notebook(text):
    cells = []
    for kind, body in blocks(text):
        if kind == "text":
            if "\n".join(body).strip():
                cells.append({"cell_type": "markdown", "id": f"cell{len(cells) + 1}",
                              "metadata": {}, "source": source(body)})
            continue
        for command, _ in commands(body):
            cells.append({"cell_type": "code", "execution_count": None, "id": f"cell{len(cells) + 1}",
                          "metadata": {}, "outputs": [], "source": source([command])})
    return {"cells": cells, "metadata": {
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
