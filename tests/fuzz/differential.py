#!/usr/bin/env python3
"""Runs two builds of kfp on the same random sessions and reports where their
output differs: differential.py SEED OLD_KFP NEW_KFP SESSIONS.

Each session defines a few random definitions (and a recursive len, fib,
quicksort, loop and pattern) in a temporary KFPROOT, then types forty lines:
shows of random objects through them or through random expressions built
around the forms' fast paths and fused chains, traces on and off, and the
timer. Times and peak cell counts are left out of the comparison; the
application counts are compared. A session that differs is kept under
/tmp/kfp-differential/ (its definitions, lines and both outputs). Use it
after a change to the evaluator, with the build from before as OLD_KFP.

--env-old NAME=VALUE and --env-new NAME=VALUE (each may be repeated) add a
variable to the environment of one side, so that one build can be compared
with itself under two settings: differential.py 1 kfp kfp 20 --env-new
KFP_NO_FASTPATH=1 runs every session with the fast paths on and off. The
exit status is 1 when any session differs. --timeout SECONDS (default 20)
cuts a session that runs longer; it counts as the same on both sides only
when both are cut.
"""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

parser = argparse.ArgumentParser(usage="differential.py SEED OLD_KFP NEW_KFP SESSIONS "
                                       "[--env-old NAME=VALUE] [--env-new NAME=VALUE] "
                                       "[--timeout SECONDS]")
parser.add_argument("seed", type=int)
parser.add_argument("old")
parser.add_argument("new")
parser.add_argument("sessions", type=int)
parser.add_argument("--env-old", action="append", default=[], metavar="NAME=VALUE")
parser.add_argument("--env-new", action="append", default=[], metavar="NAME=VALUE")
parser.add_argument("--timeout", type=float, default=20, help="seconds a session may take")
ARGS = parser.parse_args()


def settings(pairs):
    for pair in pairs:
        if "=" not in pair or pair.startswith("="):
            parser.error(f"{pair!r} is not NAME=VALUE")
    return dict(pair.split("=", 1) for pair in pairs)


ENV_OLD, ENV_NEW = settings(ARGS.env_old), settings(ARGS.env_new)
R = random.Random(ARGS.seed)
OPS = ["/math/arith/+", "/math/arith/-", "/math/arith/*", "/math/arith/div", "/math/arith/mod",
       "/math/arith/min", "/math/arith/%", "/math/logic/<", "/math/logic/>=", "/math/logic/=",
       "/math/logic/~=", "/math/logic/<="]
# what builds a sequence of a pair
PAIR_BUILDERS = ["/sys/apndl", "/sys/apndr"]
UN = ["/sys/id", "/math/arith/add1", "/math/arith/sub1", "/sys/tl", "/sys/length", "/sys/reverse",
      "/math/logic/null", "/sys/iota"]
# The steps that end the loop `WHILE [id, #K] | op DO step END` from any
# number: a loop that never ends would cut the session short.
LOOP_STEPS = {"/math/logic/<": ["/math/arith/add1", "[/sys/id, #2] | /math/arith/+"],
              "/math/logic/<=": ["/math/arith/add1", "[/sys/id, #3] | /math/arith/+"],
              "/math/logic/>=": ["/math/arith/sub1", "[/sys/id, #2] | /math/arith/-"],
              "/math/logic/=": ["/math/arith/add1", "/math/arith/sub1", "[/sys/id, #2] | /math/arith/-"],
              "/math/logic/~=": ["#K", "[/sys/id, #K] | 2"]}
def atom():
    return R.choice(["1", "2", "3", "0", "-4", "7", "2.5", "100000", "t", "f", "a", "<>", "?"])
def sel():
    return R.choice(["1", "2", "3", "1r", "#" + atom()])
def part(d):
    r = R.random()
    if r < 0.35: return sel()
    if r < 0.55: return "/sys/id"
    return fn(d + 1)
def fn(d=0):
    if d > 3: return R.choice(UN + [sel()])
    r = R.random()
    if r < 0.2: return "[%s, %s] | %s" % (part(d), part(d), R.choice(OPS + PAIR_BUILDERS))
    if r < 0.3: return "[1, /sys/tl] | %s | FILTER %s END | EACH 2 END" % (R.choice(["/sys/distl", "/sys/distr"]), R.choice(OPS[7:] + ["[2, 1] | " + R.choice(OPS[7:]), "[1, #3] | " + R.choice(OPS[7:])]))
    if r < 0.35: return "[/sys/tl, 1] | /sys/distr | FILTER %s END | EACH 1 END" % R.choice(OPS[7:] + ["[1, 2] | " + R.choice(OPS[7:])])
    if r < 0.45: return "/sys/trans | EACH %s END | INSERT %s END" % (R.choice(OPS), R.choice(OPS))
    if r < 0.5: return "/sys/trans | EACH %s END" % R.choice(OPS)
    if r < 0.6: return "IF %s THEN %s ELSE %s END" % ("[%s, %s] | %s" % (part(d), part(d), R.choice(OPS[7:])), fn(d + 1), fn(d + 1))
    if r < 0.7: return "EACH %s END" % fn(d + 1)
    if r < 0.75: return "INSERT %s END" % R.choice(OPS)
    if r < 0.85: return "%s | %s" % (fn(d + 1), fn(d + 1))
    if r < 0.9: return "[%s, %s, %s]" % (part(d), part(d), part(d))
    return R.choice(UN)
def obj(d=0):
    r = R.random()
    if d > 2 or r < 0.3: return atom()
    if r < 0.5: return "<%s>" % ",".join(R.choice(["1","2","3","5","-1","2.5","100000","9"]) for _ in range(R.randint(0, 6)))
    if r < 0.6: return "<<%s>,<%s>>" % tuple(",".join(R.choice(["1","2","3","0","2.5","100000"]) for _ in range(n)) for n in [R.randint(0,4)]*2)
    return "<%s>" % ",".join(obj(d + 1) for _ in range(R.randint(0, 4)))
def session():
    defs = {}
    lines = []
    for k in range(6):
        defs["d%d" % k] = fn()
    defs["len"] = "IF /math/logic/null THEN #0 ELSE [#1, /sys/tl | len] | /math/arith/+ END"
    defs["fib"] = "IF [/sys/id, #2] | %s THEN /sys/id ELSE [/math/arith/sub1 | fib, [/sys/id, #2] | /math/arith/- | fib] | %s END" % (R.choice(["/math/logic/<", "/math/logic/<="]), R.choice(OPS[:7]))
    defs["qs"] = "IF /math/logic/null THEN /sys/id ELSE [[1, /sys/tl] | /sys/distl | FILTER %s END | EACH 2 END | qs, [1], [1, /sys/tl] | /sys/distl | FILTER %s END | EACH 2 END | qs] | /sys/cat END" % (R.choice(["[2, 1] | /math/logic/<", "/math/logic/>", "[1, 2] | /math/logic/>"]), R.choice(["[2, 1] | /math/logic/>=", "/math/logic/<=", "[1, 2] | /math/logic/<="]))
    k, op = R.randint(0, 9), R.choice(OPS[7:])
    defs["w"] = "WHILE [/sys/id, #%d] | %s DO %s END" % (k, op, R.choice(LOOP_STEPS[op]).replace("K", str(k)))
    defs["x"] = "{[a, b] := [1, 2]} [b, a] | " + R.choice(OPS)
    for k in range(40):
        r = R.random()
        if r < 0.1:
            name = R.choice(list(defs) + ["/math/arith/+", "/math/logic/<", "/sys/id", "/sys/distl", "/sys/trans", "/math/arith/*", "/math/arith/sub1"])
            lines.append("trace %s %s" % (R.choice(["on", "off"]), name))
        elif r < 0.15:
            lines.append("timer %s" % R.choice(["on", "off"]))
        else:
            f = R.choice(list(defs)) if R.random() < 0.5 else fn()
            if R.random() < 0.15: f = R.choice(["len", "fib", "qs", "w", "x"])
            # fib and qs after another function could get a number or a
            # sequence too large to end.
            if R.random() < 0.3: f = "%s | %s" % (f, R.choice([d for d in defs if d not in ("fib", "qs")]))
            o = obj()
            # What fib, qs and len are given, also before another function:
            # fib of a large number would not end.
            first = f.split(" | ")[0]
            if first == "fib": o = str(R.randint(-2, 12))
            if first in ("qs", "len"): o = "<%s>" % ",".join(R.choice(["1","2","3","5","-1","2.5","9","a","t"] if R.random() < 0.2 else ["1","2","3","5","-1","2.5","9"]) for _ in range(R.randint(0, 12)))
            lines.append("show %s : %s" % (o, f))
    return defs, lines
def run(binary, extra, defs, lines):
    root = tempfile.mkdtemp()
    os.mkdir(root + "/work")
    for n, f in defs.items():
        open(root + "/work/" + n, "w").write("DEF %s AS %s;\n" % (n, f))
    try:
        p = subprocess.run([binary], input="\n".join(lines) + "\n", capture_output=True, text=True, cwd=root + "/work", env=dict(extra, KFPROOT=root, PATH="/usr/bin:/bin"), timeout=ARGS.timeout)
        out = p.stdout + "|" + p.stderr + "|%d" % p.returncode
    except subprocess.TimeoutExpired:
        out = "TIMEOUT"
    shutil.rmtree(root)
    return re.sub(r"time: [0-9.]+ s, ([0-9,]+) applications?, [0-9,]+ list cells at most", r"time: \1", out)
old, new = os.path.abspath(ARGS.old), os.path.abspath(ARGS.new)
bad = 0
for s in range(ARGS.sessions):
    defs, lines = session()
    a, b = run(old, ENV_OLD, defs, lines), run(new, ENV_NEW, defs, lines)
    if a != b:
        bad += 1
        d = "/tmp/kfp-differential/seed%d_%d" % (ARGS.seed, s)
        os.makedirs(d, exist_ok=True)
        open(d + "/defs", "w").write("\n".join("%s: %s" % kv for kv in defs.items()))
        open(d + "/lines", "w").write("\n".join(lines))
        open(d + "/old", "w").write(a); open(d + "/new", "w").write(b)
        print("session %d differs: kept in %s" % (s, d))
print("seed", ARGS.seed, "mismatches", bad)
sys.exit(1 if bad else 0)
