"""jupyter_kernel_test against the kfp kernel: kernel_test.py KFP.

Runs under /usr/bin/python3 (Debian's jupyter packages)."""
import sys
import unittest

import jupyter_kernel_test

import harness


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


if __name__ == "__main__":
    harness.scene(sys.argv.pop(1))
    unittest.main(verbosity=2)
