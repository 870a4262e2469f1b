#!/usr/bin/env python3
"""Drives `kfp --lsp` over standard input and output: protocol.py KFP REPO.

The name tree is a copy of the repository's fp/ with two modules of its own;
what the server says is compared with what kfp itself says about the same
files (the loader's report, help's text, the results of show)."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from client import Client, make_tree, path_of, uri  # noqa: E402

FIXTURES = {
    "mine/%IMPORT": "FROM /sys IMPORT id, distl, tl;\nFROM /math/arith IMPORT *;\n"
                    "FROM /lib/seq IMPORT qsort;\n",
    "mine/sq": "(* the square *)\nDEF sq AS [id, id] | *;\n",
    "mine/quad": "DEF quad AS sq | sq;\n",
    "mine/sorted": "DEF sorted AS qsort | distl;\n",
    # The error stands at line 3, column 8: the path that "]" cannot start.
    "mine/bad": "(* a definition with an error *)\nDEF bad AS\n  EACH ]\n",
    "other/%IMPORT": "FROM /mine IMPORT sq;\n",
    "other/twice": "DEF twice AS [sq, /mine/sq | /mine/sq];\n",
}


FIXED_BAD = "(* fixed *)\nDEF bad AS\n  EACH sq END;\n"


class Session:
    def __init__(self, kfp, root):
        self.kfp, self.root = kfp, root
        env = dict(os.environ, KFPROOT=root)
        self.client = Client(kfp, env=env)
        self.capabilities = self.client.initialize(uri(root))["capabilities"]

    def path(self, name):
        return os.path.join(self.root, name)

    def write(self, name, text):
        with open(self.path(name), "w") as f:
            f.write(text)

    def open(self, name, text=None):
        """Opens the document (a new text is saved first); its diagnostics."""
        if text is None:
            with open(self.path(name)) as f:
                text = f.read()
        self.write(name, text)
        self.client.open(self.path(name), text)
        return self.client.diagnostics(uri(self.path(name)))

    def change(self, name, text, version):
        self.write(name, text)
        self.client.change(self.path(name), text, version)
        return self.client.diagnostics(uri(self.path(name)))

    def loader_report(self, module, name):
        """The line, column (from 0) and message of the loader's report."""
        report = self.batch(module, f"show 1 : {name}\n")
        line = int(re.search(r"on line (\d+):", report).group(1))
        lines = report.splitlines()
        caret = next(k for k, text in enumerate(lines) if text.strip() == "^")
        return line - 1, lines[caret].index("^"), lines[caret + 1]

    def at(self, name, line, character):
        return {"textDocument": {"uri": uri(self.path(name))},
                "position": {"line": line, "character": character}}

    def batch(self, module, commands, root=None):
        """kfp's own answer to the commands, run in the module."""
        run = subprocess.run([self.kfp, "--batch"], input=commands, capture_output=True, text=True,
                             cwd=os.path.join(root or self.root, module), timeout=60,
                             env=dict(os.environ, KFPROOT=root or self.root))
        return run.stdout + run.stderr


def position_of(text, needle, nth=0):
    """The protocol position of the nth occurrence of needle (ASCII text)."""
    at = -1
    for _ in range(nth + 1):
        at = text.index(needle, at + 1)
    line = text.count("\n", 0, at)
    return line, at - (text.rfind("\n", 0, at) + 1)


def check_capabilities(s):
    for name in ("hoverProvider", "completionProvider", "definitionProvider",
                 "referencesProvider", "documentSymbolProvider", "renameProvider",
                 "documentFormattingProvider"):
        assert s.capabilities.get(name), name


def check_error_and_fix(s):
    line, column, message = s.loader_report("mine", "bad")
    diagnostics = s.open("mine/bad")
    assert len(diagnostics) == 1, diagnostics
    d = diagnostics[0]
    start = d["range"]["start"]
    assert (start["line"], start["character"]) == (2, 7), d
    assert (start["line"], start["character"], d["message"]) == (line, column, message), d
    assert d["severity"] == 1, d
    # The loader drops the CR of CR LF lines; the columns stay the same.
    crlf = s.change("mine/bad", FIXTURES["mine/bad"].replace("\n", "\r\n"), 2)
    assert [x["range"] for x in crlf] == [d["range"]], crlf
    assert s.change("mine/bad", FIXED_BAD, 3) == []
    # Saved with its text, the broken file has its error again; closed, none.
    s.client.notify("textDocument/didSave", {"textDocument": {"uri": uri(s.path("mine/bad"))},
                                             "text": FIXTURES["mine/bad"]})
    assert [x["range"] for x in s.client.diagnostics(uri(s.path("mine/bad")))] == [d["range"]]
    s.client.notify("textDocument/didClose", {"textDocument": {"uri": uri(s.path("mine/bad"))}})
    assert s.client.diagnostics(uri(s.path("mine/bad"))) == []
    assert s.open("mine/bad", FIXED_BAD) == []


def check_missing_names(s):
    text = "DEF lost AS nosuch | sq | /lib/seq/nothere;\n"
    diagnostics = s.open("mine/lost", text)
    found = sorted((d["range"]["start"]["character"], d["range"]["end"]["character"],
                    d["severity"]) for d in diagnostics)
    want = []
    for name in ("nosuch", "/lib/seq/nothere"):
        column = text.index(name)
        want.append((column, column + len(name), 2))
    assert found == sorted(want), diagnostics
    assert any("/mine/nosuch" in d["message"] for d in diagnostics), diagnostics
    # A path through another module's import entry is no definition when
    # applied; kfp says so, and so does the warning.
    text = "DEF via AS /other/sq | /other/twice;\n"
    diagnostics = s.open("mine/via", text)
    report = s.batch("mine", "show 2 : via\n")
    assert "not a definition" in report, report
    assert [(d["range"]["start"]["character"], d["severity"]) for d in diagnostics] == \
        [(text.index("/other/sq"), 2)], diagnostics
    assert "not a definition: /other/sq is an import entry" in diagnostics[0]["message"]
    imports = "FROM /nomodule IMPORT x;\nFROM /lib/seq IMPORT qsort, nodef;\n"
    diagnostics = s.open("mine/%IMPORT", imports)
    spans = sorted((d["range"]["start"]["line"], d["range"]["start"]["character"], d["severity"])
                   for d in diagnostics)
    assert spans == [(0, 5, 1), (1, 28, 1)], diagnostics
    assert s.change("mine/%IMPORT", FIXTURES["mine/%IMPORT"], 2) == []


def hover_text(s, name, needle):
    with open(s.path(name)) as f:
        line, character = position_of(f.read(), needle)
    result = s.client.request("textDocument/hover", s.at(name, line, character + 1))
    assert result is not None, (name, needle)
    return result["contents"]["value"]


def check_hover(s):
    s.open("mine/sorted")
    s.open("other/twice")
    for name, needle, path in (("mine/sorted", "distl", "/sys/distl"),
                               ("mine/sorted", "qsort", "/lib/seq/qsort"),
                               ("other/twice", "sq,", "/mine/sq")):
        want = s.batch("", f"help {path}\n")
        assert hover_text(s, name, needle) == want, (needle, want)
    assert hover_text(s, "mine/bad", "EACH") == s.batch("", "help EACH\n")


def check_completion(s):
    text = "DEF comp AS /math/"
    s.open("mine/comp", text)
    items = s.client.request("textDocument/completion", s.at("mine/comp", 0, len(text)))
    assert sorted(i["label"] for i in items) == ["arith/", "logic/"], items
    assert {i["textEdit"]["newText"] for i in items} == {"/math/arith/", "/math/logic/"}, items
    text = "DEF comp AS /math/arith/ad"
    s.change("mine/comp", text, 2)
    items = s.client.request("textDocument/completion", s.at("mine/comp", 0, len(text)))
    assert [i["label"] for i in items] == ["add1"], items
    # A bare word: the module's files, its imports and the form keywords.
    text = "DEF comp AS q"
    s.change("mine/comp", text, 3)
    items = s.client.request("textDocument/completion", s.at("mine/comp", 0, len(text)))
    assert sorted(i["label"] for i in items) == ["qsort", "quad"], items
    # In an import clause: the names of the clause's module.
    text = "FROM /sys IMPORT id;\nFROM /lib/seq IMPORT len, q"
    s.change("mine/%IMPORT", text, 3)
    items = s.client.request("textDocument/completion", s.at("mine/%IMPORT", 1, len("FROM /lib/seq IMPORT len, q")))
    assert [(i["label"], i["textEdit"]["newText"]) for i in items] == [("qsort", "qsort")], items
    assert s.change("mine/%IMPORT", FIXTURES["mine/%IMPORT"], 4) == []


def check_definition(s):
    with open(s.path("mine/sorted")) as f:
        line, character = position_of(f.read(), "qsort")
    result = s.client.request("textDocument/definition", s.at("mine/sorted", line, character))
    assert os.path.samefile(path_of(result["uri"]), s.path("lib/seq/qsort")), result
    with open(s.path("other/twice")) as f:
        line, character = position_of(f.read(), "sq")
    result = s.client.request("textDocument/definition", s.at("other/twice", line, character))
    assert os.path.samefile(path_of(result["uri"]), s.path("mine/sq")), result
    result = s.client.request("textDocument/definition", s.at("mine/via", 0, 18))
    assert os.path.samefile(path_of(result["uri"]), s.path("mine/sq")), result
    # From the name of an import clause.
    s.open("mine/%IMPORT")
    line, character = position_of(FIXTURES["mine/%IMPORT"], "qsort")
    result = s.client.request("textDocument/definition", s.at("mine/%IMPORT", line, character))
    assert os.path.samefile(path_of(result["uri"]), s.path("lib/seq/qsort")), result


def check_references_and_symbols(s):
    s.open("mine/quad")
    with open(s.path("mine/quad")) as f:
        line, character = position_of(f.read(), "sq")
    params = dict(s.at("mine/quad", line, character), context={"includeDeclaration": False})
    refs = s.client.request("textDocument/references", params)
    files = sorted(os.path.relpath(path_of(r["uri"]), os.path.realpath(s.root)) for r in refs)
    assert files == ["mine/bad", "mine/lost", "mine/quad", "mine/quad", "mine/via", "other/%IMPORT",
                     "other/twice", "other/twice", "other/twice"], files
    symbols = s.client.request("textDocument/documentSymbol",
                               {"textDocument": {"uri": uri(s.path("mine/sq"))}})
    assert symbols == [], symbols  # not open: the server knows no text
    s.open("mine/sq")
    symbols = s.client.request("textDocument/documentSymbol",
                               {"textDocument": {"uri": uri(s.path("mine/sq"))}})
    assert [(x["name"], x["selectionRange"]["start"]["line"]) for x in symbols] == [("sq", 1)]
    s.open("other/%IMPORT")
    symbols = s.client.request("textDocument/documentSymbol",
                               {"textDocument": {"uri": uri(s.path("other/%IMPORT"))}})
    assert [(x["name"], x["detail"]) for x in symbols] == [("sq", "from /mine")], symbols


def apply_edit(root, edit):
    """Applies a workspace edit to the files, as a client would."""
    for change in edit["documentChanges"]:
        if change.get("kind") == "rename":
            os.rename(path_of(change["oldUri"]), path_of(change["newUri"]))
            continue
        file = path_of(change["textDocument"]["uri"])
        with open(file) as f:
            lines = f.read().split("\n")
        for e in sorted(change["edits"], key=lambda e: (e["range"]["start"]["line"],
                                                        e["range"]["start"]["character"]),
                        reverse=True):
            a, b = e["range"]["start"], e["range"]["end"]
            assert a["line"] == b["line"], e
            line = lines[a["line"]]
            lines[a["line"]] = line[:a["character"]] + e["newText"] + line[b["character"]:]
        with open(file, "w") as f:
            f.write("\n".join(lines))


def check_rename(s):
    commands = "show 3 : quad\nshow <1,2> : bad\nshow 2 : /other/twice\n"
    before = s.batch("mine", commands)
    assert "-:" not in before, before  # no reports: every command worked
    copy = tempfile.mkdtemp(prefix="kfp-lsp-rename-")
    try:
        with open(s.path("mine/sq")) as f:
            line, character = position_of(f.read(), "sq AS")
        edit = s.client.request("textDocument/rename",
                                dict(s.at("mine/sq", line, character), newName="square"))
        shutil.copytree(s.root, copy, dirs_exist_ok=True, symlinks=True)
        for change in edit["documentChanges"]:
            for key in ("uri", "oldUri", "newUri"):
                where = change.get("textDocument", change).get(key)
                if where:
                    moved = uri(os.path.join(copy, os.path.relpath(path_of(where),
                                                                   os.path.realpath(s.root))))
                    change.get("textDocument", change)[key] = moved
        apply_edit(copy, edit)
        assert not os.path.exists(os.path.join(copy, "mine/sq"))
        with open(os.path.join(copy, "mine/square")) as f:
            assert "DEF square AS" in f.read()
        assert s.batch("mine", commands, root=copy) == before, before
        error = s.client.response(s.client.request_id(
            "textDocument/rename", dict(s.at("mine/sq", line, character), newName="quad")))
        assert "error" in error, error  # the file quad is there already
    finally:
        shutil.rmtree(copy)


def check_formatting(s):
    messy = "(* keeps this *)\nDEF messy AS\nIF null\n   THEN id\n      ELSE [1,\n2 | sq]\n END ;\n"
    s.open("mine/messy", messy)
    params = {"textDocument": {"uri": uri(s.path("mine/messy"))},
              "options": {"tabSize": 2, "insertSpaces": True}}
    edits = s.client.request("textDocument/formatting", params)
    assert len(edits) == 1, edits
    formatted = edits[0]["newText"]
    assert formatted != messy and "(* keeps this *)" in formatted
    assert formatted.count("\n") == messy.count("\n"), formatted
    s.change("mine/messy", formatted, 2)
    assert s.client.request("textDocument/formatting", params) == []
    cli = subprocess.run([s.kfp, "--format", s.path("mine/messy")], capture_output=True,
                         text=True, timeout=60)
    assert cli.returncode == 0 and cli.stdout == formatted, cli


def check_bad_messages(s):
    s.client.send_raw(b"{this is no json")
    answer = s.client.read()
    assert answer["id"] is None and answer["error"]["code"] == -32700, answer
    rid = s.client.request_id("kfp/nothing", {})
    answer = s.client.response(rid)
    assert answer["error"]["code"] == -32601, answer
    check_hover_alive = s.client.request("textDocument/hover", s.at("mine/sorted", 0, 17))
    assert check_hover_alive is not None


def check_big_file(s):
    # One megabyte of construction, and an error on its last line.
    line = "  " + "id, " * 24 + "\n"
    text = "DEF big AS [\n" + line * ((1 << 20) // len(line) + 1) + "  id] ]\n"
    diagnostics = s.open("mine/big", text)
    assert len(diagnostics) == 1, diagnostics
    start = diagnostics[0]["range"]["start"]
    assert start["line"] == text.count("\n") - 1, diagnostics
    assert (start["line"], start["character"], diagnostics[0]["message"]) == \
        s.loader_report("mine", "big"), diagnostics


def check_roots(s):
    """KFPROOT when it is set, else the workspace folder: the drive path in a
    warning says which root the server took."""
    text = "DEF lost AS nosuch;\n"
    for env_root, workspace in ((s.root, s.path("mine")), (None, s.root)):
        env = {k: v for k, v in os.environ.items() if k != "KFPROOT"}
        if env_root:
            env["KFPROOT"] = env_root
        client = Client(s.kfp, env=env, cwd=s.path("lib"))
        client.initialize(uri(workspace))
        client.open(s.path("mine/lost"), text)
        messages = [d["message"] for d in client.diagnostics(uri(s.path("mine/lost")))]
        assert messages == ["nosuch not defined: no file /mine/nosuch"], (env_root, messages)
        assert client.close() == 0


CHECKS = [check_capabilities, check_error_and_fix, check_missing_names, check_hover,
          check_completion, check_definition, check_references_and_symbols, check_rename,
          check_formatting, check_bad_messages, check_big_file, check_roots]


def main():
    kfp, repo = os.path.abspath(sys.argv[1]), sys.argv[2]
    root = make_tree(repo, FIXTURES, "kfp-lsp-")
    try:
        s = Session(kfp, root)
        failed = 0
        for check in CHECKS:
            try:
                check(s)
                print("ok  ", check.__name__)
            except Exception:  # noqa: BLE001 (every check reports on its own)
                failed += 1
                print("FAIL", check.__name__)
                traceback.print_exc()
        status = s.client.close()
        if status != 0:
            failed += 1
            print("FAIL exit status", status)
        errors = s.client.error_text()
        if errors:
            failed += 1
            print("FAIL the server wrote to its error stream:\n" + errors)
        return 1 if failed else 0
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    sys.exit(main())
