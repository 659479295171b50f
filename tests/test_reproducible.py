"""The module's file depends on the sources and the toolchain alone: copies of
the sources built in two other directories give the bytes of this tree's
build, and no directory of any of the three is written in them."""

import shutil
import subprocess
import tempfile
import threading
import unittest
from pathlib import Path

from support import BUILD, REPO, cache_value, module_in

# what the build reads: the sources, and the reader of the script's positions
SOURCES = ("CMakeLists.txt", "scripts", "tools/spans.py")


class ReproducibleModule(unittest.TestCase):
    def setUp(self):
        self.built = module_in("release")
        if self.built is None:
            self.skipTest("the module is not built")
        # the same interpreter, compiler and toolchain as this tree's build
        self.settings = [f"-D{name}={cache_value(name)}"
                         for name in ("Python_EXECUTABLE", "CMAKE_CXX_COMPILER",
                                      "CMAKE_C_COMPILER", "CMAKE_TOOLCHAIN_FILE",
                                      "VENDRIK_CROSS_TRIPLET", "VENDRIK_ARCH",
                                      "VENDRIK_TEST_PYTHON")
                         if cache_value(name)]

    def build_copy(self, tmp, results):
        source, build = tmp / "sources", tmp / "build-dir"
        source.mkdir()
        settings = list(self.settings)
        include = cache_value("_Python_INCLUDE_DIR")
        if " " in tmp.name and include and not cache_value("CMAKE_TOOLCHAIN_FILE"):
            # the interpreter's headers found there too: every path of the
            # build may hold a space
            headers = tmp / "headers and more"
            shutil.copytree(Path(include).parent, headers)
            settings.append(f"-DPython_INCLUDE_DIR={headers / Path(include).name}")
        for name in SOURCES:
            if (REPO / name).is_dir():
                shutil.copytree(REPO / name, source / name)
            else:
                (source / name).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy(REPO / name, source / name)
        for command in (["cmake", "-S", source, "-B", build, *settings],
                        ["cmake", "--build", build, "--target", "vendrik"]):
            done = subprocess.run(command, capture_output=True, text=True)
            if done.returncode != 0:
                results[tmp] = done.stdout + done.stderr
                return
        results[tmp] = (build / "release" / self.built.name).read_bytes()

    def test_copies_built_elsewhere_give_the_same_bytes(self):
        # two directories of different names and lengths, built side by side,
        # one with a space and letters beyond ASCII in its path
        dirs = []
        for prefix in ("vendrik-a-", "vendrik second copy é-"):
            tmp = tempfile.TemporaryDirectory(prefix=prefix)
            self.addCleanup(tmp.cleanup)
            dirs.append(Path(tmp.name))
        results = {}
        builders = [threading.Thread(target=self.build_copy, args=(d, results)) for d in dirs]
        for builder in builders:
            builder.start()
        for builder in builders:
            builder.join()
        ours = self.built.read_bytes()
        for d in dirs:
            with self.subTest(directory=d.name):
                self.assertIsInstance(results[d], bytes, results[d])
                self.assertTrue(results[d] == ours, f"{d} built other bytes than {self.built}")
        for place in [*dirs, REPO, BUILD]:
            with self.subTest(named=str(place)):
                self.assertNotIn(str(place).encode(), ours)


if __name__ == "__main__":
    unittest.main()
