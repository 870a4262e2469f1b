#!/usr/bin/env python3
"""The break key at random moments: break_key.py KFP_BINARY [RUNS] [SEED].

Each session is run RUNS times (default 4). A run starts kfp in a fresh
temporary drive, waits for the first prompt, types the session's commands and,
after a delay drawn from a generator with a fixed seed, sends SIGINT to kfp's
process group, as a terminal's break key does. Then it types the rest of the
session, a line that may still catch the break (a break at the prompt counts
for the next command), a check command and exit. Every run must end with
status 0 and the check command's answer at a fresh prompt; stderr may hold
only the report of a program that the break stopped (it starts with the
program's setting) and never a sanitizer's report.
Exit status: 0 when every run passed, 1 otherwise.
"""
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SLOW = "#!/bin/sh\nsleep 5\n"
FILES = {
    "work/loop": "DEF loop AS WHILE #t DO /sys/id END;\n",
    "work/bad": "DEF bad AS EACH /sys/id;\n",
    # A definition of a few thousand lines, so that reading it takes a while.
    "work/big": "DEF big AS #<\n" + "".join(f"{k}, {k}.5, x{k}, <{k}>,\n" for k in range(3000))
                + "0> | /sys/length;\n",
    "bin/slow": SLOW,
}

# name: (typed before the break, typed after it, longest delay in seconds)
SESSIONS = {
    "prompt": ("show 1 : /sys/id\n", "", 0.3),
    "evaluation": ("show 1 : loop\n", "", 0.6),
    "reading": ("show 1 : big\n", "", 0.3),
    "printing": ("show 60000 : /sys/iota\n", "", 0.6),
    "edit_question": ("show 1 : bad\n", "n\n", 0.4),
    "dir": ("dir\n", "", 0.6),
    "ed": ("ed loop\n", "", 0.6),
}
SETTLE = "show 0 : /sys/id\n"
CHECK = "show <1,2> : /sys/reverse\n"
SANE_END = "kfp> <2,1>\n\nkfp> "


def make_drive(root):
    for path, text in FILES.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
    os.chmod(os.path.join(root, "bin/slow"), 0o755)


def drain(stream, sink, prompt_seen):
    while True:
        data = os.read(stream.fileno(), 65536)
        if not data:
            return
        sink.append(data)
        if b"kfp> " in b"".join(sink):
            prompt_seen.set()


def run_once(binary, before, after, delay):
    """Returns a list of complaints; empty when the run was sane."""
    root = os.path.realpath(tempfile.mkdtemp(prefix="kfp-break-"))
    try:
        make_drive(root)
        slow = os.path.join(root, "bin/slow")
        env = {k: v for k, v in os.environ.items() if k not in ("KFPMEM",)}
        env.update(KFPROOT=root, EDITOR=slow, KFPDIR=slow)
        proc = subprocess.Popen([binary], cwd=os.path.join(root, "work"), env=env,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, start_new_session=True)
        out, err, prompt = [], [], threading.Event()
        readers = [threading.Thread(target=drain, args=(proc.stdout, out, prompt)),
                   threading.Thread(target=drain, args=(proc.stderr, err, threading.Event()))]
        for reader in readers:
            reader.start()
        try:
            if not prompt.wait(60):
                return ["no first prompt within 60 s"]
            proc.stdin.write(before.encode())
            proc.stdin.flush()
            time.sleep(delay)
            os.killpg(proc.pid, signal.SIGINT)
            proc.stdin.write((after + SETTLE + CHECK + "exit\n").encode())
            proc.stdin.close()
            status = proc.wait(60)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            status = None
        except BrokenPipeError:
            status = proc.wait(60)
        for reader in readers:
            reader.join()
        stdout = b"".join(out).decode("utf-8", "replace")
        stderr = b"".join(err).decode("utf-8", "replace")
        complaints = []
        if status != 0:
            complaints.append(f"status {status}")
        if not stdout.endswith(SANE_END):
            complaints.append(f"stdout ends with {stdout[-200:]!r}")
        stray = [line for line in stderr.splitlines() if not line.startswith(slow + ": ")]
        if stray:
            complaints.append("stderr: " + "\n".join(stray[:20]))
        return complaints
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    if len(sys.argv) not in (2, 3, 4):
        sys.exit("usage: break_key.py KFP_BINARY [RUNS] [SEED]")
    binary = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 4
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 20261220)
    failed = 0
    for name, (before, after, longest) in SESSIONS.items():
        for k in range(runs):
            delay = rng.uniform(0, longest)
            complaints = run_once(binary, before, after, delay)
            print(f"{name} run {k + 1}, break after {delay:.3f} s: "
                  + ("ok" if not complaints else "FAILED"))
            for complaint in complaints:
                print("  " + complaint.replace("\n", "\n  "))
            failed += bool(complaints)
    print(f"{failed} of {runs * len(SESSIONS)} runs failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
