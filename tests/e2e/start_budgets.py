#!/usr/bin/env python3
"""Small memory budgets: start_budgets.py KFP_BINARY.

Start-up: kfp is started in a module directory of a fresh drive with KFPMEM
at 0, 1K, 2K, ... until it starts. Every run that cannot start must print the
product line and the store's message on stdout, exactly one line on stderr,
"kfp: not enough memory to start (KFPMEM)", and end with status 1; the first
run that starts must answer a command with nothing on stderr.

A module made for a path: the start module imports a name from /lib/a,
whose own import file is long, so that the stores may run out while /lib/a
is made at the first use of the name. One command runs twice under every
budget that starts, until both give their result. Each command must give its
result or the store's message alone (with the backtrace's exit lines, if
any), and nothing may go to stderr.
Exit status: 0 when every run passed, 1 otherwise.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

NO_ROOM = "kfp: not enough memory to start (KFPMEM)\n"
STORE_MESSAGE = " CELLS LEFT\n"
PROMPT = "kfp> "
ONLY_STORE_MESSAGE = re.compile(r"NO MORE (LIST|STRING|NODE) CELLS LEFT\n( *(\| )*EXIT>  \? : .*\n)*")
IMPORTED = 300


def runs(binary, root, commands):
    """Runs kfp in root/work under KFPMEM=0K, 1K, ... up to 1024K; yields
    (budget, status, stdout, stderr) until the caller has seen enough."""
    env = {k: v for k, v in os.environ.items() if k not in ("EDITOR", "KFPDIR")}
    env["KFPROOT"] = root
    for kib in range(0, 1025):
        env["KFPMEM"] = f"{kib}K"
        run = subprocess.run([binary], cwd=os.path.join(root, "work"), env=env,
                             input=commands.encode(), capture_output=True, timeout=60)
        yield f"KFPMEM={kib}K", run.returncode, run.stdout.decode(), run.stderr.decode()


def lay_out(root, files):
    for path, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), "w") as f:
            f.write(text)


def start_up(binary, root):
    lay_out(root, {"work/%IMPORT": "FROM /sys IMPORT reverse;\n"})
    failed = []
    for budget, status, out, err in runs(binary, root, "show <1,2> : reverse\n"):
        if status == 0:
            if err or not out.endswith("kfp> <2,1>\n\nkfp> "):
                failed.append(f"{budget} started, stdout {out!r}, stderr {err!r}")
            print(f"starts with {budget}")
            return failed
        if status != 1 or err != NO_ROOM or STORE_MESSAGE not in out:
            failed.append(f"{budget}: status {status}, stdout {out!r}, stderr {err!r}")
    return failed + ["does not start with KFPMEM=1024K"]


def module_for_path(binary, root):
    names = [f"n{k}" for k in range(IMPORTED)]
    lay_out(root, {
        "work/%IMPORT": "FROM /lib/a IMPORT la0;\n",
        "lib/a/la0": "DEF la0 AS /sys/id;\n",
        "lib/a/%IMPORT": "FROM /lib/c IMPORT "
        + ",\n  ".join(", ".join(names[k:k + 10]) for k in range(0, IMPORTED, 10)) + ";\n",
    })
    failed, exhausted = [], 0
    wanted = ["1\n\n", "2\n\n"]
    for budget, status, out, err in runs(binary, root, "show 1 : la0\nshow 2 : la0\n"):
        if status == 1 and err == NO_ROOM:
            continue  # too small to start
        answers = out.split(PROMPT)[1:-1]
        if status != 0 or err or len(answers) != 2:
            failed.append(f"{budget}: status {status}, stdout {out!r}, stderr {err!r}")
            continue
        if answers == wanted:
            print(f"both commands answer with {budget}")
            if exhausted == 0:
                failed.append("no budget ran the stores out while the module was made")
            return failed
        for answer, want in zip(answers, wanted):
            if answer != want:
                exhausted += 1
                if not ONLY_STORE_MESSAGE.fullmatch(answer):
                    failed.append(f"{budget}: {answer!r}, expected {want!r} or the store's "
                                  "message alone")
    return failed + ["the commands do not answer with KFPMEM=1024K"]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: start_budgets.py KFP_BINARY")
    binary = os.path.abspath(sys.argv[1])
    failed = []
    for sweep in (start_up, module_for_path):
        root = os.path.realpath(tempfile.mkdtemp(prefix="kfp-budget-"))
        try:
            failed += sweep(binary, root)
        finally:
            shutil.rmtree(root, ignore_errors=True)
    for line in failed:
        print(line)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
