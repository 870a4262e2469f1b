#!/usr/bin/env python3
"""The VS Code extension: vscode.py NPM KFP REPO BUILD_DIR.

VS Code cannot run here, so the extension is built as its users build it
(npm ci, npm run compile, in a copy in the build tree), and its manifest
must declare what the compiled code starts: the settings it reads and their
defaults, which must start a server that answers initialize."""
import json
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from client import Client  # noqa: E402


def main():
    npm, kfp, repo, build = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3], sys.argv[4]
    work = os.path.join(build, "vscode-extension")
    shutil.rmtree(work, ignore_errors=True)
    shutil.copytree(os.path.join(repo, "editors", "vscode"), work,
                    ignore=shutil.ignore_patterns("node_modules", "out"))
    for step in (["ci", "--no-audit", "--no-fund"], ["run", "compile"]):
        run = subprocess.run([npm] + step, cwd=work, capture_output=True, text=True, timeout=600)
        assert run.returncode == 0, f"npm {' '.join(step)}:\n{run.stdout}{run.stderr}"
    with open(os.path.join(work, "package.json")) as f:
        manifest = json.load(f)
    main_file = os.path.join(work, manifest["main"])
    with open(main_file) as f:
        code = f.read()
    assert "onLanguage:kfp" in manifest["activationEvents"], manifest["activationEvents"]
    assert [lang["id"] for lang in manifest["contributes"]["languages"]] == ["kfp"]
    settings = manifest["contributes"]["configuration"]["properties"]
    section = re.search(r"getConfiguration\(['\"]([\w.]+)['\"]\)", code).group(1)
    read = set(re.findall(r"\.get\(['\"](\w+)['\"]", code))
    assert {f"{section}.{name}" for name in read} == set(settings), (section, read, settings)
    assert "vscode-languageclient/node" in code
    command = settings[f"{section}.command"]["default"]
    args = settings[f"{section}.args"]["default"]
    assert command == "kfp", command
    # The declared command, with the kfp of this build.
    client = Client(kfp, command=[kfp] + args, env=dict(os.environ, KFPROOT=os.path.join(repo, "fp")))
    capabilities = client.initialize()["capabilities"]
    assert capabilities.get("hoverProvider"), capabilities
    assert client.close() == 0
    print("the extension compiles, and its declared server answers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
