"""Installing into a host tree, with tools/install.sh and with cmake --install:
a path that is no host tree is refused and nothing is created."""

import os
import subprocess
import tempfile
import unittest
from pathlib import Path

from support import BUILD, REPO, module_in

INSTALLERS = {
    "tools/install.sh": lambda host: [str(REPO / "tools" / "install.sh"), str(host), str(BUILD)],
    "cmake --install": lambda host: ["cmake", "--install", str(BUILD), "--prefix", str(host)],
}


class Install(unittest.TestCase):
    def setUp(self):
        self.module = module_in("release")
        if self.module is None:
            self.skipTest("the module is not built")
        tmp = tempfile.TemporaryDirectory(prefix="vendrik-install-")
        self.addCleanup(tmp.cleanup)
        self.where = Path(tmp.name)

    def install(self, installer, host):
        return subprocess.run(INSTALLERS[installer](host), capture_output=True, text=True)

    def tree(self):
        return sorted(str(p.relative_to(self.where)) for p in self.where.rglob("*"))

    def test_refuses_what_is_no_host_tree(self):
        (self.where / "empty").mkdir()
        (self.where / "docs").mkdir()
        (self.where / "docs" / "agents").write_text("a file, not a directory\n")
        before = self.tree()
        for installer in INSTALLERS:
            for host, why in (("no/such/host", ""), ("empty", "is not a host tree"),
                              ("docs", "is not a host tree")):
                with self.subTest(installer=installer, host=host):
                    done = self.install(installer, self.where / host)
                    self.assertNotEqual(done.returncode, 0)
                    self.assertIn(str(self.where / host), done.stderr)
                    self.assertIn(why, done.stderr)
                    self.assertEqual(self.tree(), before)

    def test_installs_module_and_script_into_scripts(self):
        # a host with agents/ only, another with package.json only; neither has scripts/ yet
        for installer in INSTALLERS:
            for marker in ("agents", "package.json"):
                with self.subTest(installer=installer, marker=marker):
                    host = self.where / f"{installer.split()[0].replace('/', '_')}-{marker}"
                    host.mkdir()
                    if marker == "agents":
                        (host / "agents").mkdir()
                    else:
                        (host / "package.json").write_text('{"version": "1.53.17"}')
                    done = self.install(installer, host)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    installed = sorted(os.listdir(host / "scripts"))
                    self.assertEqual(installed, sorted([self.module.name, "vendrik"]))
                    self.assertEqual((host / "scripts" / "vendrik").read_bytes(),
                                     (REPO / "scripts" / "vendrik").read_bytes())
                    self.assertEqual((host / "scripts" / self.module.name).read_bytes(),
                                     self.module.read_bytes())


if __name__ == "__main__":
    unittest.main()
