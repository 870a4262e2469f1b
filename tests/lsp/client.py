"""A small Language Server Protocol client for the tests and the benchmark:
it starts `kfp --lsp`, sends requests and notifications, and reads messages
until the one it waits for arrives."""
import json
import os
import select
import shutil
import subprocess
import tempfile
import urllib.parse

# A read that gets nothing for this long fails the test by name.
WAIT_SECONDS = 60


def uri(path):
    return "file://" + urllib.parse.quote(os.path.realpath(path))


def path_of(file_uri):
    assert file_uri.startswith("file://"), file_uri
    return urllib.parse.unquote(file_uri[len("file://"):])


class Client:
    def __init__(self, kfp, env=None, cwd=None, command=None):
        # The error stream goes to a file, which never fills as a pipe would.
        self.errors = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(command or [kfp, "--lsp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.errors, env=env, cwd=cwd)
        self.buffer = b""
        self.next_id = 1
        self.notifications = []

    def send_raw(self, body):
        self.proc.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.proc.stdin.flush()

    def send(self, message):
        self.send_raw(json.dumps(dict(jsonrpc="2.0", **message)).encode())

    def notify(self, method, params):
        self.send(dict(method=method, params=params))

    def request_id(self, method, params):
        rid = self.next_id
        self.next_id += 1
        self.send(dict(id=rid, method=method, params=params))
        return rid

    def read(self):
        """The next message from the server."""
        while True:
            head, sep, rest = self.buffer.partition(b"\r\n\r\n")
            if sep:
                length = None
                for line in head.split(b"\r\n"):
                    name, _, value = line.partition(b":")
                    if name.strip().lower() == b"content-length":
                        length = int(value)
                assert length is not None, f"a header without a length: {head!r}"
                if len(rest) >= length:
                    self.buffer = rest[length:]
                    return json.loads(rest[:length])
            ready, _, _ = select.select([self.proc.stdout], [], [], WAIT_SECONDS)
            assert ready, "the server sent nothing for %d s" % WAIT_SECONDS
            chunk = os.read(self.proc.stdout.fileno(), 1 << 20)
            assert chunk, "the server closed its output: " + self.error_text()
            self.buffer += chunk

    def response(self, rid):
        while True:
            message = self.read()
            if message.get("id") == rid and "method" not in message:
                return message
            self.notifications.append(message)

    def request(self, method, params):
        """The result of a request; an error response fails."""
        answer = self.response(self.request_id(method, params))
        assert "error" not in answer, f"{method}: {answer['error']}"
        return answer["result"]

    def diagnostics(self, file_uri):
        """The next diagnostics published for the document."""
        for k, message in enumerate(self.notifications):
            if message.get("method") == "textDocument/publishDiagnostics" and \
                    message["params"]["uri"] == file_uri:
                del self.notifications[k]
                return message["params"]["diagnostics"]
        while True:
            message = self.read()
            if message.get("method") == "textDocument/publishDiagnostics" and \
                    message["params"]["uri"] == file_uri:
                return message["params"]["diagnostics"]
            self.notifications.append(message)

    def initialize(self, root_uri=None):
        result = self.request("initialize", {"processId": os.getpid(), "rootUri": root_uri,
                                             "capabilities": {}})
        self.notify("initialized", {})
        return result

    def open(self, path, text, version=1):
        self.notify("textDocument/didOpen", {"textDocument": {
            "uri": uri(path), "languageId": "kfp", "version": version, "text": text}})

    def change(self, path, text, version):
        self.notify("textDocument/didChange", {"textDocument": {"uri": uri(path), "version": version},
                                               "contentChanges": [{"text": text}]})

    def close(self):
        """Shuts the server down; its exit status."""
        self.request("shutdown", None)
        self.notify("exit", None)
        self.proc.stdin.close()
        status = self.proc.wait(WAIT_SECONDS)
        self.proc.stdout.close()
        return status

    def error_text(self):
        self.errors.seek(0)
        return self.errors.read().decode(errors="replace")


def make_tree(repo, files, prefix):
    """A temporary name tree: a copy of the repository's fp/ and the files."""
    root = tempfile.mkdtemp(prefix=prefix)
    shutil.copytree(os.path.join(repo, "fp"), root, dirs_exist_ok=True)
    for name, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
        with open(os.path.join(root, name), "w") as f:
            f.write(text)
    return root
