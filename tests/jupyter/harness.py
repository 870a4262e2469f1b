"""The scene of the notebook tests: a copy of the shipped tree as KFPROOT, the
kernel installed by `kfp --install-kernel` into a scratch Jupyter data
directory, and the working directory in a module of the copy (the demo
module, or a fresh module user with the demo module's imports, as make run
makes it).

Set up with scene(KFP) before the first kernel starts; the kfp under test is
the first argument of each test program.
"""
import atexit
import os
import shutil
import subprocess
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def scene(kfp, module="demo"):
    """Returns the root of the copy; the process now runs in the module."""
    work = os.path.realpath(tempfile.mkdtemp(prefix="kfp-jupyter-"))
    atexit.register(shutil.rmtree, work, True)
    root = os.path.join(work, "fp")
    shutil.copytree(os.path.join(REPO, "fp"), root)
    if module == "user":
        shutil.rmtree(os.path.join(root, module), ignore_errors=True)
        os.makedirs(os.path.join(root, module))
        shutil.copy(os.path.join(root, "demo", "%IMPORT"), os.path.join(root, module))
    for var in ("EDITOR", "KFPDIR", "KFPMEM"):
        os.environ.pop(var, None)
    os.environ["KFPROOT"] = root
    os.environ["JUPYTER_DATA_DIR"] = os.path.join(work, "jupyter")
    os.environ["JUPYTER_PATH"] = os.path.join(work, "jupyter")
    os.environ["JUPYTER_RUNTIME_DIR"] = os.path.join(work, "runtime")
    os.environ["IPYTHONDIR"] = os.path.join(work, "ipython")
    os.environ["PYDEVD_DISABLE_FILE_VALIDATION"] = "1"
    subprocess.run([kfp, "--install-kernel"], check=True, stdout=subprocess.DEVNULL)
    os.chdir(os.path.join(root, module))
    return root
