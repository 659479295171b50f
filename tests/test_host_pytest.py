"""A host's own pytest run that imports the suite: warnings raised during the
suite's statements are reported at those statements, as under the script."""

import os
import shutil
import unittest

from support import SCRIPT, Host, run_code

PYTEST = os.environ.get("VENDRIK_PYTEST_PATH", "")

# A classifier that warns as deprecation helpers do, at its caller
DEPRECATED_CLASSIFIER = """
import warnings as _warnings
_original_classify = MainAgent._classify_llm_error
def _classify_with_warning(text):
    _warnings.warn("_classify_llm_error is deprecated", DeprecationWarning, stacklevel=2)
    return _original_classify(text)
MainAgent._classify_llm_error = staticmethod(_classify_with_warning)
"""

HOST_TEST = """
import pytest

def test_the_suite_passes():
    with pytest.raises(SystemExit) as ended:
        import scripts.vendrik
    assert ended.value.code == 0
"""

# the lines of section A's classifier calls
CALL_LINES = [66, 70, 74, 77, 81, 83, 86, 89, 92, 95, 98]


@unittest.skipUnless(PYTEST and os.path.isdir(PYTEST), "no pytest (tools/provision-python.sh --pytest)")
class HostPytest(unittest.TestCase):
    def test_warnings_summary_names_the_statements(self):
        host = Host()
        self.addCleanup(host.close)
        shutil.copy(SCRIPT, host.path("scripts/vendrik"))  # the statements under their lines
        host.append("agents/main_agent.py", DEPRECATED_CLASSIFIER)
        host.write("test_host.py", HOST_TEST)
        result = run_code("import sys, pytest\n"
                          "sys.exit(pytest.main(['-q', '-p', 'no:cacheprovider', 'test_host.py']))\n",
                          host.root, env={"PYTHONPATH": PYTEST}, fresh=True)
        self.assertEqual(result.status, 0, result)
        summary = [line for line in result.stdout.split("\n") if "DeprecationWarning" in line]
        self.assertEqual(summary, [f"  scripts/vendrik:{line}: DeprecationWarning: "
                                   "_classify_llm_error is deprecated" for line in CALL_LINES])
        self.assertIn("    r = C(err_ph)\n", result.stdout)
        self.assertIn("1 passed, 11 warnings", result.stdout)


if __name__ == "__main__":
    unittest.main()
