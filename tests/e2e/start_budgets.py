#!/usr/bin/env python3
"""Start-up under every small memory budget: start_budgets.py KFP_BINARY.

kfp is started in a module directory of a fresh drive with KFPMEM at 0, 1K,
2K, ... until it starts. Every run that cannot start must print the product
line and the store's message on stdout, exactly one line on stderr,
"kfp: not enough memory to start (KFPMEM)", and end with status 1; the first
run that starts must answer a command with nothing on stderr.
Exit status: 0 when every run passed, 1 otherwise.
"""
import os
import shutil
import subprocess
import sys
import tempfile

NO_ROOM = "kfp: not enough memory to start (KFPMEM)\n"
STORE_MESSAGE = " CELLS LEFT\n"


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: start_budgets.py KFP_BINARY")
    binary = os.path.abspath(sys.argv[1])
    root = os.path.realpath(tempfile.mkdtemp(prefix="kfp-budget-"))
    failed = []
    try:
        work = os.path.join(root, "work")
        os.makedirs(work)
        with open(os.path.join(work, "%IMPORT"), "w") as f:
            f.write("FROM /sys IMPORT reverse;\n")
        env = {k: v for k, v in os.environ.items() if k not in ("EDITOR", "KFPDIR")}
        env["KFPROOT"] = root
        for kib in range(0, 1025):
            env["KFPMEM"] = f"{kib}K"
            run = subprocess.run([binary], cwd=work, env=env, input=b"show <1,2> : reverse\n",
                                 capture_output=True, timeout=60)
            out, err = run.stdout.decode(), run.stderr.decode()
            if run.returncode == 0:
                if err or not out.endswith("kfp> <2,1>\n\nkfp> "):
                    failed.append(f"KFPMEM={kib}K started, stdout {out!r}, stderr {err!r}")
                print(f"starts with KFPMEM={kib}K")
                break
            if run.returncode != 1 or err != NO_ROOM or STORE_MESSAGE not in out:
                failed.append(f"KFPMEM={kib}K: status {run.returncode}, stdout {out!r}, "
                              f"stderr {err!r}")
        else:
            failed.append("does not start with KFPMEM=1024K")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    for line in failed:
        print(line)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
