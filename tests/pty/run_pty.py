#!/usr/bin/env python3
"""Drives kfp through a pseudo-terminal: run_pty.py KFP_BINARY CASE, or
run_pty.py --list for the case names.

Each case lays out a small drive in a fresh temporary directory, starts kfp
in its module work/ (or the case's "start") on a terminal of its own, 80
columns wide (or the case's "columns"), with HOME and KFP_HISTORY in the
temporary directory, and plays its steps: keys to send and text to wait for
on the screen, and before typing, for the line editor to take the terminal;
between them a step may write a file of the drive, as an editor in another
window would. Waits have generous timeouts and never sleep a fixed time.
Then the exit status, the error stream (kept apart from the terminal) and the
history file are compared exactly. Exit status: 0 pass, 1 failure.
"""
import fcntl
import os
import pty
import select
import shutil
import signal
import stat
import struct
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
    "work/inf": "DEF inf AS [#1, inf] | /math/arith/+;\n",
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


def racing(rounds, lines):
    """A second console starts and ends in each round while the first types
    lines; a start trims the file."""
    steps = []
    for r in range(rounds):
        steps.append(("start_second", None))
        for k in range(lines):
            n = r * lines + k
            steps += line(f"show {n} : twice\r", result(f"<{n},{n}>"))
        steps.append(("end_second", None))
    return steps + line("exit\r")


RACE_ROUNDS, RACE_LINES = 10, 10


# Each case: steps, and what must hold at the end. "history" seeds the file
# (None: no file); "history_after" is its expected content (None: not
# checked), "history_ends" the text it must end with; "stderr" is the
# expected error stream and "status" the exit status (default 0).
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
    # Several matches are listed down first in columns as wide as the
    # longest and two blanks, as many as the terminal's width holds, with no
    # blanks after a row's last. A single module is put in with its "/" and
    # no blank, so the path goes on (the history shows the line as typed).
    "completion_layout": dict(
        columns=40,
        steps=line("show 1 : /math/logic/\t", "\r\n" + "\r\n".join([
            "<        and      l2       or",
            "<=       any      longer   pair",
            "=        atom     member   shorter",
            ">        boolean  null     xor",
            ">=       false    numeric  ~",
            "all      imply    odd      ~="]) + "\r\n", "kfp> ")
        + [("send", CTRL["u"] + "show 1 : /ma\tarith/add1\r"), ("wait", result("2"))]
        + line("exit\r"),
        history_after="show 1 : /math/arith/add1\nexit\n"),
    # Tab after help: a word help explains, and a name of the module.
    "help_completion": dict(
        steps=line("help KFPD\t\r", "KFPDIR\r\n  setting\r\n")
        + line("help twi\t\r", "/work/twice\r\n") + line("exit\r")),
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
    # A recursion without end at a terminal reaches the evaluation stack's
    # limit: the command ends with "Stack overflow" and the session goes on.
    "stack_overflow": dict(
        steps=line("show 1 : inf\r") + line("show 5 : twice\r", result("<5,5>"))
        + line("exit\r"),
        stderr="Stack overflow\n"),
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
    # Two consoles on one history file, the second starting (and so trimming
    # the file) while the first types: no line of the first is lost.
    "two_consoles": dict(
        history=seeded(1500), steps=racing(RACE_ROUNDS, RACE_LINES),
        history_ends="".join(f"show {n} : twice\n" for n in range(RACE_ROUNDS * RACE_LINES))
        + "exit\n"),
    # KFP_HISTORY naming what kfp did not make: a device takes the lines and
    # keeps its mode; a file behind a symbolic link, and a file of notes with
    # a blank line and no newline at its end, keep their mode and their text,
    # the new lines added after it.
    "history_device": dict(
        history_path="$TMP/null", device=True,
        steps=line("show 2 : twice\r", result("<2,2>")) + line("exit\r")),
    "history_symlink": dict(
        history_path="$TMP/link", symlink_to="$TMP/notes", history="show 7 : twice\n",
        history_mode=0o644,
        steps=line(UP + "\r", result("<7,7>")) + line("show 8 : twice\r", result("<8,8>"))
        + line("exit\r"),
        history_after="show 7 : twice\nshow 8 : twice\nexit\n"),
    "history_notes": dict(
        history="my notes\n\n  on kfp", history_mode=0o640,
        steps=line(UP + "\r", "  on kfp") + line("show 2 : twice\r", result("<2,2>"))
        + line("exit\r"),
        history_after="my notes\n\n  on kfp\nshow 2 : twice\nexit\n"),
    # SIGTERM and SIGHUP while a line is typed and during an evaluation end
    # kfp as the signal does, and the terminal has its modes back.
    "sigterm_typing": dict(
        steps=line("show 1 : tw", "tw") + [("signal", signal.SIGTERM)], status=-signal.SIGTERM,
        history_after=""),
    "sighup_typing": dict(
        steps=line("show 1 : tw", "tw") + [("signal", signal.SIGHUP)], status=-signal.SIGHUP,
        history_after=""),
    "sigterm_evaluating": dict(
        steps=line("show 1 : @started | loop\r", "started: 1") + [("signal", signal.SIGTERM)],
        status=-signal.SIGTERM, history_after="show 1 : @started | loop\n"),
    "sighup_evaluating": dict(
        steps=line("show 1 : @started | loop\r", "started: 1") + [("signal", signal.SIGHUP)],
        status=-signal.SIGHUP, history_after="show 1 : @started | loop\n"),
    # A signal that kfp was started with ignored (nohup) stays ignored.
    "sighup_ignored": dict(
        ignored=(signal.SIGHUP,),
        steps=line("show 1 : tw", "tw") + [("signal", signal.SIGHUP)]
        + answer("ice\r", result("<1,1>")) + line("exit\r"),
        history_after="show 1 : twice\nexit\n"),
    # A batch run whose terminal goes away (its hangup ignored, as under
    # nohup) cannot read its input: a read error, said on the error stream,
    # and the run fails.
    "batch_hangup": dict(
        args=("--batch",), ignored=(signal.SIGHUP,),
        steps=[("send", "show 1 : twice\r"), ("wait", "\r\n<1,1>\r\n"), ("hangup", None)],
        status=1, stderr="kfp: standard input: Input/output error\n", no_history_file=True),
    # With standard output not a terminal, input from the terminal is read
    # as from a pipe: the same bytes out, no history.
    "output_not_a_terminal": dict(
        stdout_file=True,
        steps=[("send", "show <1,2> : reverse\r\x1b[A\r\rexit\r")],
        stdout="\nKestrin FP 0.5: (Linux)\n\nkfp> <2,1>\n\nkfp> Unknown command: \x1b[A\n\n"
        "kfp> Unknown command: \n\nkfp> ",
        no_history_file=True),
    # For a person at the terminal: a start module that imports nothing
    # gives one hint; a traced name with no file yet, the file looked for
    # after "no source definition" and a broken-off evaluation one line each.
    "terminal_hints": dict(
        start="empty",
        steps=[("wait", "This module imports nothing: kfp --new DIR")]
        + line("trace on nosuch\r", "no file /empty/nosuch exists yet")
        + line("show 1 : nosuch\r", "nosuch: no source definition\r\nno file /empty/nosuch\r\n")
        + line("show 1 : @started | /work/loop\r", "started: 1") + [("send", CTRL["c"])]
        + [("wait", "interrupted\r\n?\r\n")] + line("exit\r"),
        history_after="trace on nosuch\nshow 1 : nosuch\nshow 1 : @started | /work/loop\nexit\n"),
    # A sequence of atoms too wide for the line is filled to the terminal's
    # width; one with a sequence inside keeps an element a line.
    "filled_result": dict(
        columns=40,
        steps=line("show 30 : /sys/iota\r", "<\r\n   1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,\r\n"
                   "   16,17,18,19,20,21,22,23,24,25,26,27,\r\n   28,29,30\r\n>\r\n")
        + line("show <<1>,2,3,4,5,6,7,8,9,10,11,12,13,14,15> : /sys/id\r",
               "<\r\n   <1>\r\n   2\r\n   3\r\n")
        + line("exit\r")),
}


class Failure(Exception):
    pass


class Terminal:
    """kfp on the slave side of a pseudo-terminal; the screen is what came out."""

    def __init__(self, binary, cwd, env, stderr_path, stdout_path, ignored=(), columns=80,
                 args=()):
        self.screen, self.mark, self.closed = b"", 0, False
        self.pid, self.fd = pty.fork()
        if self.pid == 0:  # the child: a new session with the terminal as its own
            try:
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
                for sig in ignored:  # as nohup starts a program
                    signal.signal(sig, signal.SIG_IGN)
                os.chdir(cwd)
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
                err = os.open(stderr_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
                os.dup2(err, 2)
                if stdout_path:
                    os.dup2(os.open(stdout_path, os.O_WRONLY | os.O_CREAT, 0o600), 1)
                os.execve(binary, [binary, *args], env)
            finally:
                os._exit(127)

    def read(self, timeout):
        """Adds what the terminal shows within the timeout; False at its end."""
        if self.closed:
            return False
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

    def hang_up(self):
        """Closes the master side: the terminal is gone, and reads fail."""
        os.close(self.fd)
        self.closed = True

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


# The modes of a new terminal, which kfp must leave as it found them however
# it ends.
def fresh_terminal_modes():
    master, slave = os.openpty()
    try:
        return termios.tcgetattr(slave)
    finally:
        os.close(master)
        os.close(slave)


TERMINAL_MODES = fresh_terminal_modes()


def make_history(case, history, expand):
    """Lays out the history target: a symbolic link to another file, a
    device like /dev/null (a node of its own when the test may make one,
    else /dev/null itself, whose mode only root could change), and the
    seeded text and mode."""
    if "symlink_to" in case:
        os.symlink(expand(case["symlink_to"]), history)
    if case.get("device"):
        try:
            os.mknod(history, stat.S_IFCHR | 0o666, os.makedev(1, 3))
            os.chmod(history, 0o666)
        except PermissionError:
            os.symlink("/dev/null", history)
    if case.get("history") is not None:
        with open(history, "w") as f:
            f.write(case["history"])
    if "history_mode" in case:
        os.chmod(history, case["history_mode"])


def file_mode(path):
    try:
        return os.stat(path).st_mode
    except FileNotFoundError:
        return None


def mode_failures(history, before, case):
    """A target that was there keeps its mode, through a link too; a file
    kfp made has mode 0600."""
    after = file_mode(history)
    failures = []
    if after is not None and after != (before if before is not None else stat.S_IFREG | 0o600):
        failures.append(f"history target mode {oct(after)}, expected "
                        f"{oct(before) if before is not None else '0o100600'}")
    if "symlink_to" in case and not os.path.islink(history):
        failures.append("the symbolic link was replaced")
    return failures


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
    make_history(case, history, expand)
    modes_before = file_mode(history)
    env = {k: v for k, v in os.environ.items()
           if k not in ("EDITOR", "KFPDIR", "KFPMEM", "EDITRC", "INPUTRC")}
    env.update(KFPROOT=root, HOME=os.path.join(tmp, "home"), KFP_HISTORY=history,
               TERM="xterm", **{k: expand(v) for k, v in case.get("env", {}).items()})
    stderr_path = os.path.join(tmp, "stderr")
    stdout_path = os.path.join(tmp, "stdout") if case.get("stdout_file") else None
    start = os.path.join(root, case.get("start", "work"))
    os.makedirs(start, exist_ok=True)
    term = Terminal(binary, start, env, stderr_path, stdout_path,
                    case.get("ignored", ()), case.get("columns", 80), case.get("args", ()))
    second_err = os.path.join(tmp, "second_stderr")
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
            elif kind == "signal":
                os.kill(term.pid, arg)
            elif kind == "hangup":
                term.hang_up()
            elif kind == "start_second":
                second = Terminal(binary, os.path.join(root, "work"), env, second_err, None)
            elif kind == "end_second":
                second.wait_editing()
                second.send(CTRL["d"])
                if second.finish() != 0:
                    failures.append("the second console did not end with status 0")
            elif kind == "write":
                with open(os.path.join(root, arg[0]), "w") as f:
                    f.write(arg[1])
            else:
                shutil.rmtree(expand(arg))
    except Failure as e:
        failures.append(str(e))
    status = term.finish()
    if status != case.get("status", 0):
        failures.append(f"exit status {status}, expected {case.get('status', 0)}")
    modes = TERMINAL_MODES if term.closed else termios.tcgetattr(term.fd)
    if modes != TERMINAL_MODES:
        failures.append(f"terminal modes after exit {modes[:4]}, expected {TERMINAL_MODES[:4]}")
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
    if os.path.exists(second_err) and os.path.getsize(second_err) > 0:
        failures.append("the second console wrote to its error stream")
    if case.get("history_after") is not None:
        with open(history) as f:
            kept = f.read()
        if kept != case["history_after"]:
            failures.append(f"history file {kept!r}, expected {case['history_after']!r}")
    if case.get("history_ends") is not None:
        with open(history) as f:
            kept = f.read()
        if not kept.endswith(case["history_ends"]):
            lost = [k for k in case["history_ends"].splitlines() if k not in kept.splitlines()]
            failures.append(f"history file does not end with the lines typed; lost: {lost}")
    failures += mode_failures(history, modes_before, case)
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
