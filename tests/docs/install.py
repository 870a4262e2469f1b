#!/usr/bin/env python3
"""Installs a build tree into a temporary prefix and runs the installed kfp on
a personal copy of the installed name tree: install.py CMAKE BUILD_DIR.

Checks that the binary, the manual page, the shipped tree and the documents
are where they belong, then runs the transcripts of the installed README and
manual page with the installed binary on the installed tree, and the
installed tutorial in one session in a workspace that the installed kfp
makes with --new, whose lib must be a link to the installed library.
Exit status: 0 on success, 1 otherwise.
"""
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
INSTALLED = ["bin/kfp", "share/man/man1/kfp.1", "share/kfp/fp/demo/%IMPORT",
             "share/kfp/fp/lib/seq/qsort", "share/kfp/fp/lib/backus/mm",
             "share/kfp/editors/vim/syntax/kfp.vim", "share/kfp/editors/emacs/kfp-mode.el",
             "share/kfp/editors/vscode/package.json",
             "share/doc/kfp/README.md", "share/doc/kfp/tutorial.md",
             "share/doc/kfp/reference.md", "share/kfp/jupyter/kfp_kernel/kernel.py"]
KERNELSPEC = "share/jupyter/kernels/kfp/kernel.json"


def kernelspec_fault(prefix):
    """What is wrong with the kernelspecs of the prefix, or None: the one that
    the install wrote and the one that the installed kfp --install-kernel
    writes must both name the installed kfp and package."""
    want = {"KFP": os.path.join(prefix, "bin/kfp"),
            "PYTHONPATH": os.path.join(prefix, "share/kfp/jupyter")}
    again = os.path.join(prefix, "again")
    done = subprocess.run([want["KFP"], "--install-kernel", "--prefix=" + again],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        return done.stdout
    for kernel_file in (os.path.join(prefix, KERNELSPEC), os.path.join(again, KERNELSPEC)):
        with open(kernel_file) as f:
            env = json.load(f)["env"]
        if {k: os.path.realpath(env.get(k, "")) for k in want} != want:
            return f"{kernel_file}: {env}"
    return None


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: install.py CMAKE BUILD_DIR")
    cmake, build = sys.argv[1:]
    with tempfile.TemporaryDirectory(prefix="kfp-install-") as prefix:
        done = subprocess.run([cmake, "--install", build, "--prefix", prefix],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if done.returncode != 0:
            print(done.stdout)
            return 1
        missing = [p for p in INSTALLED if not os.path.isfile(os.path.join(prefix, p))]
        for path in missing:
            print("not installed:", path)
        if missing or not os.access(os.path.join(prefix, "bin/kfp"), os.X_OK):
            return 1
        fault = kernelspec_fault(os.path.realpath(prefix))
        if fault:
            print("kernelspec:", fault)
            return 1
        status = 0
        for doc in ("share/doc/kfp/README.md", "share/man/man1/kfp.1"):
            status |= subprocess.run([sys.executable, os.path.join(HERE, "transcripts.py"),
                                      os.path.join(prefix, "bin/kfp"), os.path.join(prefix, doc),
                                      os.path.join(prefix, "share/kfp/fp")]).returncode
        kfp = os.path.join(prefix, "bin/kfp")
        workspace = os.path.join(prefix, "ws")
        subprocess.run([kfp, "--new", workspace], stdout=subprocess.DEVNULL)
        link = os.path.join(workspace, "lib")
        library = os.path.realpath(os.path.join(prefix, "share/kfp/fp/lib"))
        if not os.path.islink(link) or os.path.realpath(link) != library:
            print(f"kfp --new: {link} is no link to {library}")
            status = 1
        status |= subprocess.run([sys.executable, os.path.join(HERE, "session.py"), kfp,
                                  os.path.join(prefix, "share/doc/kfp/tutorial.md"),
                                  "--new"]).returncode
    return 1 if status else 0


if __name__ == "__main__":
    sys.exit(main())
