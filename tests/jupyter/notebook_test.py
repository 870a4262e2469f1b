"""A notebook run by nbclient on the kfp kernel: notebook_test.py KFP.

The cells define a function over three lines, use it, make a syntax error,
loop until nbclient interrupts the cell after 1 s, go on in the next cell and
time a command. Runs under /usr/bin/python3 (Debian's jupyter packages)."""
import os
import re
import sys
import unittest

import nbformat
from nbclient import NotebookClient

import harness

CELLS = [
    "DEF sq AS\n  [id,\n   id] | *;",
    "show 7 : sq",
    "show <1,2> : EACH id ]",
    "show 1 : WHILE #t DO id END",
    "show 3 : sq",
    "timer on\nshow 4 : iota\ntimer off",
]
ENDLESS = 3


def text(output):
    """What an output shows, as kfp printed it."""
    if output.output_type == "stream":
        return output.text
    if output.output_type == "execute_result":
        return output.data["text/plain"] + "\n"
    return "\n".join(output.traceback) + "\n"


class NotebookTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        nb = nbformat.v4.new_notebook()
        nb.cells = [nbformat.v4.new_code_cell(source) for source in CELLS]
        client = NotebookClient(
            nb, kernel_name="kfp", timeout=60, allow_errors=True, interrupt_on_timeout=True,
            timeout_func=lambda cell: 1 if cell.source == CELLS[ENDLESS] else 60,
            resources={"metadata": {"path": os.getcwd()}})
        client.execute()
        cls.outputs = [cell.outputs for cell in nb.cells]

    def kinds(self, k):
        return [(o.output_type, getattr(o, "name", None)) for o in self.outputs[k]]

    def test_definition_over_lines_is_used(self):
        self.assertEqual(self.outputs[0], [])
        self.assertEqual(self.kinds(1), [("execute_result", None)])
        self.assertEqual(text(self.outputs[1][0]), "49\n")

    def test_syntax_error_shows_the_caret(self):
        self.assertEqual(self.kinds(2), [("error", None)])
        lines = text(self.outputs[2][0]).split("\n")
        self.assertEqual(lines[:2], ["Input error", CELLS[2]])
        self.assertEqual(lines[2].index("^"), CELLS[2].index("]"))

    def test_interrupt_then_next_cell_runs(self):
        self.assertEqual(self.kinds(ENDLESS), [("error", None)])
        self.assertEqual(self.outputs[ENDLESS][0].ename, "Interrupted")
        self.assertEqual(text(self.outputs[ENDLESS + 1][0]), "9\n")

    def test_timed_command(self):
        self.assertEqual(self.kinds(5), [("stream", "stderr"),
                                         ("execute_result", None)])
        self.assertEqual(text(self.outputs[5][1]), "<1,2,3,4>\n")
        self.assertRegex(text(self.outputs[5][0]),
                         r"^time: \d+\.\d{3} s, [\d,]+ applications?, [\d,]+ list cells? at most\n$")


if __name__ == "__main__":
    harness.scene(sys.argv.pop(1))
    unittest.main(verbosity=2)
