#!/usr/bin/env python3
"""Makes the fuzzing seed corpora from the end-to-end cases.

seeds.py CASE_DIR OUT_DIR writes OUT_DIR/<target>/<sha1> files:
  command_fuzz  each case's standard input, once with the normal budget
                (first byte 0) and once with the stores starved (first byte 1);
  object_fuzz   the objects of the case's show lines, one a line;
  parse_fuzz    the function expressions of the show lines (first byte 0),
                the definition files (1) and the import files (2) of the case.
OUT_DIR is made anew; then it touches OUT_DIR/made.
"""
import hashlib
import os
import pathlib
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import run_case  # noqa: E402


def write(out, target, data):
    folder = out / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / hashlib.sha1(data).hexdigest()).write_bytes(data)


def seeds(case_text):
    """Yields (target, bytes) pairs for one case."""
    objects, expressions = [], []
    for kind, fixed, _, body in run_case.parse(case_text):
        data = run_case.encode(body)
        if kind == "stdin":
            yield "command_fuzz", b"\x00" + data
            yield "command_fuzz", b"\x01" + data
            for line in body.splitlines():
                words = line.strip()
                if words.startswith("show") and ":" in words:
                    obj, expr = words[4:].split(":", 1)
                    objects.append(obj.strip())
                    expressions.append(expr.strip())
        elif kind == "file":
            parser = b"\x02" if fixed[0].endswith("%IMPORT") else b"\x01"
            yield "parse_fuzz", parser + data
    if objects:
        yield "object_fuzz", run_case.encode("\n".join(objects) + "\n")
    for expr in expressions:
        yield "parse_fuzz", b"\x00" + run_case.encode(expr)


def main():
    cases, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    shutil.rmtree(out, ignore_errors=True)  # no seed of a case since changed
    for path in sorted(cases.rglob("*.case")):
        for target, data in seeds(run_case.decode(path.read_bytes())):
            write(out, target, data)
    (out / "made").touch()


if __name__ == "__main__":
    main()
