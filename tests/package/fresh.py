#!/usr/bin/env python3
"""Runs the README's `make run` on a copy of the source tree as a machine
with only the compiler, CMake and make would: fresh.py SOURCE_DIR KFP.

pkg-config is given an empty search path, so libedit is not found: the
build must still succeed, CMake must say how to get line editing, and the
interpreter it starts must print what KFP (the tree's own build) prints for
the same session. make run starts in the module fp/user, which it makes;
installed from that tree, the shipped tree must hold the library and the
demo module but not fp/user. A configure without pkg-config at all must
succeed too.
Exit status: 0 on success, 1 otherwise, 77 (skipped) without make.
"""
import os
import shutil
import subprocess
import sys
import tempfile

# What `make run` needs of the checkout: the build, the sources and the
# shipped tree (the install rules name the documents and editor files).
NEEDED = ["CMakeLists.txt", "Makefile", "LICENSE", "README.md", "src", "fp", "docs", "editors"]
SESSION = "show <1,2,3> : reverse\nshow <5,3,9,1> : qsort\nshow 5 : nosuch\n"
HINT = "libedit-dev"


def copy_tree(source, dest):
    for name in NEEDED:
        path = os.path.join(source, name)
        if os.path.isdir(path):
            # A checkout's own fp/user is the reader's: make run makes it anew.
            shutil.copytree(path, os.path.join(dest, name),
                            ignore=shutil.ignore_patterns("build", "user"))
        else:
            shutil.copy2(path, dest)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: fresh.py SOURCE_DIR KFP")
    source, kfp = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if shutil.which("make") is None:
        print("make not found: skipped")
        return 77
    faults = []
    with tempfile.TemporaryDirectory(prefix="kfp-fresh-") as top:
        tree = os.path.join(top, "kfp")
        os.mkdir(tree)
        copy_tree(source, tree)
        empty = os.path.join(top, "no-pkgconfig-files")
        os.mkdir(empty)
        env = dict(os.environ, PKG_CONFIG_LIBDIR=empty, PKG_CONFIG_PATH="")
        run = subprocess.run(["make", "run", "JOBS=2"], cwd=tree, env=env, input=SESSION,
                             capture_output=True, text=True, timeout=900)
        if run.returncode != 0:
            faults.append(f"make run failed ({run.returncode}):\n{run.stderr[-3000:]}")
        if HINT not in run.stderr:
            faults.append(f"CMake did not name {HINT}:\n{run.stderr[-3000:]}")
        demo = os.path.join(source, "fp", "demo")
        want = subprocess.run([kfp], cwd=demo, input=SESSION, capture_output=True, text=True,
                              env=dict(os.environ, KFPROOT=os.path.join(source, "fp")), timeout=60)
        # make's own lines come first; the session is the end of its output.
        if not run.stdout.endswith(want.stdout):
            faults.append(f"the session differs:\n--- want\n{want.stdout}--- got\n{run.stdout}")
        if not os.path.isfile(os.path.join(tree, "fp", "user", "%IMPORT")):
            faults.append("make run made no start module fp/user")
        prefix = os.path.join(top, "prefix")
        subprocess.run(["cmake", "--install", os.path.join(tree, "build", "release"), "--prefix",
                        prefix], capture_output=True, timeout=300)
        shipped = os.path.join(prefix, "share", "kfp", "fp")
        modules = sorted(os.listdir(shipped)) if os.path.isdir(shipped) else []
        if "user" in modules or "lib" not in modules or "demo" not in modules:
            faults.append(f"installed modules: {modules}")
        bare = subprocess.run(["cmake", "-S", tree, "-B", os.path.join(top, "bare"), "-DKFP_TESTS=OFF",
                               "-DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON"],
                              capture_output=True, text=True, timeout=300)
        if bare.returncode != 0 or HINT not in bare.stderr:
            faults.append(f"configure without pkg-config:\n{bare.stdout[-2000:]}{bare.stderr[-2000:]}")
    for f in faults:
        print(f)
    print("fresh build: " + ("failed" if faults else "ok"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
