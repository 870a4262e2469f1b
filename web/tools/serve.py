#!/usr/bin/env python3
"""Serves the built site: serve.py [--plain] DIR [PORT]. Port 0 picks a
free port; the first line printed is the address. Every answer carries the
cross-origin isolation headers, so that the page may share memory with its
worker, unless --plain leaves them out (as many static hosts do)."""
import functools
import http.server
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".wasm": "application/wasm", ".js": "text/javascript"}

    isolated = True

    def end_headers(self):
        if self.isolated:
            self.send_header("Cross-Origin-Opener-Policy", "same-origin")
            self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        self.send_header("Cache-Control", "no-cache")
        super().end_headers()

    def log_message(self, *args):
        pass


def main():
    args = sys.argv[1:]
    if args[:1] == ["--plain"]:
        Handler.isolated = False
        args = args[1:]
    root = args[0]
    port = int(args[1]) if len(args) > 1 else 8000
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", port), functools.partial(Handler, directory=root))
    print(f"http://127.0.0.1:{server.server_address[1]}/", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
