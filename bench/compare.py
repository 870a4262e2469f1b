#!/usr/bin/env python3
"""Runs kfp and its peers (CPython, Lua 5.4) on the same algorithms, side by
side, and prints the medians of wall time, the ratios (and their medians over
the workloads) and the peak RSS. Every peer must print kfp's answer (numbers
to kfp's six significant digits), or the run stops with both answers.

    bench/compare.py [--runs 5] [--kfp build/release/kfp] [--only fib,sort]
    bench/compare.py --callgrind      # instruction counts at smaller sizes

The peers: python3 (Debian's /usr/bin/python3) and lua5.4
(`apt-get install lua5.4`); --callgrind needs valgrind (`apt-get install
valgrind`). A peer that is missing is shown as "-". Peak memory is read by
GNU time (`apt-get install time`): a child forked from this script would
count the script's own pages as well.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# name, kfp command with {n}, peer program stem, size for timing, size for
# instruction counts. The first four are shaped like the evaluator's fast
# paths; the others are programs as a user writes them, their definitions in
# bench/lib, a module each.
WORKLOADS = [
    ("ip", "show {n} : iota | [id,id] | ip", "ip", 4000000, 200000),
    ("fib", "show {n} : fib", "fib", 30, 20),
    ("sort", "show {n} : iota | EACH [id, #7919] | * | [id, #100003] | mod END | qs | length",
     "sort", 80000, 5000),
    ("mm", "show {n} : iota | [id,id] | distl | EACH 1 END | [id,id] | mm | length", "mm", 150, 40),
    # recursion through definitions
    ("ack", "show <3, {n}> : ack", "ack", 8, 5),
    # a pattern definition
    ("gcd", "show {n} : gcdsum", "gcd", 60000, 3000),
    # a filter whose predicate is a composition
    ("sieve", "show {n} : primes", "sieve", 20000, 2000),
    # INSERT with an operator that builds lists
    ("rle", "show {n} : runs", "rle", 300000, 20000),
    # a WHILE loop inside EACH
    ("collatz", "show {n} : collatz", "collatz", 20000, 1000),
    # string work by explode and implode
    ("words", "show {n} : revwords", "words", 8000, 200),
    # lookups in an assoc table
    ("hist", "show {n} : squares", "hist", 30000, 2000),
    # merge sort by recursion
    ("msort", "show {n} : sorted", "msort", 40000, 2000),
    # mutual recursion across two modules
    ("hof", "show {n} : females", "hof", 70, 30),
]

# What the work module imports from bench/lib besides the primitives.
IMPORTS = """FROM /lib IMPORT ip, mm, fib, qs;
FROM /lib/ack IMPORT ack;
FROM /lib/euclid IMPORT gcdsum;
FROM /lib/primes IMPORT primes;
FROM /lib/rle IMPORT runs;
FROM /lib/collatz IMPORT collatz;
FROM /lib/words IMPORT revwords;
FROM /lib/hist IMPORT squares;
FROM /lib/msort IMPORT sorted;
FROM /lib/female IMPORT females;
"""


def make_root():
    root = tempfile.mkdtemp(prefix="kfpbench.")
    shutil.copytree(os.path.join(HERE, "lib"), os.path.join(root, "lib"))
    os.mkdir(os.path.join(root, "work"))
    with open(os.path.join(HERE, "lib", "%IMPORT")) as f:
        imports = f.read()
    with open(os.path.join(root, "work", "%IMPORT"), "w") as f:
        f.write(imports + IMPORTS)
    return root


GNU_TIME = "/usr/bin/time"


def run_once(argv, stdin_text, cwd, env):
    """Wall seconds, peak RSS in KiB (0 without GNU time) and output of one run."""
    timed = os.path.exists(GNU_TIME)
    if timed:
        argv = [GNU_TIME, "-f", "%M"] + argv
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, cwd=cwd, env=env)
    proc.stdin.write(stdin_text.encode())
    proc.stdin.close()
    out = proc.stdout.read()
    err = proc.stderr.read().decode(errors="replace")
    proc.wait()
    wall = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit(f"{' '.join(argv)} failed with status {proc.returncode}")
    peak = int(err.split()[-1]) if timed else 0
    return wall, peak, out.decode(errors="replace")


def commands(kfp, root, name, line, stem, n):
    env = dict(os.environ, KFPROOT=root)
    work = os.path.join(root, "work")
    cmds = {"kfp": ([kfp], line.format(n=n) + "\n", work, env)}
    if shutil.which("python3"):
        py = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else "python3"
        cmds["python"] = ([py, os.path.join(HERE, "peers", stem + ".py"), str(n)], "", work, env)
    if shutil.which("lua5.4"):
        cmds["lua"] = (["lua5.4", os.path.join(HERE, "peers", stem + ".lua"), str(n)], "", work, env)
    return cmds


def kfp_result(out):
    lines = [l for l in out.splitlines() if l.startswith("kfp> ") and l[5:].strip()]
    return lines[0][5:] if lines else "(nothing)"


def same_answer(a, b):
    """Whether two printed results agree: the same text, but numbers within
    the six significant digits that kfp prints a real number with."""
    ta, tb = re.findall(r"[^<>,\s]+|[<>,]", a), re.findall(r"[^<>,\s]+|[<>,]", b)
    if len(ta) != len(tb):
        return False
    for x, y in zip(ta, tb):
        if x == y:
            continue
        try:
            fx, fy = float(x), float(y)
        except ValueError:
            return False
        if abs(fx - fy) > 5e-6 * max(abs(fx), abs(fy)):
            return False
    return True


def check(name, n, answers):
    """Stops the run when kfp's result is not every peer's."""
    for who, answer in answers.items():
        if who != "kfp" and not same_answer(answers["kfp"], answer):
            sys.exit(f"{name} {n}: kfp printed {answers['kfp']!r} but {who} {answer!r}")


def answer(who, out):
    return kfp_result(out) if who == "kfp" else out.strip()


def timing(args, root, workloads):
    print(f"{'workload':<14} {'kfp s':>7} {'python s':>9} {'kfp/py':>7} {'lua s':>7} "
          f"{'kfp/lua':>8} {'kfp MiB':>8} {'py MiB':>7} {'lua MiB':>8}")
    ratios = {"python": [], "lua": []}
    for name, line, stem, n, _ in workloads:
        cmds = commands(args.kfp, root, name, line, stem, n)
        walls = {k: [] for k in cmds}
        rss = {k: 0 for k in cmds}
        answers = {}
        for _ in range(args.runs):
            for who, (argv, stdin_text, cwd, env) in cmds.items():
                wall, peak, out = run_once(argv, stdin_text, cwd, env)
                walls[who].append(wall)
                rss[who] = max(rss[who], peak)
                answers.setdefault(who, answer(who, out))
                if args.show and len(walls[who]) == 1:
                    print(f"  {name} {who}: {answers[who]}")
        check(name, n, answers)
        med = {k: statistics.median(v) for k, v in walls.items()}
        for who in ("python", "lua"):
            if who in med:
                ratios[who].append(med["kfp"] / med[who])

        def cell(who, width, fmt="{:.3f}"):
            return f"{fmt.format(med[who]) if who in med else '-':>{width}}"

        def ratio(who, width):
            return f"{med['kfp'] / med[who]:.2f}" if who in med else "-"

        def mib(who, width):
            return f"{rss[who] / 1024:.1f}" if rss.get(who) else "-"

        print(f"{name + ' ' + str(n):<14} {cell('kfp', 7)} {cell('python', 9)} "
              f"{ratio('python', 7):>7} {cell('lua', 7)} {ratio('lua', 8):>8} "
              f"{mib('kfp', 8):>8} {mib('python', 7):>7} {mib('lua', 8):>8}")
    medians = [f"{statistics.median(v):.2f}" if v else "-" for v in ratios.values()]
    print(f"{'median':<14} {'':>7} {'':>9} {medians[0]:>7} {'':>7} {medians[1]:>8}")


def callgrind(args, root, workloads):
    if not shutil.which("valgrind"):
        sys.exit("--callgrind needs valgrind (apt-get install valgrind)")
    print(f"{'workload':<14} {'kfp instructions':>18}")
    for name, line, stem, _, n in workloads:
        argv = ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", args.kfp]
        env = dict(os.environ, KFPROOT=root)
        proc = subprocess.run(argv, input=(line.format(n=n) + "\n").encode(), capture_output=True,
                              cwd=os.path.join(root, "work"), env=env)
        found = re.search(r"Collected : (\d+)", proc.stderr.decode())
        if proc.returncode != 0 or not found:
            sys.exit(f"callgrind run of {name} failed")
        # The peers at the same size check the answer.
        answers = {"kfp": kfp_result(proc.stdout.decode())}
        for who, cmd in commands(args.kfp, root, name, line, stem, n).items():
            if who != "kfp":
                answers[who] = answer(who, run_once(*cmd)[2])
        check(name, n, answers)
        if args.show:
            print(f"  {name}: {answers['kfp']}")
        print(f"{name + ' ' + str(n):<14} {int(found.group(1)):>18,}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kfp", default=os.path.join(HERE, "..", "build", "release", "kfp"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", default="", help="comma-separated workload names")
    parser.add_argument("--show", action="store_true", help="print each program's result once")
    parser.add_argument("--callgrind", action="store_true")
    args = parser.parse_args()
    args.kfp = os.path.abspath(args.kfp)
    chosen = [w for w in WORKLOADS if not args.only or w[0] in args.only.split(",")]
    root = make_root()
    try:
        (callgrind if args.callgrind else timing)(args, root, chosen)
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    main()
