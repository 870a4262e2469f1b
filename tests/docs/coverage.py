#!/usr/bin/env python3
"""Checks that docs/reference.md documents everything the sources register,
and that the library is documented and tested: coverage.py REPOSITORY.

Read from the sources: the primitive tables and the modules they are
registered into, the rows of the form table, the shell's command table and
the texts of every message (the literal passed to a reporter or printed to a
stream). Each primitive needs a table row "| `name` |" in the section of its
module ("### `/sys`" ...), each command a heading "### `word", each form its
keyword and node name in the forms section, and each message every literal
piece of its text (the parts between conversions like %s) in the messages
section. Each definition file of a library module fp/lib/M must start with a
comment, be named in the reference's row of `/lib/M` and be applied in the
case tests/e2e/cases/lib/M.case.
Exit status: 0 when all are documented, 1 otherwise.
"""
import glob
import os
import re
import sys

MODULES = {"SysModule": "/sys", "ArithModule": "/math/arith", "LogicModule": "/math/logic"}
REPORTERS = r"(?:FunError|FormError|DefError|InputError|InternalError|ErrPrintf|ReportPrintf|printf|fprintf|fputs)"
STRING = r'"((?:[^"\\]|\\.)*)"'


def sources(src):
    text = {}
    for path in sorted(glob.glob(os.path.join(src, "**", "*.cpp"), recursive=True)):
        with open(path) as f:
            text[path] = f.read()
    return text


def table_rows(text, declaration):
    """The first string of each row of the tables declared with DECLARATION."""
    rows = {}
    for m in re.finditer(declaration + r"\s+(\w+)\[\w*\]\s*=\s*\{(.*?)\n\};", text, re.S):
        rows[m.group(1)] = re.findall(r"\{\s*" + STRING, m.group(2))
    return rows


def primitives(src_text):
    everything = "\n".join(src_text.values())
    tables = table_rows(everything, r"const PrimEntry")
    found = []
    for m in re.finditer(r"RegisterTable\((\w+),[^;]*?,\s*(\w+)\);", everything):
        table, module = m.group(1), m.group(2)
        found += [(MODULES[module], name) for name in tables[table]]
    return found


def forms(src_text):
    everything = "\n".join(src_text.values())
    m = re.search(r"FormEntry FormTable\[\w*\]\s*=\s*\{(.*?)\n\};", everything, re.S)
    return re.findall(r"\{\s*" + STRING + r",\s*" + STRING, m.group(1))


def commands(src_text):
    everything = "\n".join(src_text.values())
    words = [w for rows in table_rows(everything, r"static const Command").values() for w in rows]
    return words + re.findall(r"MatchKeyword\(&ConsoleSource,\s*" + STRING, everything)


def messages(src_text):
    """Message texts: literals given to a reporter (fputs and fprintf only to
    stderr), and literals assigned to a variable named message."""
    found = set()
    for text in src_text.values():
        for m in re.finditer(r"\b" + REPORTERS + r"\(([^;]*?)\);", text, re.S):
            call = m.group(0)
            if call.startswith(("fputs", "fprintf")) and "stderr" not in call:
                continue
            literal = re.search(STRING, m.group(1))
            if literal:
                found.add(literal.group(1))
        found.update(re.findall(r"\bmessage\s*=\s*" + STRING, text))
        found.update(re.findall(r"snprintf\(message,[^,]*,\s*" + STRING, text))
    return sorted(found)


def pieces(message):
    """The literal parts of a message: split at conversions and escapes,
    keeping the parts that hold a letter."""
    parts = re.split(r"%[-+ #0-9.*]*(?:hh|h|ll|l|z)?[a-zA-Z]|\\n|\\t", message)
    return [p.strip() for p in parts if re.search(r"[A-Za-z]", p)]


def section(reference, heading):
    """The text from a heading line to the next heading of the same or a higher level."""
    m = re.search(r"^(#+) " + re.escape(heading) + r".*$", reference, re.M)
    if not m:
        return ""
    level = len(m.group(1))
    rest = reference[m.end():]
    end = re.search(r"^#{1,%d} " % level, rest, re.M)
    return rest[:end.start()] if end else rest


def library(repo, reference):
    """The faults of the library: definitions without a comment, a row in the
    reference or a use in their module's case."""
    faults, count = [], 0
    for module_dir in sorted(glob.glob(os.path.join(repo, "fp", "lib", "*", ""))):
        module = os.path.basename(os.path.dirname(module_dir))
        row = re.search(r"^\| `/lib/" + module + r"` \|(.*)$", reference, re.M)
        case_path = os.path.join(repo, "tests", "e2e", "cases", "lib", module + ".case")
        case = open(case_path).read() if os.path.exists(case_path) else ""
        for path in sorted(glob.glob(os.path.join(module_dir, "*"))):
            name = os.path.basename(path)
            if name == "%IMPORT":
                continue
            count += 1
            with open(path) as f:
                if not f.read().startswith("(*"):
                    faults.append(f"/lib/{module}/{name}: no comment at the start")
            if not row or f"`{name}`" not in row.group(1):
                faults.append(f"/lib/{module}/{name}: not in the reference")
            if not re.search(r"^show .*[ |\[/]" + re.escape(name) + r"\b", case, re.M):
                faults.append(f"/lib/{module}/{name}: not applied in {case_path}")
    return faults, count


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: coverage.py REPOSITORY")
    repo = sys.argv[1]
    src_text = sources(os.path.join(repo, "src"))
    with open(os.path.join(repo, "docs", "reference.md")) as f:
        reference = f.read()
    missing = []
    prims = primitives(src_text)
    for module, name in prims:
        if not re.search(r"^\| `" + re.escape(name) + r"` \|", section(reference, f"`{module}`"), re.M):
            missing.append(f"primitive {module}/{name}")
    form_text = section(reference, "Function expressions")
    for keyword, name in forms(src_text):
        for word in (keyword, name):
            if word and f"`{word}" not in form_text:
                missing.append(f"form {name}: {word}")
    cmds = commands(src_text)
    for word in cmds:
        if not re.search(r"^### `" + re.escape(word) + r"\b", reference, re.M):
            missing.append(f"command {word}")
    message_text = section(reference, "Messages")
    msgs = messages(src_text)
    for message in msgs:
        for piece in pieces(message):
            if piece not in message_text:
                missing.append(f"message {message!r}: {piece!r}")
    for line in missing:
        print("not in the reference:", line)
    faults, defs = library(repo, reference)
    for line in faults:
        print(line)
    print(f"{len(prims)} primitives, {len(cmds)} commands, {len(msgs)} messages, "
          f"{defs} library definitions checked")
    counts_ok = len(prims) > 0 and len(cmds) > 0 and len(msgs) > 0 and defs > 0
    return 1 if missing or faults or not counts_ok else 0


if __name__ == "__main__":
    sys.exit(main())
