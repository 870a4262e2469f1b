"""The kernel: one `kfp --machine` in a session of its own, so that the
interrupt which jupyter_client sends to the kernel's process group reaches kfp
once, from the kernel.

kfp runs in the kernel's working directory, which Jupyter makes the
notebook's, so the notebook's directory is the start module; KFPROOT comes from
the kernel's environment (the kernelspec's env holds the one set when the kernel
was installed). The kfp program is $KFP, or kfp on PATH.
"""
import ctypes
import fnmatch
import json
import os
import re
import signal
import subprocess

from ipykernel.kernelbase import Kernel

# A name at the cursor, for inspection: what ends a name in kfp's text.
NAME = re.compile(r"[^\s,<>\[\](){};:|#!@]+")


PR_SET_PDEATHSIG = 1


def _die_with_parent():
    """kfp ends with the kernel, even when the kernel is killed while kfp
    evaluates and so never reads the end of its input. (The signal comes when
    the thread that started kfp ends: the kernel starts it on its main
    thread.)"""
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class KfpEnded(Exception):
    """kfp ended while the kernel waited for its reply."""


class KfpKernel(Kernel):
    implementation = "kfp_kernel"
    implementation_version = "0.5"
    language = "kfp"
    language_version = "0.5"
    language_info = {"name": "kfp", "mimetype": "text/x-kfp", "file_extension": ".fp"}
    banner = "kfp"

    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        self.proc = None
        self.busy = False
        self.next_id = 0
        self.notes = ""
        self.silent = False
        # The cells of this kernel's life: (line, input, result or None).
        self.cells = []
        self._start()

    # ipykernel ignores the break key, except while it handles a message,
    # when the break would raise KeyboardInterrupt; the kernel hands it to
    # kfp instead, if a request is running.
    def pre_handler_hook(self):
        self.saved_sigint_handler = signal.signal(signal.SIGINT, self._forward_interrupt)

    def post_handler_hook(self):
        signal.signal(signal.SIGINT, self.saved_sigint_handler)

    def _forward_interrupt(self, signum, frame):
        if self.busy and self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)

    def _start(self):
        self.proc = subprocess.Popen([os.environ.get("KFP", "kfp"), "--machine"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     start_new_session=True, preexec_fn=_die_with_parent)
        hello = json.loads(self.proc.stdout.readline() or "{}")
        self.banner = hello.get("product", "kfp")
        self.notes += hello.get("reports", "")

    def _send(self, line):
        """Writes a request and reads its reply; None when kfp has ended."""
        try:
            self.proc.stdin.write(line.encode())
            self.proc.stdin.flush()
        except BrokenPipeError:
            return None
        reply = self.proc.stdout.readline()
        return json.loads(reply) if reply else None

    def request(self, op, **fields):
        """Sends one request and returns kfp's reply. A kfp that ended after
        exit is started again and gets the request; one that ended otherwise
        (a stack overflow, a signal) is started again, and the request fails
        with KfpEnded."""
        self.next_id += 1
        line = json.dumps(dict(id=self.next_id, op=op, **fields)) + "\n"
        self.busy = True
        try:
            reply = self._send(line)
            if reply is None:
                status = self.proc.wait()
                why = " (Stack overflow)" if status == 255 else ""
                ended = f"kfp ended with status {status}{why}; a new kfp was started\n"
                self._start()
                if status != 0:
                    raise KfpEnded(ended)
                self.notes += ended
                reply = self._send(line)
                if reply is None:
                    raise KfpEnded(f"kfp ended with status {self.proc.wait()}\n")
            return reply
        finally:
            self.busy = False

    def _stream(self, name, text):
        if text and not self.silent:
            self.send_response(self.iopub_socket, "stream", {"name": name, "text": text})

    def _notes(self):
        """What kfp said at its start, and that it was started again."""
        self._stream("stderr", self.notes)
        self.notes = ""

    def do_execute(self, code, silent, store_history=True, user_expressions=None,
                   allow_stdin=False):
        self.silent = silent
        reply = {"status": "ok", "results": "", "messages": "", "reports": "", "traces": ""}
        try:
            if code.strip():
                reply = self.request("run", text=code)
            self._notes()
            self._stream("stdout", reply["messages"])
            if reply["status"] == "ok":
                self._stream("stderr", reply["traces"])
            if reply["results"].strip() and not silent:
                self.send_response(self.iopub_socket, "execute_result", {
                    "execution_count": self.execution_count,
                    "data": {"text/plain": reply["results"].rstrip("\n")}, "metadata": {}})
        except KfpEnded as ended:
            self._notes()
            reply = {"status": "failed", "results": "", "reports": str(ended), "traces": ""}
        if store_history and not silent:
            self.cells.append((self.execution_count, code, reply["results"].rstrip("\n") or None))
        if reply["status"] == "ok":
            return {"status": "ok", "execution_count": self.execution_count,
                    "payload": [], "user_expressions": {}}
        interrupted = reply["status"] == "interrupted"
        lines = (reply["reports"] + reply["traces"]).splitlines()
        error = {"ename": "Interrupted" if interrupted else "kfp",
                 "evalue": "interrupted" if interrupted else (lines[0] if lines else ""),
                 "traceback": lines or ["interrupted"]}
        if not silent:
            self.send_response(self.iopub_socket, "error", error)
        return {"status": "error", "execution_count": self.execution_count, **error}

    def ask(self, op, **fields):
        """A request outside a cell: None when kfp ended on the way (the
        next cell says so)."""
        try:
            return self.request(op, **fields)
        except KfpEnded as ended:
            self.notes += str(ended)
            return None

    def do_complete(self, code, cursor_pos):
        data = code.encode()
        cursor = len(code[:cursor_pos].encode())
        reply = self.ask("complete", text=code, cursor=cursor) or {
            "matches": [], "start": cursor, "end": cursor}

        def chars(n):
            return len(data[:n].decode(errors="ignore"))
        return {"status": "ok", "matches": reply["matches"], "cursor_start": chars(reply["start"]),
                "cursor_end": chars(reply["end"]), "metadata": {}}

    def do_inspect(self, code, cursor_pos, detail_level=0, omit_sections=()):
        name = ""
        for m in NAME.finditer(code):
            if m.start() <= cursor_pos <= m.end():
                name = m.group(0)
        if not name and cursor_pos < len(code) and not code[cursor_pos].isspace():
            name = code[cursor_pos]
        found = False
        text = ""
        reply = self.ask("help", name=name) if name else None
        if reply is not None:
            found = reply["status"] == "ok" and bool(reply["results"])
            text = reply["results"] if found else ""
        return {"status": "ok", "found": found, "data": {"text/plain": text} if found else {},
                "metadata": {}}

    def do_is_complete(self, code):
        state = (self.ask("is_complete", text=code) or {"state": "unknown"})["state"]
        return {"status": state, "indent": ""} if state == "incomplete" else {"status": state}

    # The kernel keeps its cells in memory: a session is the kernel's life,
    # numbered 1 (0 and -1 name it too).
    SESSION = 1

    def do_history(self, hist_access_type, output, raw, session=None, start=None, stop=None,
                   n=None, pattern=None, unique=False):
        cells = self.cells
        if hist_access_type == "range":
            cells = [c for c in cells if session in (None, 0, -1, self.SESSION)
                     and (start or 0) <= c[0] and (stop is None or c[0] < stop)]
        elif hist_access_type == "search":
            cells = [c for c in cells if fnmatch.fnmatch(c[1], pattern or "*")]
            if unique:
                last = {c[1]: c for c in cells}
                cells = [c for c in cells if last[c[1]] is c]
        if n is not None and hist_access_type in ("tail", "search"):
            cells = cells[-n:] if n > 0 else []
        entry = (lambda c: (self.SESSION, c[0], (c[1], c[2]))) if output else (
            lambda c: (self.SESSION, c[0], c[1]))
        return {"status": "ok", "history": [entry(c) for c in cells]}

    def do_shutdown(self, restart):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return {"status": "ok", "restart": restart}
