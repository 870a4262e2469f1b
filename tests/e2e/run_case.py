#!/usr/bin/env python3
"""Runs one end-to-end case: run_case.py KFP_BINARY CASEFILE.

A case is a series of sections, each opened by a header line "--- KIND WORDS"
(format in README.md). The binary runs in a fresh temporary directory that
serves as KFPROOT; its stdout, stderr and exit status must match exactly ($TIME
in an expected text matches a number of seconds).
Exit status: 0 pass, 1 mismatch or timeout, 2 malformed case.
"""
import difflib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

# kind: (has a body, may appear more than once, header words allowed after the fixed ones)
KINDS = {
    "file": (True, True, {"noeol", "mode", "append", "repeat"}), "dir": (False, True, set()),
    "fifo": (False, True, set()), "output": (False, False, set()),
    "tree": (False, True, set()),
    "cwd": (False, False, set()), "env": (True, False, set()), "args": (True, False, set()),
    "signal": (False, True, {"prompt", "close"}), "stdin": (True, False, {"noeol"}),
    "stdout": (True, False, {"noeol"}), "stderr": (True, False, {"noeol"}),
    "status": (False, False, set()), "timeout": (False, False, set()),
    "command": (False, False, set()),
}
FIXED_WORDS = {"file": 1, "dir": 1, "tree": 1, "fifo": 1, "cwd": 1, "signal": 2, "output": 1,
               "status": 1, "timeout": 1, "command": 1}


# The repository, whose directories "tree" sections copy.
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class CaseError(Exception):
    pass


def lines(text):
    """Splits after each newline only: carriage returns stay inside their lines."""
    return re.findall(r"[^\n]*\n|[^\n]+$", text)


def decode(data):
    return data.decode("utf-8", "surrogateescape")


def encode(text):
    return text.encode("utf-8", "surrogateescape")


def parse(text):
    """Returns the sections as (kind, fixed words, options, body) tuples."""
    sections, seen = [], set()
    for number, line in enumerate(lines(text), 1):
        if not line.startswith("--- "):
            if sections:  # lines before the first header are the description
                sections[-1][3] += line if line.endswith("\n") else line + "\n"
            continue
        kind, *words = line[4:].split() or ["?"]
        if kind not in KINDS:
            raise CaseError(f"line {number}: unknown section '{kind}'")
        if kind in seen and not KINDS[kind][1]:
            raise CaseError(f"line {number}: second '{kind}' section")
        seen.add(kind)
        fixed, rest = words[:FIXED_WORDS.get(kind, 0)], words[FIXED_WORDS.get(kind, 0):]
        opts = dict(w.split("=", 1) if "=" in w else (w, True) for w in rest)
        if len(fixed) != FIXED_WORDS.get(kind, 0) or not set(opts) <= KINDS[kind][2]:
            raise CaseError(f"line {number}: malformed header {line.strip()!r}")
        sections.append([kind, fixed, opts, "", number])
    for kind, _, _, body, number in sections:
        if body and not KINDS[kind][0]:
            raise CaseError(f"line {number}: section '{kind}' takes no body")
    return [tuple(s[:4]) for s in sections]


def prepare(sections, root):
    """Lays out the fixtures below root; returns the settings of the run."""
    # A developer's own settings must not reach the interpreter: cases set
    # what they need.
    env = {k: v for k, v in os.environ.items() if k not in ("EDITOR", "KFPDIR", "KFPMEM")}
    run = {"env": dict(env, KFPROOT=root), "args": [], "cwd": root, "stdin": "",
           "signals": [], "stdout": "", "stderr": "", "status": 0, "timeout": 60.0,
           "output": None}
    for kind, fixed, opts, body in sections:
        if opts.get("noeol") and body.endswith("\n"):
            body = body[:-1]
        body_lines = body[:-1].split("\n") if body else []
        path = os.path.join(root, fixed[0].lstrip("/")) if fixed else root
        if kind == "file":
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "ab" if opts.get("append") else "wb") as f:
                f.write(encode(body * int(opts.get("repeat", "1"))))
            os.chmod(path, int(opts.get("mode", "644"), 8))
        elif kind == "dir":
            os.makedirs(path, exist_ok=True)
        elif kind == "fifo":
            os.makedirs(os.path.dirname(path), exist_ok=True)
            os.mkfifo(path)
        elif kind == "output":
            run["output"] = fixed[0] if fixed[0].startswith("/") else path
        elif kind == "tree":
            shutil.copytree(os.path.join(REPO, fixed[0]), root, dirs_exist_ok=True)
        elif kind == "cwd":
            run["cwd"] = path
        elif kind == "command":
            run["command"] = path
        elif kind == "env":
            for line in body_lines:
                if line.startswith("-"):
                    run["env"].pop(line[1:], None)
                elif "=" in line:
                    name, value = line.split("=", 1)
                    run["env"][name] = value.replace("$ROOT", root)
                else:
                    raise CaseError(f"env line {line!r} is neither NAME=VALUE nor -NAME")
        elif kind == "args":
            run["args"] = body_lines
        elif kind == "signal":
            if not hasattr(signal, "SIG" + fixed[0]):
                raise CaseError(f"unknown signal {fixed[0]!r}")
            run["signals"].append((getattr(signal, "SIG" + fixed[0]), float(fixed[1]),
                                   int(opts.get("prompt", 0)), bool(opts.get("close"))))
        elif kind in ("stdout", "stderr"):
            run[kind] = body.replace("$ROOT", root)
        elif kind == "stdin":
            run[kind] = body
        else:
            run[kind] = float(fixed[0]) if kind == "timeout" else int(fixed[0])
    return run


def execute(binary, run):
    """Runs the binary, or the case's command with the binary's directory first
    on PATH; returns (stdout, stderr, exit status or None on timeout)."""
    env = run["env"]
    if "command" in run:
        env = dict(env, PATH=os.path.dirname(binary) + os.pathsep + env.get("PATH", ""))
    # exec resets caught signals to their default action in the child, but an
    # ignored or blocked one would be inherited and never reach the handler.
    sigs = {sig for sig, *_ in run["signals"]}
    for sig in sigs:
        if signal.getsignal(sig) == signal.SIG_IGN:
            signal.signal(sig, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, sigs)
    # A session of its own: no terminal for kfp or the programs it starts, and
    # one process group to kill on timeout.
    stdout = open(run["output"], "wb") if run["output"] else subprocess.PIPE
    proc = subprocess.Popen([run.get("command", binary)] + run["args"], cwd=run["cwd"], env=env,
                            stdin=subprocess.PIPE, stdout=stdout,
                            stderr=subprocess.PIPE, start_new_session=True)
    if stdout is not subprocess.PIPE:
        stdout.close()
    start = time.monotonic()
    out, err = bytearray(), bytearray()
    changed = threading.Condition()  # notified when output arrives and when kfp ends
    ended = threading.Event()
    # With a "close" signal, standard input stays open until that signal is sent.
    hold_stdin = any(close for *_, close in run["signals"])

    def collect(pipe, buf):
        for chunk in iter(lambda: os.read(pipe.fileno(), 65536), b""):
            with changed:
                buf += chunk
                changed.notify_all()

    def feed():
        try:
            proc.stdin.write(encode(run["stdin"]))
            proc.stdin.flush()
            if not hold_stdin:
                proc.stdin.close()
        except BrokenPipeError:
            pass

    # A "prompt=N" signal waits for the N-th prompt on stdout, so that the
    # break key is armed whatever the load of the machine.
    def send(sig, delay, prompts, close):
        if ended.wait(max(0.0, delay - (time.monotonic() - start))):
            return
        with changed:
            changed.wait_for(lambda: out.count(b"kfp> ") >= prompts or ended.is_set())
        proc.send_signal(sig)  # nothing once kfp has been waited for
        if close:
            feeder.join()
            close_stdin()

    def close_stdin():
        try:
            proc.stdin.close()
        except BrokenPipeError:
            pass

    feeder = threading.Thread(target=feed)
    # Standard output sent to a file ("output") has no pipe to read.
    workers = [threading.Thread(target=collect, args=(pipe, buf))
               for pipe, buf in ((proc.stdout, out), (proc.stderr, err)) if pipe is not None]
    workers.append(feeder)
    senders = [threading.Thread(target=send, args=args) for args in run["signals"]]
    for thread in workers + senders:
        thread.start()
    try:
        status = proc.wait(timeout=run["timeout"])
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        status = None
    with changed:
        ended.set()
        changed.notify_all()
    for thread in workers + senders:
        thread.join()
    close_stdin()
    for pipe in (proc.stdout, proc.stderr):
        if pipe is not None:
            pipe.close()
    return decode(bytes(out)), decode(bytes(err)), status


def matches(expected, actual):
    """Compares exactly, except that each $TIME of the expected text stands
    for a number of seconds with three decimals, such as 0.214."""
    pieces = expected.split("$TIME")
    if len(pieces) == 1:
        return actual == expected
    return re.fullmatch(r"[0-9]+\.[0-9]{3}".join(map(re.escape, pieces)), actual, re.S) is not None


def report(name, expected, actual):
    """Prints a unified diff of the lines as Python literals, so that trailing
    blanks, tabs, carriage returns and a missing final newline show."""
    print(f"--- {name} differs (each line shown as a literal):")
    for line in difflib.unified_diff([repr(l) for l in lines(expected)],
                                     [repr(l) for l in lines(actual)],
                                     f"expected {name}", f"actual {name}", lineterm=""):
        print("  " + line)


def describe(status):
    if status < 0:
        return f"{status} (killed by {signal.Signals(-status).name})"
    return str(status)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: run_case.py KFP_BINARY CASEFILE")
    binary, case_path = os.path.abspath(sys.argv[1]), sys.argv[2]
    root = os.path.realpath(tempfile.mkdtemp(prefix="kfp-e2e-"))
    try:
        with open(case_path, "rb") as f:
            run = prepare(parse(decode(f.read())), root)
        out, err, status = execute(binary, run)
    except (CaseError, OSError, ValueError, TypeError) as e:
        print(f"{case_path}: {e}")
        return 2
    finally:
        shutil.rmtree(root, ignore_errors=True)
    failed = []
    if status is None:
        failed.append(f"timed out after {run['timeout']:g} s and was killed")
    elif status != run["status"]:
        failed.append(f"exit status: expected {run['status']}, got {describe(status)}")
    for message in failed:
        print(message)
    for name, actual in (("stdout", out), ("stderr", err)):
        if not matches(run[name], actual):
            report(name, run[name], actual)
            failed.append(name)
    if failed:
        print(f"(KFPROOT was {root})")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
