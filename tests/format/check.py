#!/usr/bin/env python3
"""Runs `kfp --format` on every file of fp/, of the end-to-end fixtures and
of samples/ (texts that are hard to format: strings left open at the end of
a line, comments over lines, CR LF, long lines): check.py KFP REPO.

Formatting a formatted file must change nothing, and a formatted
definition must mean what it meant: kfp reads both with `show <path> : def`,
which gives the definition as data, and the answers must be the same (for a
file with a syntax error, the same message)."""
import concurrent.futures
import glob
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import run_case  # noqa: E402

WORKERS = 4


def kfp_format(kfp, path):
    run = subprocess.run([kfp, "--format", path], capture_output=True, timeout=60)
    assert run.returncode == 0 and run.stderr == b"", (path, run.stderr)
    return run.stdout


def definition_as_data(kfp, root, names):
    path = ",".join('"%s"' % name for name in names)
    run = subprocess.run([kfp, "--batch"], input=f"show <{path}> : /sys/def\n".encode(),
                         capture_output=True, cwd=root, timeout=60,
                         env=dict(os.environ, KFPROOT=root))
    if run.returncode == 0:
        return run.stdout
    # A syntax error's report shows the line and the caret, which move with
    # the indentation (and with a newline at the end of the file); its
    # message, under the caret, does not.
    lines = run.stderr.splitlines()
    caret = [k for k, line in enumerate(lines) if line.strip() == b"^"]
    return lines[caret[0] + 1:caret[0] + 2] if caret else lines


def is_definition(data):
    return data.lstrip().startswith(b"DEF") or data.lstrip().startswith(b"(*")


def check_tree(kfp, root, label):
    """The failures of the files below root, as lines."""
    failures = []
    formatted_root = root + ".formatted"
    shutil.copytree(root, formatted_root, symlinks=True)
    files = []
    for dirpath, _, names in os.walk(root):
        for name in names:
            path = os.path.join(dirpath, name)
            if os.path.isfile(path) and not os.path.islink(path):
                files.append(os.path.relpath(path, root))
    for rel in sorted(files):
        with open(os.path.join(root, rel), "rb") as f:
            original = f.read()
        once = kfp_format(kfp, os.path.join(root, rel))
        target = os.path.join(formatted_root, rel)
        with open(target, "wb") as f:
            f.write(once)
        twice = kfp_format(kfp, target)
        if twice != once:
            failures.append(f"{label}/{rel}: a second run changed the text")
        names = rel.split(os.sep)
        if not is_definition(original) or any('"' in n for n in names) or len(original) > 1 << 16:
            continue
        before = definition_as_data(kfp, root, names)
        after = definition_as_data(kfp, formatted_root, names)
        if before != after:
            failures.append(f"{label}/{rel}: the formatted file means something else:\n"
                            f"  before {before!r}\n  after  {after!r}")
    return failures, len(files)


def check_case(kfp, case_file, scratch):
    label = os.path.relpath(case_file, os.path.join(HERE, "..", "e2e", "cases"))
    root = os.path.join(scratch, label.replace(os.sep, "_"))
    os.makedirs(root)
    with open(case_file, encoding="utf-8", errors="surrogateescape") as f:
        sections = run_case.parse(f.read())
    # Only the fixtures: a case's named pipes and outputs are no files.
    run_case.prepare([s for s in sections if s[0] in ("file", "dir", "tree")], root)
    return check_tree(kfp, root, label)


def main():
    kfp, repo = os.path.abspath(sys.argv[1]), sys.argv[2]
    scratch = tempfile.mkdtemp(prefix="kfp-format-")
    try:
        shutil.copytree(os.path.join(repo, "fp"), os.path.join(scratch, "fp"))
        shutil.copytree(os.path.join(HERE, "samples"), os.path.join(scratch, "samples"))
        cases = sorted(glob.glob(os.path.join(repo, "tests", "e2e", "cases", "**", "*.case"),
                                 recursive=True))
        with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
            results = [pool.submit(check_tree, kfp, os.path.join(scratch, name), name)
                   for name in ("fp", "samples")]
            results += [pool.submit(check_case, kfp, case, scratch) for case in cases]
            failures, files = [], 0
            for r in results:
                f, n = r.result()
                failures += f
                files += n
        for line in failures:
            print(line)
        print(f"{files} files, {len(failures)} failed")
        return 1 if failures else 0
    finally:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    sys.exit(main())
