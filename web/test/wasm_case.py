#!/usr/bin/env python3
"""Runs one end-to-end case against the WebAssembly build under node:
wasm_case.py NODE_WRAPPER CASEFILE. The wrapper starts node on the build.

The case runs as run_case.py runs it, with two differences: the product
line names the system as the WebAssembly build's uname does, and a case that
needs an external program or a signal is skipped (exit status 77), since
neither exists there.
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
import run_case  # noqa: E402

SKIP = 77
NATIVE_LINE, WASM_LINE = "Kestrin FP 0.5: (Linux)", "Kestrin FP 0.5: (Emscripten)"


def needs_host(sections):
    """The reason the case cannot run without programs or signals, or None."""
    for kind, _, _, body in sections:
        if kind == "signal":
            return "sends a signal"
        if kind == "file" and any(line.startswith("trap ") for line in body.split("\n")):
            return "sets what a signal does"
        if kind == "file" and "kfp --new" in body:
            return "makes a workspace, which links the host's shipped tree"
        if kind == "args" and {"--machine", "--install-kernel"} & set(body.split("\n")):
            return "needs the JSON interfaces, which that build lacks"
        if kind == "env" and any(line.split("=")[0] in ("EDITOR", "KFPDIR")
                                 for line in body.split("\n")):
            return "starts a program"
        if kind == "stdin" and any(line.split()[:1] in (["ed"], ["dir"])
                                   or line.startswith("y") for line in body.split("\n")):
            return "starts a program"
    return None


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: wasm_case.py NODE_WRAPPER CASEFILE")
    with open(sys.argv[2], "rb") as f:
        sections = run_case.parse(run_case.decode(f.read()))
    reason = needs_host(sections)
    if reason:
        print(f"skipped: the case {reason}")
        return SKIP
    with open(sys.argv[2], "rb") as f:
        text = run_case.decode(f.read())
    # run_case reads the case itself; it gets a copy with this build's
    # product line.
    with tempfile.NamedTemporaryFile("wb", suffix=".case", delete=False) as copy:
        copy.write(run_case.encode(text.replace(NATIVE_LINE, WASM_LINE)))
    try:
        sys.argv = [sys.argv[0], sys.argv[1], copy.name]
        return run_case.main()
    finally:
        os.unlink(copy.name)


if __name__ == "__main__":
    sys.exit(main())
