#!/usr/bin/env python3
"""A module made for a path under every small memory budget:
path_budgets.py KFP_BINARY.

The start module imports a name from /lib/a, whose own import file is long,
so that the stores may run out while /lib/a is made at the first use of the
name. kfp runs one command twice under KFPMEM at 0, 1K, 2K, ... until both
give their result. Each command must give its result or exactly one line,
the store's message (with the backtrace's exit lines, if any), and nothing
may go to stderr. Budgets too small to start are left to start_budgets.py.
Exit status: 0 when every run passed, 1 otherwise.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

NO_ROOM = "kfp: not enough memory to start (KFPMEM)\n"
PROMPT = "kfp> "
STORE_MESSAGE = re.compile(r"NO MORE (LIST|STRING|NODE) CELLS LEFT\n( *(\| )*EXIT>  \? : .*\n)*")
IMPORTED = 300


def lay_out(root):
    files = {
        "work/%IMPORT": "FROM /lib/a IMPORT la0;\n",
        "lib/a/la0": "DEF la0 AS /sys/id;\n",
        "lib/a/%IMPORT": "FROM /lib/c IMPORT "
        + ",\n  ".join(", ".join(f"n{k}" for k in range(i, i + 10)) for i in range(0, IMPORTED, 10))
        + ";\n",
    }
    for path, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), "w") as f:
            f.write(text)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: path_budgets.py KFP_BINARY")
    binary = os.path.abspath(sys.argv[1])
    root = os.path.realpath(tempfile.mkdtemp(prefix="kfp-budget-"))
    failed, exhausted = [], 0
    try:
        lay_out(root)
        env = {k: v for k, v in os.environ.items() if k not in ("EDITOR", "KFPDIR")}
        env["KFPROOT"] = root
        for kib in range(0, 1025):
            env["KFPMEM"] = f"{kib}K"
            run = subprocess.run([binary], cwd=os.path.join(root, "work"), env=env,
                                 input=b"show 1 : la0\nshow 2 : la0\n", capture_output=True,
                                 timeout=60)
            out, err = run.stdout.decode(), run.stderr.decode()
            if run.returncode == 1 and err == NO_ROOM:
                continue
            answers = out.split(PROMPT)[1:-1]
            if run.returncode != 0 or err or len(answers) != 2:
                failed.append(f"KFPMEM={kib}K: status {run.returncode}, stdout {out!r}, "
                              f"stderr {err!r}")
                continue
            for answer, want in zip(answers, ("1\n\n", "2\n\n")):
                if answer == want:
                    continue
                exhausted += 1
                if not STORE_MESSAGE.fullmatch(answer):
                    failed.append(f"KFPMEM={kib}K: {answer!r}, expected {want!r} or one store "
                                  "message")
            if answers == ["1\n\n", "2\n\n"]:
                print(f"both commands answer with KFPMEM={kib}K")
                break
        else:
            failed.append("the commands do not answer with KFPMEM=1024K")
        if exhausted == 0:
            failed.append("no budget ran the stores out while the module was made")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    for line in failed:
        print(line)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
