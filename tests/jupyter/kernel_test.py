"""jupyter_kernel_test against the kfp kernel: kernel_test.py KFP.

Runs under /usr/bin/python3 (Debian's jupyter packages)."""
import sys
import unittest

import jupyter_kernel_test

import harness


# kfp prints nothing that a page, a display or a cleared output would show,
# so test_pager, test_display_data and test_clear_output have no sample.
class KfpKernelTests(jupyter_kernel_test.KernelTests):
    kernel_name = "kfp"
    language_name = "kfp"
    file_extension = ".fp"

    code_hello_world = "show 0 : @\"hello, world\" | #0"
    # Trace lines and the timer's line go to the error stream.
    code_stderr = "trace on len\nshow <> : len\ntrace off len"
    code_execute_result = [
        {"code": "show <1,2,3> : reverse", "result": "<3,2,1>"},
        {"code": "show <<1,2,3>,<6,5,4>> : ip", "result": "28"},
    ]
    code_generate_error = "show <1,x> : EACH add1 END"
    completion_samples = [
        {"text": "show <1,2> : /sys/reve", "matches": {"/sys/reverse"}},
        {"text": "sh", "matches": {"show"}},
    ]
    complete_code_samples = ["show 1 : id", "(* a note *)\nshow 1 : id", "DEF f AS id;"]
    incomplete_code_samples = ["DEF f AS [id,\n  id]", "show 1 : id (* still open"]
    invalid_code_samples = ["shw 1 : id", "show 1 : id\nfrobnicate"]
    code_inspect_sample = "reverse"
    supported_history_operations = ("tail", "range", "search")
    code_history_pattern = "show <<1,2,3>*"

    def run_cell(self, code):
        """The reply's content and the outputs of one cell."""
        outputs = []
        reply = self.kc.execute_interactive(code, timeout=30, output_hook=outputs.append)
        return reply["content"], [(m["msg_type"], m["content"]) for m in outputs
                                  if m["msg_type"] in ("stream", "execute_result", "error")]

    def test_kfp_started_again(self):
        # After exit the next cell runs on a new kfp, and says so.
        self.assertEqual(self.run_cell("exit")[0]["status"], "ok")
        reply, outputs = self.run_cell("show 1 : id")
        self.assertEqual(reply["status"], "ok")
        self.assertEqual([kind for kind, _ in outputs], ["stream", "execute_result"])
        self.assertIn("a new kfp was started", outputs[0][1]["text"])
        # A stack overflow ends kfp: the cell fails, the next one runs.
        self.run_cell("DEF down AS [id, sub1 | down];")
        reply, outputs = self.run_cell("show 1 : down")
        self.assertEqual(reply["status"], "error")
        self.assertIn("Stack overflow", outputs[-1][1]["evalue"])
        self.assertEqual(self.run_cell("show 2 : id")[1][-1][1]["data"]["text/plain"], "2")

    def test_restart(self):
        self.run_cell("trace on len")
        self.km.restart_kernel()
        self.kc.wait_for_ready(timeout=30)
        # No trace lines: the new kfp has its own settings.
        reply, outputs = self.run_cell("show <1> : len")
        self.assertEqual([(kind, content.get("data")) for kind, content in outputs],
                         [("execute_result", {"text/plain": "1"})])


if __name__ == "__main__":
    harness.scene(sys.argv.pop(1))
    unittest.main(verbosity=2)
