"""A run forked from the server shows what the same run in a fresh
interpreter shows; a crash or a hang is that run's alone."""

import tempfile
import unittest

import forkserver
from support import run_code

# (name, interpreter options, code)
RUNS = [
    ("traceback of -c code", (), "def f():\n    1/0\nprint('before')\nf()\n"),
    ("syntax error", (), "print('x'\n"),
    ("exit code", (), "import sys\nprint('out')\nsys.exit(3)\n"),
    ("exit message", (), "import sys\nsys.exit('bye')\n"),
    ("interrupt", (), "print('x')\nraise KeyboardInterrupt\n"),
    ("exit request returning", (), "import sys\nsys.exit = lambda code: None\nraise ValueError(1)\n"),
    ("at exit and a thread", (),
     "import atexit, threading, time\natexit.register(print, 'at exit')\n"
     "threading.Thread(target=lambda: (time.sleep(0.05), print('thread'))).start()\n"),
    ("stdout closed", (), "import sys\nprint('lost')\nsys.stdout.close()\n"),
    ("unclosed file in dev mode", ("-X", "dev"), "f = open(__import__('os').devnull)\ndel f\n"),
    ("warnings as errors", ("-W", "error"), "import warnings\nwarnings.warn('w')\n"),
    # the registry shows each location's warning once, as a fresh interpreter's does
    ("warnings at stack level 2, once a line", (),
     "import warnings\ndef f(): warnings.warn('w', stacklevel=2)\nfor _ in range(2):\n    f()\nf()\n"),
    ("default encoding warned", ("-X", "warn_default_encoding"),
     "open(__import__('os').devnull).close()\n"),
    ("optimised", ("-OO",), "print(__debug__, __doc__, __import__('sys').flags.optimize)\n"),
    ("what a run starts with", (),
     "import os, sys\nprint(sys.argv, sys.path[0], os.getcwd() == os.environ['HERE'])\n"
     "print(sorted(k for k in vars() if k != '__builtins__'), __name__, __spec__)\n"
     "print([m for m in ('scripts', 'agents', 'py_compile', 'socket', 'select') if m in sys.modules])\n"
     "print(os.environ['ONLY_HERE'], sys.stdout.encoding, sys.stdout.line_buffering)\n"),
]


class ForkedLikeFresh(unittest.TestCase):
    maxDiff = None

    def test_runs_show_what_a_fresh_interpreter_shows(self):
        with tempfile.TemporaryDirectory() as here:
            env = {"HERE": here, "ONLY_HERE": "1"}
            for name, options, code in RUNS:
                with self.subTest(run=name):
                    forked = run_code(code, here, env, args=options)
                    fresh = run_code(code, here, env, args=options, fresh=True)
                    self.assertEqual((forked.status, forked.stdout, forked.stderr),
                                     (fresh.status, fresh.stdout, fresh.stderr))

    def test_environment_of_one_run_does_not_reach_the_next(self):
        with tempfile.TemporaryDirectory() as here:
            probe = ("import os\nprint(os.environ.get('ONLY_FIRST'), os.environ.get('LEFT'))\n"
                     "os.environ['LEFT'] = '1'\n")
            first = run_code(probe, here, {"ONLY_FIRST": "yes"})
            second = run_code(probe, here)
            self.assertEqual((first.stdout, second.stdout), ("yes None\n", "None None\n"))

    def test_a_crash_is_the_runs_own(self):
        with tempfile.TemporaryDirectory() as here:
            crashed = run_code("import os, sys\nprint('so far', flush=True)\nos.abort()\n", here)
            self.assertEqual((crashed.status, crashed.stdout), (-6, "so far\n"))
            self.assertEqual(run_code("print('next')", here).stdout, "next\n")

    def test_a_hang_is_killed_with_its_output_kept(self):
        with tempfile.TemporaryDirectory() as here:
            with self.assertRaises(forkserver.Timeout) as caught:
                run_code("import time\nprint('so far', flush=True)\ntime.sleep(60)\n", here,
                         timeout=1)
            self.assertIn("stdout:\nso far\n", str(caught.exception))
            self.assertEqual(run_code("print('next')", here).stdout, "next\n")


if __name__ == "__main__":
    unittest.main()
