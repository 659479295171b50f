"""Installing into a host tree, with tools/install.sh and with cmake --install:
a path that is no host tree is refused and nothing is created; and the
drop-in bundle, whose archive is the same wherever and whenever it is packed."""

import hashlib
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
from pathlib import Path

from support import BUILD, REPO, SAMPLE_HOST, full_report, module_in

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


BUNDLE = REPO / "tools" / "bundle.sh"
# every machine's multiarch triplet, as tools/machines.sh gives them
MACHINES = ("aarch64-linux-gnu", "arm-linux-gnueabihf", "i386-linux-gnu", "powerpc64le-linux-gnu",
            "riscv64-linux-gnu", "s390x-linux-gnu", "x86_64-linux-gnu")
MODULE_NAMES = [f"vendrik.cpython-{v}-{triplet}.so"
                for v in ("313", "314", "315") for triplet in MACHINES] + [
                    "vendrik.cpython-312-x86_64-linux-gnu.so"]


class Bundle(unittest.TestCase):
    """tools/bundle.sh packing module files (stand-ins: their bytes are all
    that the packing sees)."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="vendrik-bundle-")
        self.addCleanup(tmp.cleanup)
        self.where = Path(tmp.name)

    def modules_in(self, directory, mode, mtime):
        directory.mkdir(parents=True)
        files = []
        for name in MODULE_NAMES:
            path = directory / name
            path.write_bytes(f"module {name}\n".encode() * 50)
            path.chmod(mode)
            os.utime(path, (mtime, mtime))
            files.append(path)
        return files

    def pack(self, out, modules, umask=0o022):
        old = os.umask(umask)
        try:
            return subprocess.run([str(BUNDLE), "--out", str(out), "--modules", *map(str, modules)],
                                  capture_output=True, text=True)
        finally:
            os.umask(old)

    def test_same_modules_packed_apart_give_the_same_archive(self):
        # other directories, file modes, times, umask and order of the arguments
        first = self.modules_in(self.where / "one", 0o755, 1_000_000_000)
        second = self.modules_in(self.where / "another" / "place", 0o600, 1_700_000_000)
        a, b = self.where / "a.tar.gz", self.where / "elsewhere" / "b.tar.gz"
        for out, modules, umask in ((a, first, 0o022), (b, second[::-1], 0o077)):
            done = self.pack(out, modules, umask)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stdout, f"{out}\n")
        self.assertTrue(a.read_bytes() == b.read_bytes(), "two packings differ")
        with tarfile.open(a) as archive:
            members = archive.getmembers()
            self.assertEqual([m.name for m in members],
                             ["SHA256SUMS", "scripts/vendrik"]
                             + [f"scripts/{n}" for n in sorted(MODULE_NAMES)])
            self.assertEqual({(m.uid, m.gid, m.uname, m.gname) for m in members},
                             {(0, 0, "", "")})
            # the commit's time, not the packing's
            commit = subprocess.run(["git", "-C", str(REPO), "log", "-1", "--format=%ct"],
                                    capture_output=True, text=True).stdout.strip()
            self.assertEqual({m.mtime for m in members}, {int(commit or 0)})
            modes = {m.name: m.mode for m in members}
            self.assertEqual(modes.pop("SHA256SUMS"), 0o644)
            self.assertEqual(modes.pop("scripts/vendrik"), 0o644)
            self.assertEqual(set(modes.values()), {0o755})
        self.assertEqual(a.read_bytes()[4:8], b"\0\0\0\0")  # gzip keeps no time

    def test_unpacked_into_a_host_it_checks_out_and_loads(self):
        modules = self.modules_in(self.where / "built", 0o755, 1_000_000_000)
        modules[MODULE_NAMES.index(module_in("release").name)] = module_in("release")
        out = self.where / "bundle.tar.gz"
        self.assertEqual(self.pack(out, modules).returncode, 0)
        host = self.where / "host"
        shutil.copytree(SAMPLE_HOST, host,
                        ignore=shutil.ignore_patterns("__pycache__", "vendrik*.so", "vendrik"))
        subprocess.run(["tar", "-xzf", str(out), "-C", str(host)], check=True)
        checked = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=host,
                                 capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertEqual(checked.stdout.count(": OK\n"), 23)  # the script and 22 modules
        for name in ["vendrik", *MODULE_NAMES]:
            expected = (REPO / "scripts" / name if name == "vendrik" else
                        next(m for m in modules if m.name == name)).read_bytes()
            self.assertEqual((host / "scripts" / name).read_bytes(), expected)
            self.assertIn(f"{hashlib.sha256(expected).hexdigest()}  scripts/{name}\n",
                          (host / "SHA256SUMS").read_text())
        ran = subprocess.run([os.environ.get("VENDRIK_PYTHON", sys.executable), "-c",
                              "import scripts.vendrik"], cwd=host, capture_output=True, text=True)
        self.assertEqual((ran.returncode, ran.stderr), (0, ""))
        self.assertEqual(ran.stdout, "\n".join(full_report()) + "\n")

    def test_refuses_what_is_no_module_file(self):
        good = self.modules_in(self.where / "built", 0o755, 1_000_000_000)
        odd = []
        # no module name at all, a machine the bundle is not for, a name that only starts as one
        for name in ("vendrik.so", "vendrik.cpython-314-sparc64-linux-gnu.so",
                     "vendrik.cpython-314-x86_64-linux-gnu.so.bak"):
            odd.append(self.where / name)
            odd[-1].write_bytes(b"x")
        cases = [([*good, path], "is not named as a module file") for path in odd]
        for modules, why in (*cases, ([*good, good[0]], "given twice")):
            with self.subTest(why=why, last=modules[-1].name):
                out = self.where / "refused.tar.gz"
                done = self.pack(out, modules)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(why, done.stderr)
                self.assertFalse(out.exists())


if __name__ == "__main__":
    unittest.main()
