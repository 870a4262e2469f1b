#!/usr/bin/env python3
"""Serves the built site: serve.py [--plain] [--log] DIR [PORT]. Port 0
picks a free port; the first line printed is the address, and with --log
each answer follows on a line of its own: METHOD PATH STATUS. Every answer carries the
cross-origin isolation headers, so that the page may share memory with its
worker, unless --plain leaves them out (as many static hosts do). A file is
sent as its brotli or gzip copy (NAME.br, NAME.gz) when the browser takes
that encoding; a name with a content hash in it is cached for a year, the
others are checked again at each load, and a file not changed since the
browser's copy is answered "not modified"."""
import email.utils
import functools
import http.server
import os
import re
import sys

HASHED = re.compile(r"\.[0-9a-f]{10}\.[^/]*$")
ENCODINGS = (("br", ".br"), ("gzip", ".gz"))


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".wasm": "application/wasm", ".js": "text/javascript",
                      ".svg": "image/svg+xml", ".json": "application/json"}

    isolated = True
    logged = False

    def end_headers(self):
        if self.isolated:
            self.send_header("Cross-Origin-Opener-Policy", "same-origin")
            self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        if HASHED.search(self.path.split("?")[0]):
            self.send_header("Cache-Control", "public, max-age=31536000, immutable")
        else:
            self.send_header("Cache-Control", "no-cache")
        super().end_headers()

    def send_head(self):
        path = self.translate_path(self.path)
        if os.path.isdir(path) and self.path.split("?")[0].endswith("/"):
            path = os.path.join(path, "index.html")
        accepted = [e.split(";")[0].strip() for e in self.headers.get("Accept-Encoding", "").split(",")]
        if os.path.isfile(path):
            for encoding, suffix in ENCODINGS:
                if encoding in accepted and os.path.isfile(path + suffix):
                    f = open(path + suffix, "rb")
                    stat = os.fstat(f.fileno())
                    if self.unchanged_since(stat.st_mtime):
                        f.close()
                        self.send_response(304)
                        self.send_header("Vary", "Accept-Encoding")
                        self.end_headers()
                        return None
                    self.send_response(200)
                    self.send_header("Content-Type", self.guess_type(path))
                    self.send_header("Content-Encoding", encoding)
                    self.send_header("Content-Length", str(stat.st_size))
                    self.send_header("Last-Modified", self.date_time_string(int(stat.st_mtime)))
                    self.send_header("Vary", "Accept-Encoding")
                    self.end_headers()
                    return f
        return super().send_head()

    # The plain files get the same answer from the base class; a browser
    # checks a worker's script again at each reload, even under a name
    # cached for a year.
    def unchanged_since(self, mtime):
        since = self.headers.get("If-Modified-Since")
        if not since or "If-None-Match" in self.headers:
            return False
        try:
            return int(mtime) <= email.utils.parsedate_to_datetime(since).timestamp()
        except (TypeError, ValueError):
            return False

    def log_request(self, code="-", size="-"):
        if self.logged:
            print(f"{self.command} {self.path} {int(code)}", flush=True)

    def log_message(self, *args):
        pass


def main():
    args = sys.argv[1:]
    while args[:1] in (["--plain"], ["--log"]):
        if args[0] == "--plain":
            Handler.isolated = False
        else:
            Handler.logged = True
        args = args[1:]
    root = args[0]
    port = int(args[1]) if len(args) > 1 else 8000
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", port), functools.partial(Handler, directory=root))
    print(f"http://127.0.0.1:{server.server_address[1]}/", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
