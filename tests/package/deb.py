#!/usr/bin/env python3
"""Builds the Debian package of a build tree, unpacks it into a scratch root
and runs the unpacked kfp on the unpacked library: deb.py CPACK CMAKE BUILD_DIR.

Checks that the package is named kfp_VERSION_ARCH.deb with the version the
banner shows, that it holds exactly what "cmake --install" installs (below
/usr), that it depends on the package of every shared library the binary
loads, and that the unpacked kfp runs a library definition in the unpacked
demo module.
Exit status: 0 on success, 1 otherwise, 77 (skipped) without dpkg-deb.
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

SESSION = "show <1,2,3> : reverse\nshow <5,3,9,1> : qsort\n"
RESULTS = ["<3,2,1>", "<1,3,5,9>"]


def output(args, **kwargs):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          **kwargs)
    if done.returncode != 0:
        sys.exit(f"{' '.join(args)} failed:\n{done.stdout}")
    return done.stdout


def files(top):
    """The files below top, as paths relative to it."""
    return {os.path.relpath(os.path.join(d, f), top) for d, _, names in os.walk(top) for f in names}


def package_of(library):
    """The package that holds a library file, also where /lib and /usr/lib
    are one directory but the package lists the other."""
    for path in {library, os.path.realpath(library), re.sub(r"^/usr/", "/", library),
                 "/usr" + library}:
        done = subprocess.run(["dpkg", "-S", path], capture_output=True, text=True)
        if done.returncode == 0:
            return done.stdout.split(":")[0]
    return None


def depends_names(field):
    return {re.match(r"\s*([^\s(]+)", alt).group(1) for part in field.split(",")
            for alt in part.split("|") if alt.strip()}


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: deb.py CPACK CMAKE BUILD_DIR")
    cpack, cmake, build = sys.argv[1:]
    if shutil.which("dpkg-deb") is None:
        print("dpkg-deb not found: skipped")
        return 77
    faults = []
    with tempfile.TemporaryDirectory(prefix="kfp-deb-") as scratch:
        output([cpack, "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"),
                "-B", os.path.join(scratch, "out")])
        debs = glob.glob(os.path.join(scratch, "out", "*.deb"))
        if len(debs) != 1:
            sys.exit(f"expected one package, found {debs}")
        deb = debs[0]
        root = os.path.join(scratch, "root")
        output(["dpkg-deb", "-x", deb, root])
        kfp = os.path.join(root, "usr", "bin", "kfp")
        fp = os.path.join(root, "usr", "share", "kfp", "fp")

        prefix = os.path.join(scratch, "prefix")
        output([cmake, "--install", build, "--prefix", prefix])
        for path in sorted(files(prefix) ^ files(os.path.join(root, "usr"))):
            faults.append(f"only in {'the install' if path in files(prefix) else 'the package'}: "
                          + path)

        done = subprocess.run([kfp], cwd=os.path.join(fp, "demo"), input=SESSION, text=True,
                              capture_output=True, env=dict(os.environ, KFPROOT=fp))
        banner = re.search(r"Kestrin FP (\S+):", done.stdout)
        version = banner.group(1) if banner else "?"
        if done.returncode != 0 or done.stderr or not all(
                f"kfp> {r}\n" in done.stdout for r in RESULTS):
            faults.append(f"the unpacked kfp ran: status {done.returncode}\n"
                          f"{done.stdout}\n{done.stderr}")

        arch = output(["dpkg", "--print-architecture"]).strip()
        if os.path.basename(deb) != f"kfp_{version}_{arch}.deb":
            faults.append(f"{os.path.basename(deb)}: not kfp_{version}_{arch}.deb")
        fields = dict(line.split(": ", 1) for line in output(
            ["dpkg-deb", "-f", deb, "Package", "Version", "Architecture", "Depends"]).splitlines())
        for name, value in (("Package", "kfp"), ("Version", version), ("Architecture", arch)):
            if fields.get(name) != value:
                faults.append(f"control field {name}: {fields.get(name)!r}, expected {value!r}")
        depends = depends_names(fields.get("Depends", ""))
        # The libraries kfp itself names; theirs come with their own packages.
        needed = set(re.findall(r"\(NEEDED\).*\[(.+)\]", output(["readelf", "-d", kfp])))
        for line in output(["ldd", kfp]).splitlines():
            library = re.search(r"^\s*(\S+) => (/\S+)", line)
            if library is None or library.group(1) not in needed:
                continue
            owner = package_of(library.group(2))
            if owner not in depends:
                faults.append(f"{library.group(2)} ({owner}) not in Depends {sorted(depends)}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
