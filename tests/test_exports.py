"""What the module file shows the loader, on every machine it is built for: the
init function is the only symbol it exports, none of its symbols has the GNU
unique binding (which binds across every loaded object that has the symbol
and keeps the file from ever being unloaded), and the module a host installs
names no library. readelf reads the file of any machine."""

import re
import subprocess
import unittest

from support import module_in

# every variant's link is the release module's; those not built are left out
VARIANTS = ("release", "other-minor", "faults", "sanitized", "debug", "debug-faults")
# a line of a symbol table: ppc64le shows a function's local entry after its
# visibility, and an undefined versioned name ends in its version's index
SYMBOL = re.compile(r"\s*\d+: [0-9a-f]+ +\S+ (?P<type>\S+) +(?P<bind>\S+) +(?P<vis>\S+)"
                    r"(?: \[[^]]*\])? +(?P<ndx>\S+)(?: (?P<name>\S+)(?: \(\d+\))?)? *")
TABLE = re.compile(r"Symbol table '(?P<name>[^']+)' contains (?P<entries>\d+) entr")


def readelf(path, *options):
    return subprocess.run(["readelf", "-W", *options, str(path)], capture_output=True, text=True,
                          check=True).stdout


def symbol_tables(path):
    """Each symbol table of the file (.dynsym, .symtab): its symbols' matches,
    and the number of entries readelf says it has."""
    tables, table = {}, None
    for line in readelf(path, "--dyn-syms", "--syms").splitlines():
        if found := TABLE.match(line):
            table = tables.setdefault(found["name"], ([], int(found["entries"])))[0]
        elif table is not None and (found := SYMBOL.fullmatch(line)):
            table.append(found)
    return tables


class Exports(unittest.TestCase):
    def setUp(self):
        self.variants = {v: module_in(v) for v in VARIANTS if module_in(v)}
        if "release" not in self.variants:
            self.skipTest("the module is not built")

    def test_only_the_init_function_is_exported(self):
        for variant, path in self.variants.items():
            with self.subTest(variant=variant):
                tables = symbol_tables(path)
                # every entry read, so that a line not understood hides nothing
                self.assertEqual({t: len(s) for t, (s, _) in tables.items()},
                                 {t: n for t, (_, n) in tables.items()})
                self.assertIn(".dynsym", tables)
                exported = [(s["name"], s["type"], s["bind"], s["vis"])
                            for s in tables[".dynsym"][0]
                            if s["ndx"] != "UND" and s["bind"] != "LOCAL"]
                self.assertEqual(exported, [("PyInit_vendrik", "FUNC", "GLOBAL", "DEFAULT")])
                # readelf names the unique binding UNIQUE, or as an OS-specific one
                odd = [(table, s["name"], s["bind"]) for table, (symbols, _) in tables.items()
                       for s in symbols if s["bind"] not in ("LOCAL", "GLOBAL", "WEAK")]
                self.assertEqual(odd, [])

    def test_the_module_names_no_library(self):
        # it binds the interpreter's symbols and nothing else
        dynamic = readelf(self.variants["release"], "--dynamic")
        self.assertIn("Dynamic section at offset", dynamic)
        self.assertEqual(re.findall(r"\(NEEDED\).*", dynamic), [])


if __name__ == "__main__":
    unittest.main()
