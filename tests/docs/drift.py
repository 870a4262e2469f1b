#!/usr/bin/env python3
"""Checks the transcript checker on a drifted document: drift.py KFP.

The fixture fixtures/drift.md marks each transcript that must fail with the
word "drifted" after "kfp". The checker must name exactly those, by their
line, and exit with status 1. Exit status: 0 pass, 1 failure.
"""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DOC = os.path.join(HERE, "fixtures", "drift.md")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: drift.py KFP")
    with open(DOC) as f:
        text = f.read().split("\n")
    # A transcript is named by the line of its opening fence.
    drifted = {n + 1 for n, line in enumerate(text) if re.match(r"^```kfp\s+drifted\b", line)}
    proc = subprocess.run([sys.executable, os.path.join(HERE, "transcripts.py"), sys.argv[1], DOC],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=240)
    named = {int(m) for m in re.findall(r"^.*drift\.md:(\d+): transcript differs$", proc.stdout, re.M)}
    failures = []
    if proc.returncode != 1:
        failures.append(f"exit status {proc.returncode}, expected 1")
    if named != drifted:
        failures.append(f"transcripts reported at lines {sorted(named)}, expected {sorted(drifted)}")
    if failures:
        print("\n".join(failures))
        print(proc.stdout)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
