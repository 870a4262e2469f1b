#!/usr/bin/env python3
"""Resident memory of a session: a big command, then small ones.

Runs kfp on the benchmark library and, beside it, CPython doing the same
steps, and prints the resident size (VmRSS) of each process at start-up and
after each step, read from outside at the next prompt.
Usage: bench/memory.py [KFP_BINARY]
"""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent

# (step, kfp command, Python statement doing the same work)
STEPS = [
    ("inner product of 4e6",
     "show 4000000 : iota | [id, id] | ip",
     "a = list(range(1, 4000001)); print(sum(x * y for x, y in zip(a, a))); del a"),
    ("iota 3", "show 3 : iota", "print(list(range(1, 4)))"),
    ("takel 2e9 of <1>", "show <<1>, 2000000000> : takel", "print([1][:2000000000])"),
    ("iota 3 again", "show 3 : iota", "print(list(range(1, 4)))"),
]

# Reads the statements one a line and answers each with a line of its own.
PY_LOOP = "import sys\nfor line in sys.stdin:\n    exec(line)\n    print('>>>', flush=True)\n"


def rss_kib(pid):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return -1


def read_until(stream, marker):
    seen = b""
    while not seen.endswith(marker):
        byte = stream.read(1)
        if not byte:
            raise RuntimeError("the process ended early: " + seen[-200:].decode(errors="replace"))
        seen += byte


# Sizes at start-up and after each line. The start-up size is read once the
# process has answered: kfp with its first prompt, Python to an empty
# statement.
def session(argv, cwd, env, lines, marker, opening=None):
    proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    if opening is not None:
        proc.stdin.write(opening.encode() + b"\n")
        proc.stdin.flush()
    read_until(proc.stdout, marker)
    sizes = [rss_kib(proc.pid)]
    for line in lines:
        proc.stdin.write(line.encode() + b"\n")
        proc.stdin.flush()
        read_until(proc.stdout, marker)
        sizes.append(rss_kib(proc.pid))
    proc.stdin.close()
    proc.wait()
    return sizes


def main():
    kfp = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else HERE / "../build/release/kfp").resolve()
    root = pathlib.Path(tempfile.mkdtemp())
    try:
        shutil.copytree(HERE / "lib", root / "lib")
        (root / "work").mkdir()
        imports = (HERE / "lib/%IMPORT").read_text() + "FROM /lib IMPORT ip;\nFROM /sys IMPORT takel;\n"
        (root / "work/%IMPORT").write_text(imports)
        env = {k: v for k, v in os.environ.items() if k != "KFPMEM"}
        env["KFPROOT"] = str(root)
        ours = session([str(kfp)], root / "work", env, [s[1] for s in STEPS], b"kfp> ")
        theirs = session([sys.executable, "-u", "-c", PY_LOOP], root, env, [s[2] for s in STEPS],
                         b">>>\n", "pass")
    finally:
        shutil.rmtree(root)
    print(f"{'resident size (KiB) after':28} {'kfp':>9} {'python3':>9}")
    for name, a, b in zip(["start-up"] + [s[0] for s in STEPS], ours, theirs):
        print(f"{name:28} {a:9} {b:9}")


if __name__ == "__main__":
    main()
