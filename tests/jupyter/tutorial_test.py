"""docs/tutorial.ipynb against docs/tutorial.md: tutorial_test.py KFP.

The notebook must be the one docs/notebook.py makes from the tutorial, with
a code cell for each command of the tutorial's transcripts and for each file
it has the reader write. Run from the top by nbclient on the kfp kernel in a
fresh module user, as the tutorial's session runs, every code cell must show
what the tutorial's transcript shows for its command, and a definition's
cell nothing. What differs between the prompt and a notebook is undone
first: blank lines are left out, a command that failed as it ran shows no
"?" result, a missing definition's report names the file that was looked
for (as batch mode does), and an input error shows the command above the
caret, which at the prompt stands after the prompt.
Runs under /usr/bin/python3 (Debian's jupyter packages)."""
import os
import subprocess
import sys
import unittest

import nbformat
from nbclient import NotebookClient

import harness

sys.path.insert(0, os.path.join(harness.REPO, "docs"))
sys.path.insert(0, os.path.join(harness.REPO, "tests", "docs"))
import notebook  # noqa: E402
import transcripts  # noqa: E402

PROMPT_LEN = len(notebook.PROMPT)
TUTORIAL = os.path.join(harness.REPO, "docs", "tutorial.md")


def shown(outputs):
    """A cell's outputs as kfp's lines, in their order."""
    text = ""
    for output in outputs:
        if output.output_type == "stream":
            text += output.text
        elif output.output_type == "execute_result":
            text += output.data["text/plain"] + "\n"
        elif output.output_type == "error":
            text += "\n".join(output.traceback) + "\n"
    return text.split("\n")


def as_at_prompt(command, lines, failed):
    """The notebook's lines as the prompt shows them."""
    lines = [line for line in lines if line.strip()]
    lines = [line for k, line in enumerate(lines) if not (
        k and line.startswith("no file ") and lines[k - 1].endswith(": no source definition"))]
    if lines[:2] == ["Input error", command] and len(lines) > 2:
        return [lines[0], " " * PROMPT_LEN + lines[2]] + lines[3:]
    return lines + (["?"] if failed else [])


def steps(text):
    """How many cells the tutorial's session needs, counted apart from
    notebook.py: one for each prompt of a transcript and for each file."""
    count = 0
    for _, info, body in transcripts.markdown_blocks(text):
        if info[:1] == ["kfp"]:
            count += sum(line.startswith(notebook.PROMPT) for line in body)
        elif info[:1] == ["fp"]:
            count += 1
    return count


class TutorialNotebook(unittest.TestCase):
    def test_made_from_the_tutorial(self):
        done = subprocess.run([sys.executable, os.path.join(harness.REPO, "docs", "notebook.py"),
                               "--check"], stdout=subprocess.PIPE, text=True)
        self.assertEqual(done.returncode, 0, done.stdout)

    def test_outputs_match_the_transcripts(self):
        with open(TUTORIAL) as f:
            text = f.read()
        expected = notebook.transcripts(text)
        nb = nbformat.read(os.path.join(harness.REPO, "docs", "tutorial.ipynb"), as_version=4)
        cells = [cell for cell in nb.cells if cell.cell_type == "code"]
        self.assertGreaterEqual(len(cells), steps(text), "a step of the tutorial has no cell")
        self.assertEqual([cell.source for cell in cells], [command for command, _ in expected])
        NotebookClient(nb, timeout=60, allow_errors=True,
                       resources={"metadata": {"path": os.getcwd()}}).execute()
        for cell, (command, transcript) in zip(cells, expected):
            failed = any(output.output_type == "error" for output in cell.outputs)
            with self.subTest(command=command):
                self.assertEqual(as_at_prompt(command, shown(cell.outputs), failed),
                                 [line for line in transcript if line.strip()])


if __name__ == "__main__":
    harness.scene(sys.argv.pop(1), "user")
    unittest.main(verbosity=2)
