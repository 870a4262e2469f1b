#!/usr/bin/env python3
"""Drives kfp through a pseudo-terminal: run_pty.py KFP_BINARY CASE, or
run_pty.py --list for the case names.

Each case lays out a small drive in a fresh temporary directory, starts kfp
in its module work/ on a terminal of its own, with HOME and KFP_HISTORY in the
temporary directory, and plays its steps: keys to send and text to wait for
on the screen, and before typing, for the line editor to take the terminal;
between them a step may write a file of the drive, as an editor in another
window would. Waits have generous timeouts and never sleep a fixed time.
Then the exit status, the error stream (kept apart from the terminal) and the
history file are compared exactly. Exit status: 0 pass, 1 failure.
"""
import os
import pty
import select
import shutil
import signal
import stat
import sys
import tempfile
import termios
import time

WAIT = 60.0  # seconds for any one expected text; the sanitizer build is slow

UP, LEFT = "\x1b[A", "\x1b[D"
HOME_KEYS, END_KEYS = ("\x1b[H", "\x1b[1~"), ("\x1b[F", "\x1b[4~")
ALT_B, ALT_F = "\x1bb", "\x1bf"
CTRL = {c: chr(ord(c) - 96) for c in "acdekruw"}

DRIVE = {
    "work/%IMPORT": "FROM /sys IMPORT reverse, length;\n",
    "work/twice": "DEF twice AS [/sys/id, /sys/id];\n",
    "work/bad": "DEF bad AS EACH /sys/id;\n",
    "work/loop": "DEF loop AS WHILE #t DO /sys/id END;\n",
    "good": "DEF bad AS [/sys/id];\n",
}


def answer(keys, *shown):
    """Once the line editor reads: types the keys, then waits for each text."""
    return [("editing", None), ("send", keys)] + [("wait", s) for s in shown]


def line(keys, *shown):
    """At the prompt, as answer()."""
    return [("wait", "kfp> ")] + answer(keys, *shown)


def result(text):
    """A result as it is printed on a line of its own."""
    return "\r\n" + text + "\r\n"


def long_command(fault):
    """A show of more than 600 characters over 5 lines, its sequence open at
    the end of the first four; with fault, a ")" in the fourth line."""
    nums = [",".join(str(n) for n in range(k, k + 30)) for k in range(100, 250, 30)]
    lines = ["show <" + nums[0] + ","] + [n + "," for n in nums[1:4]] + [nums[4] + "> : length"]
    if fault:
        lines[3] = lines[3][:60] + ")" + lines[3][60:]
    return lines


def seeded(n):
    return "".join(f"show {k} : /sys/id\n" for k in range(n))


# Each case: steps, and what must hold at the end. "history" seeds the file
# (None: no file); "history_after" is its expected content (None: not
# checked); "stderr" is the expected error stream.
CASES = {
    # Up walks back through this session; a repeated line and a blank line
    # are not kept; Ctrl-D on an empty line ends the run with status 0.
    "up_recalls": dict(
        steps=line("show <1,2,3> : reverse\r", result("<3,2,1>"))
        + line(UP + "\r", result("<3,2,1>"))
        + line("\r", "Unknown command: ")
        + line("show 4 : twice\r", result("<4,4>"))
        + line(UP + UP + "\r", result("<3,2,1>"))
        + line(CTRL["d"]),
        history_after="show <1,2,3> : reverse\nshow 4 : twice\nshow <1,2,3> : reverse\n"),
    # Lines of an earlier run come back; only the newest 1000 are kept.
    "earlier_run": dict(
        history=seeded(1002),
        steps=line(UP + "\r", result("1001")) + line(UP + UP + "\r", result("1000"))
        + line("exit\r"),
        history_after=seeded(1002)[len(seeded(2)):] + "show 1000 : /sys/id\nexit\n"),
    "ctrl_r": dict(
        history="show <1,2> : length\nshow <1,2> : reverse\nshow 9 : twice\n",
        steps=line(CTRL["r"] + "leng\r", result("2")) + line("exit\r")),
    # The editing keys, each line giving a result only when they did their
    # work.
    "editing": dict(
        steps=line("show <1,2,3> : everse" + LEFT * 6 + "r\r", result("<3,2,1>"))
        + line("<1,2> : reverse" + CTRL["a"] + "show \r", result("<2,1>"))
        + line("show 3 : tw" + CTRL["a"] + CTRL["e"] + "ice\r", result("<3,3>"))
        + sum((line("<5> : twice" + home + "show " + end + "\r", result("<<5>,<5>>"))
               for home, end in zip(HOME_KEYS, END_KEYS)), [])
        + line("sho 7 : twice" + CTRL["a"] + ALT_F + "w\r", result("<7,7>"))
        + line("show <1,2> : length junk" + ALT_B + CTRL["k"] + "\r", result("2"))
        + line("show 6 : twice xyz" + CTRL["w"] + "\r", result("<6,6>"))
        + line("show 8 : twice" + CTRL["a"] + "junk" + CTRL["u"] + "\r", result("<8,8>"))
        + line("exit\r")),
    # Tab: a command word, an imported name, a definition file, a path; a
    # list of several matches.
    "completion": dict(
        steps=line("sh\t<1,2,3> : rev\t\r", result("<3,2,1>"))
        + line("show 2 : twi\t\r", result("<2,2>"))
        + line("show <1,2> : /sys/rev\t\r", result("<2,1>"))
        + line("show 1 : /math/\t", "arith/", "logic/", "kfp> ")
        + [("send", CTRL["u"] + "show <4,5> : /sys/le\t\r"), ("wait", result("2"))]
        + line("exit\r")),
    # ~/.editrc is read after kfp's own bindings.
    "editrc": dict(
        editrc="bind ^X ed-move-to-beg\n",
        steps=line("<1> : twice" + "\x18" + "show \r", result("<<1>,<1>>")) + line("exit\r")),
    # A line longer than a command line is taken in pieces, as from a pipe;
    # the history keeps it whole.
    "long_line": dict(
        steps=line("show 1 : twice".ljust(249) + "show 2 : twice\r", result("<1,1>"),
                   "kfp> show 2 : twice", result("<2,2>")) + line("exit\r"),
        history_after="show 1 : twice".ljust(249) + "show 2 : twice\nexit\n"),
    # Stopped while a line is typed, and continued after the shell has put
    # the terminal back to line mode: the editor takes it again.
    "stop_and_continue": dict(
        steps=line("show 3 : ice", "ice") + [("stop", None)]
        + answer(LEFT * 3 + "tw\r", result("<3,3>")) + line("exit\r")),
    # Ctrl-C at the prompt throws the line away; the next command is not
    # spoiled. During an evaluation it abandons the evaluation as ever.
    "ctrl_c": dict(
        steps=line("show 5 : abc", "abc") + [("send", CTRL["c"])]
        + line("show 5 : twice\r", result("<5,5>"))
        + line("show 1 : @started | loop\r", "started: 1") + [("send", CTRL["c"])]
        + [("wait", result("?"))]
        + line("show 6 : twice\r", result("<6,6>")) + line("exit\r"),
        history_after="show 5 : twice\nshow 1 : @started | loop\nshow 6 : twice\nexit\n"),
    # The edit question in a terminal: Ctrl-C and Ctrl-D answer no; the
    # answers are no history. The editor copies a good definition over the
    # bad one.
    "edit_question": dict(
        env={"EDITOR": "cp $TMP/root/good"},
        steps=line("show 1 : bad\r", "Do you wish to edit /work/bad ? ")
        + answer("x\r", "Respond with y or n") + answer("n\r", result("?"))
        + line("show 1 : bad\r", "Do you wish to edit /work/bad ? ")
        + answer(CTRL["c"], result("?"))
        + line("show 1 : bad\r", "Do you wish to edit /work/bad ? ")
        + answer(CTRL["d"], result("?"))
        + line("show 1 : bad\r", "Do you wish to edit /work/bad ? ")
        + answer("y\r", result("<1>")) + line("exit\r"),
        history_after="show 1 : bad\nexit\n"),
    # DEF over three lines, each further line after its own prompt; then a
    # file whose text differs: n keeps it, y replaces it and the next show
    # uses the new text. The answers are no history.
    "define": dict(
        steps=line("DEF sq AS\r", "...> ") + answer("  [/sys/id, /sys/id]\r", "...> ")
        + answer("  | /math/arith/* ;\r") + line("show 4 : sq\r", result("16"))
        + line("DEF sq AS [/sys/id, /sys/id] | /math/arith/+ ;\r",
               "Do you wish to replace /work/sq ? ")
        + answer("n\r") + line("show 4 : sq\r", result("16"))
        + line(UP + UP + "\r", "Do you wish to replace /work/sq ? ")
        + answer("y\r") + line("show 4 : sq\r", result("8")) + line("exit\r"),
        history_after="DEF sq AS\n  [/sys/id, /sys/id]\n  | /math/arith/* ;\nshow 4 : sq\n"
        "DEF sq AS [/sys/id, /sys/id] | /math/arith/+ ;\nshow 4 : sq\n"
        "DEF sq AS [/sys/id, /sys/id] | /math/arith/+ ;\nshow 4 : sq\nexit\n"),
    # A command goes on while its sequence is open, each further line after
    # its own prompt: 5 lines and more than 600 characters. A fault in the
    # fourth line shows that line again, with the caret under the fault.
    "long_command": dict(
        steps=line(long_command(True)[0] + "\r")
        + sum((answer(l + "\r", "...> ") for l in long_command(True)[1:4]), [])
        + answer(long_command(True)[4] + "\r",
                 "\r\n...> " + long_command(True)[3] + "\r\n" + " " * 65 + "^\r\nobject expected")
        + line(long_command(False)[0] + "\r")
        + sum((answer(l + "\r") for l in long_command(False)[1:]), [])
        + [("wait", result("150"))] + line("exit\r")),
    # A line of only a comment is skipped; a comment that starts a line goes
    # on after the further prompt while it is open.
    "comments": dict(
        steps=line("(* a note *)\r", "(* a note *)\r\nkfp> ") + answer("(* a note\r", "...> ")
        + answer("show 1 : reverse *)\r", "reverse *)\r\nkfp> ")
        + answer("show <1,2> : reverse\r", result("<2,1>"))
        + line("exit\r"),
        history_after="(* a note *)\n(* a note\nshow 1 : reverse *)\nshow <1,2> : reverse\nexit\n"),
    # A definition file written between two commands is read again at the
    # next one, and so is an import file that no longer imports reverse.
    "edited_file": dict(
        steps=line("show 3 : twice\r", result("<3,3>"))
        + [("write", ("work/twice", "DEF twice AS [/sys/id, /sys/id, /sys/id];\n"))]
        + line("show 3 : twice\r", result("<3,3,3>"))
        + [("write", ("work/%IMPORT", "FROM /sys IMPORT length;\n"))]
        + line("show <1,2> : reverse\r", "reverse: no source definition") + line("exit\r")),
    # A history file that cannot be kept: one warning, the session goes on.
    "history_is_directory": dict(
        history_path="$TMP/dir", mkdir="$TMP/dir",
        steps=line("show 2 : twice\r", result("<2,2>")) + line("show 3 : twice\r", result("<3,3>"))
        + line("exit\r"),
        stderr="kfp: history not saved: $TMP/dir: Is a directory\n"),
    # The file's directory goes away during the session: one warning at the
    # next line, none after it.
    "history_goes_away": dict(
        history_path="$TMP/gone/hist", mkdir="$TMP/gone",
        steps=line("show 2 : twice\r", result("<2,2>")) + [("remove", "$TMP/gone")]
        + line("show 3 : twice\r", result("<3,3>")) + line("show 4 : twice\r", result("<4,4>"))
        + line("exit\r"),
        stderr="kfp: history not saved: $TMP/gone/hist: No such file or directory\n"),
    # With standard output not a terminal, input from the terminal is read
    # as from a pipe: the same bytes out, no history.
    "output_not_a_terminal": dict(
        stdout_file=True,
        steps=[("send", "show <1,2> : reverse\r\x1b[A\r\rexit\r")],
        stdout="\nKestrin FP 0.5: (Linux)\n\nkfp> <2,1>\n\nkfp> Unknown command: \x1b[A\n\n"
        "kfp> Unknown command: \n\nkfp> ",
        no_history_file=True),
}


class Failure(Exception):
    pass


class Terminal:
    """kfp on the slave side of a pseudo-terminal; the screen is what came out."""

    def __init__(self, binary, cwd, env, stderr_path, stdout_path):
        self.screen, self.mark = b"", 0
        self.pid, self.fd = pty.fork()
        if self.pid == 0:  # the child: a new session with the terminal as its own
            try:
                os.chdir(cwd)
                err = os.open(stderr_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
                os.dup2(err, 2)
                if stdout_path:
                    os.dup2(os.open(stdout_path, os.O_WRONLY | os.O_CREAT, 0o600), 1)
                os.execve(binary, [binary], env)
            finally:
                os._exit(127)

    def read(self, timeout):
        """Adds what the terminal shows within the timeout; False at its end."""
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return True
        try:
            data = os.read(self.fd, 65536)
        except OSError:  # EIO: the child has closed the terminal
            return False
        self.screen += data
        return bool(data)

    def wait_for(self, text):
        want = text.encode()
        deadline = time.monotonic() + WAIT
        while (at := self.screen.find(want, self.mark)) < 0:
            left = deadline - time.monotonic()
            if left <= 0 or not self.read(left):
                raise Failure(f"never saw {text!r}")
        self.mark = at + len(want)

    def wait_editing(self):
        """Waits until the line editor has the terminal: the prompt is shown
        a moment before that, and keys typed in between would be read by
        the terminal's own line discipline. The master side reads the
        slave's modes, which no event announces, so they are polled."""
        deadline = time.monotonic() + WAIT
        while termios.tcgetattr(self.fd)[3] & termios.ICANON:
            if time.monotonic() > deadline or not self.read(0.02):
                raise Failure("the line editor never took the terminal")

    def stop_and_continue(self):
        """Stops kfp, sets the terminal to line mode as a shell does on a
        stop, and continues kfp."""
        os.kill(self.pid, signal.SIGSTOP)
        os.waitpid(self.pid, os.WUNTRACED)
        modes = termios.tcgetattr(self.fd)
        modes[3] |= termios.ICANON | termios.ECHO
        termios.tcsetattr(self.fd, termios.TCSANOW, modes)
        os.kill(self.pid, signal.SIGCONT)

    def send(self, keys):
        os.write(self.fd, keys.encode())

    def finish(self):
        """Reads to the end and returns the exit status (None on timeout)."""
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                while self.read(0):
                    pass
                return os.waitstatus_to_exitcode(status)
            self.read(min(0.5, max(0.0, deadline - time.monotonic())))
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        return None


def run(binary, case, tmp):
    expand = lambda s: s.replace("$TMP", tmp)  # noqa: E731
    root = os.path.join(tmp, "root")
    for path, text in DRIVE.items():
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), "w") as f:
            f.write(text)
    os.makedirs(os.path.join(tmp, "home"))
    if "editrc" in case:
        with open(os.path.join(tmp, "home", ".editrc"), "w") as f:
            f.write(case["editrc"])
    if "mkdir" in case:
        os.makedirs(expand(case["mkdir"]))
    history = expand(case.get("history_path", "$TMP/history"))
    if case.get("history") is not None:
        with open(history, "w") as f:
            f.write(case["history"])
    env = {k: v for k, v in os.environ.items()
           if k not in ("EDITOR", "KFPDIR", "KFPMEM", "EDITRC", "INPUTRC")}
    env.update(KFPROOT=root, HOME=os.path.join(tmp, "home"), KFP_HISTORY=history,
               TERM="xterm", **{k: expand(v) for k, v in case.get("env", {}).items()})
    stderr_path = os.path.join(tmp, "stderr")
    stdout_path = os.path.join(tmp, "stdout") if case.get("stdout_file") else None
    term = Terminal(binary, os.path.join(root, "work"), env, stderr_path, stdout_path)
    failures = []
    try:
        for kind, arg in case["steps"]:
            if kind == "send":
                term.send(arg)
            elif kind == "wait":
                term.wait_for(arg)
            elif kind == "editing":
                term.wait_editing()
            elif kind == "stop":
                term.stop_and_continue()
            elif kind == "write":
                with open(os.path.join(root, arg[0]), "w") as f:
                    f.write(arg[1])
            else:
                shutil.rmtree(expand(arg))
    except Failure as e:
        failures.append(str(e))
    status = term.finish()
    if status != 0:
        failures.append(f"exit status {status}, expected 0")
    with open(stderr_path, encoding="utf-8", errors="replace") as f:
        err = f.read()
    if err != expand(case.get("stderr", "")):
        failures.append(f"stderr {err!r}, expected {expand(case.get('stderr', ''))!r}")
    if stdout_path:
        with open(stdout_path, encoding="utf-8", errors="replace") as f:
            out = f.read()
        if out != case["stdout"]:
            failures.append(f"stdout {out!r}, expected {case['stdout']!r}")
    if case.get("no_history_file") and os.path.exists(history):
        failures.append("a history file was made")
    if case.get("history_after") is not None:
        with open(history) as f:
            kept = f.read()
        if kept != case["history_after"]:
            failures.append(f"history file {kept!r}, expected {case['history_after']!r}")
        if stat.S_IMODE(os.stat(history).st_mode) != 0o600:
            failures.append(f"history file mode {oct(os.stat(history).st_mode)}")
    if failures:
        print("\n".join(failures))
        print("screen:", term.screen.decode("utf-8", "replace"), sep="\n")
    return not failures


def main():
    if sys.argv[1:] == ["--list"]:
        print(";".join(CASES))
        return 0
    if len(sys.argv) != 3 or sys.argv[2] not in CASES:
        sys.exit("usage: run_pty.py KFP_BINARY CASE | --list")
    tmp = os.path.realpath(tempfile.mkdtemp(prefix="kfp-pty-"))
    try:
        return 0 if run(os.path.abspath(sys.argv[1]), CASES[sys.argv[2]], tmp) else 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
