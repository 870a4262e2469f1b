#!/usr/bin/env python3
"""The language server on the shipped tree: bench/lsp.py [KFP_BINARY].

Starts `kfp --lsp` with KFPROOT set to fp/, and prints the time from the
start of the process to the first diagnostic (one definition opened), the
time until every file of fp/ has its diagnostics, the time of a references
request over the whole tree, a hover and a 1 MB file's diagnostics, and the
server's resident memory (VmRSS, and its peak VmHWM) along the way.
"""
import os
import pathlib
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "lsp"))
from client import Client, uri  # noqa: E402

REPEATS = 5


def memory(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            name, _, value = line.partition(":")
            if name in ("VmRSS", "VmHWM"):
                fields[name] = value.strip()
    return f"VmRSS {fields['VmRSS']}, VmHWM {fields['VmHWM']}"


def one_run(kfp, root, files, report):
    start = time.monotonic()
    client = Client(kfp, env=dict(os.environ, KFPROOT=str(root)))
    client.initialize(uri(root))
    first = root / "lib" / "seq" / "qsort"
    client.open(first, first.read_text())
    client.diagnostics(uri(first))
    times = {"first diagnostic after start": time.monotonic() - start}
    report("after the first file", memory(client.proc.pid))
    t = time.monotonic()
    for path in files:
        client.open(path, path.read_text())
    for path in files:
        client.diagnostics(uri(path))
    times[f"diagnostics of the other {len(files)} files"] = time.monotonic() - t
    report(f"with {len(files) + 1} files open", memory(client.proc.pid))
    t = time.monotonic()
    text = first.read_text()
    client.request("textDocument/references", {
        "textDocument": {"uri": uri(first)},
        "position": {"line": text.count("\n", 0, text.index("DEF")), "character": 5},
        "context": {"includeDeclaration": True}})
    times["references to qsort in the tree"] = time.monotonic() - t
    t = time.monotonic()
    client.request("textDocument/hover", {"textDocument": {"uri": uri(first)},
                                          "position": {"line": 1, "character": 20}})
    times["hover"] = time.monotonic() - t
    big = root / "demo" / "big"
    line = "  " + "id, " * 24 + "\n"
    big_text = "DEF big AS [\n" + line * ((1 << 20) // len(line) + 1) + "  id];\n"
    t = time.monotonic()
    client.open(big, big_text)
    client.diagnostics(uri(big))
    times["diagnostics of a 1 MB definition"] = time.monotonic() - t
    # A request answered is one the server has finished with the file.
    client.request("textDocument/hover", {"textDocument": {"uri": uri(first)},
                                          "position": {"line": 1, "character": 20}})
    report("with the 1 MB file open too", memory(client.proc.pid))
    client.close()
    return times


def main():
    kfp = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else HERE.parent / "build/release/kfp")
    root = (HERE.parent / "fp").resolve()
    files = sorted(p for p in root.rglob("*") if p.is_file() and p != root / "lib/seq/qsort")
    runs = []
    for k in range(REPEATS):
        runs.append(one_run(kfp, root, files,
                            (lambda what, mem: print(f"memory {what}: {mem}")) if k == 0
                            else (lambda what, mem: None)))
    print(f"median of {REPEATS} runs:")
    for name in runs[0]:
        values = sorted(r[name] for r in runs)
        print(f"  {name}: {values[len(values) // 2] * 1000:.1f} ms")


if __name__ == "__main__":
    main()
