#!/usr/bin/env python3
"""Checks that help knows every name the README and the reference list:
help_names.py KFP REPOSITORY.

The names are read from the documents: the command of each heading of the
reference's Commands section, the keywords of its Function expressions
section, the selectors and the marks (`!obj`) of its forms table, the
variables of its Environment table, the keywords of the definition and
import syntax the README shows, and every `help NAME` the README or the
reference mentions. Each runs as `help NAME` in batch mode in a copy of the
shipped demo module, and must succeed: no report, status 0.
Exit status: 0 when help knows them all, 1 otherwise.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile


def section(text, heading):
    """The text from the heading to the next heading of its level or above."""
    start = text.index(heading + "\n")
    level = len(heading) - len(heading.lstrip("#"))
    rest = text[start + len(heading):]
    m = re.search(r"^#{1,%d} " % level, rest, re.M)
    return rest[:m.start()] if m else rest


def names(readme, reference):
    found = set()
    commands = section(reference, "## Commands")
    found |= set(re.findall(r"^### `(\w+)", commands, re.M))
    forms = section(reference, "## Function expressions")
    keywords = re.search(r"The keywords (.*?) close their parts", forms, re.S).group(1)
    found |= set(re.findall(r"`([^`]+)`", keywords))
    table = forms.split("### ")[0]
    found |= set(re.findall(r"^\| `(\d+r?)`", table, re.M) + re.findall(r", `(\d+r?)` \|", table))
    found |= set(re.findall(r"^\| `([!#@])obj`", table, re.M))
    env = section(reference, "### Environment")
    found |= set(re.findall(r"^\| `([A-Z_]+)` \|", env, re.M))
    for clause in re.findall(r"`((?:DEF|FROM) [^`]*)`", readme):
        found |= set(re.findall(r"\b[A-Z]{2,}\b", clause))
    for doc in (readme, reference):
        found |= {w for w in re.findall(r"`help ([^`\s]+)`", doc) if w not in ("NAME", "[NAME]")}
    return sorted(found)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: help_names.py KFP REPOSITORY")
    kfp, repo = os.path.abspath(sys.argv[1]), sys.argv[2]
    with open(os.path.join(repo, "README.md")) as f:
        readme = f.read()
    with open(os.path.join(repo, "docs", "reference.md")) as f:
        reference = f.read()
    words = names(readme, reference)
    failed = []
    with tempfile.TemporaryDirectory(prefix="kfp-help-") as top:
        root = os.path.join(top, "fp")
        shutil.copytree(os.path.join(repo, "fp"), root)
        for word in words:
            run = subprocess.run([kfp, "--batch"], cwd=os.path.join(root, "demo"),
                                 input=f"help {word}\n", capture_output=True, text=True,
                                 env=dict(os.environ, KFPROOT=root), timeout=30)
            if run.returncode != 0 or run.stderr:
                failed.append(f"help {word}: status {run.returncode}\n{run.stderr}")
    for f in failed:
        print(f)
    print(f"help names: {len(words)} names, {len(failed)} unknown")
    return 1 if failed or not words else 0


if __name__ == "__main__":
    sys.exit(main())
