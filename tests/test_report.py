"""The whole report on the sample host, the exit status and what a run leaves behind."""

import sys
import unittest

from support import HostCase, full_report


class SampleHostReport(HostCase):
    def test_plain_import_prints_the_full_report_and_exits_0(self):
        result = self.host.run(traced=False)
        self.assertEqual(result.lines, full_report())
        self.assertEqual(result.stderr, "")
        self.assertEqual(result.status, 0)
        self.assertEqual(len(result.lines), 3 + 11 + 4 + 11 + 4 + 8 + 4 + 6 + 4)

    def test_tree_found_from_the_module_file_not_the_working_directory(self):
        outside = self.host.root.parent / "elsewhere"
        outside.mkdir()
        prelude = ("import atexit, os, sys\n"
                   "atexit.register(lambda: sys.stderr.write(f'CWD={os.getcwd()}\\n'"
                   "f'PATH0={sys.path[0]}\\nPATH1={sys.path[1]}\\n'))\n")
        result = self.host.run(prelude, traced=False, cwd=outside,
                               env={"PYTHONPATH": str(self.host.root)})
        self.assertEqual(result.lines, full_report())
        self.assertEqual(result.status, 0)
        root = str(self.host.root)
        self.assertIn(f"CWD={root}\n", result.stderr)
        self.assertIn(f"PATH0={root}\n", result.stderr)
        self.assertNotIn(f"PATH1={root}\n", result.stderr)

    def test_exit_request_is_the_entry_at_line_186(self):
        result = self.host.run()
        self.assertEnds(result, "", [("init scripts.vendrik", 186)], status=0)

    def test_compiled_sources_get_their_byte_code_caches(self):
        self.host.run(traced=False)
        for rel in ["agents/base.py", "core/llm.py", "core/tool_dispatcher.py", "web/api_server.py"]:
            folder = self.host.path(rel).parent / "__pycache__"
            stem = self.host.path(rel).stem
            self.assertTrue(list(folder.glob(f"{stem}.{sys.implementation.cache_tag}*.pyc")), rel)


if __name__ == "__main__":
    unittest.main()
