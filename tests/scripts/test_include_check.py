"""The include rule's check (scripts/lib/check-includes) over a copy of the
clone: an include that points sideways or up, or names no folder of the
README's table, fails it with its file and line; what the table allows
passes, and a new edge is allowed by the table's row alone. A table the check
cannot read, or one whose rows go round in a circle, is refused.

usage: test_include_check.py SOURCE_DIR"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join("scripts", "lib", "check-includes")


def copy_ignoring_builds(directory, names):
    # Build trees (in the clone or not) are no part of the sources.
    if "CMakeCache.txt" in names:
        return names
    return [name for name in names if name == ".git"]


class IncludeCheck(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.source = os.path.realpath(sys.argv[1])

    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="orvik-include-check-")
        self.tree = os.path.join(self.work.name, "clone")
        shutil.copytree(self.source, self.tree, symlinks=True, ignore=copy_ignoring_builds)

    def tearDown(self):
        self.work.cleanup()

    def run_check(self):
        return subprocess.run([os.path.join(self.tree, CHECK), self.tree], capture_output=True,
                              text=True, timeout=60)

    def append(self, relative, text):
        """Appends text to a file of the copy; the number of its first line."""
        path = os.path.join(self.tree, relative)
        with open(path) as f:
            lines = f.read().count("\n")
        with open(path, "a") as f:
            f.write(text)
        return lines + 1

    def edit_readme(self, old, new):
        path = os.path.join(self.tree, "README.md")
        with open(path) as f:
            text = f.read()
        self.assertEqual(text.count(old), 1, old)
        with open(path, "w") as f:
            f.write(text.replace(old, new))

    def test_the_clone_follows_its_table(self):
        result = self.run_check()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")

    def test_an_include_that_leaves_the_table_is_named_by_file_and_line(self):
        cases = [
            # (file, include, what the line says)
            ("keyfile/KeyfileValue.cpp", "privileged/RunLock.h",
             "keyfile/ may include only files/, trace/"),
            ("transaction/Recovery.h", "connection/ConnectionSettings.h",
             "transaction/ may include only keyfile/, files/, trace/"),
            ("files/Directory.cpp", "keyfile/keyfile.h", "files/ may include only its own files"),
            ("trace/Trace.h", "app/Startup.h", "trace/ may include only its own files"),
            ("panels/DHCPBox.cpp", "gtk/gtk.h", "gtk/ is no folder of the README's folder table"),
            ("connection/WifiSecurity.cpp", "../window/Dialogs.h",
             "a path that does not start at a folder"),
            ("transaction/SaveRecords.cpp", "keyfile/../window/Dialogs.h",
             "a path that does not start at a folder"),
            ("privileged/RunLock.cpp", "<connection/ConnectionSettings.h>",
             "privileged/ may include only trace/"),
        ]
        for relative, include, why in cases:
            with self.subTest(file=relative, include=include):
                path = os.path.join(self.tree, relative)
                with open(path) as f:
                    kept = f.read()
                written = include if include.startswith("<") else f'"{include}"'
                line = self.append(relative, f"#include {written}\n")
                result = self.run_check()
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertEqual(result.stderr.splitlines(), [
                    f"{relative}:{line}: #include {written}: {why}"
                    + (" (README's folder table)" if "may include" in why else ""),
                    "check-includes: 1 include(s) break the README's folder table",
                ])
                with open(path, "w") as f:
                    f.write(kept)

    def test_an_edge_is_allowed_by_its_row_alone(self):
        line = self.append("transaction/Recovery.cpp", '  #  include "privileged/RunLock.h"\n')
        refused = self.run_check()
        self.assertEqual(refused.returncode, 1)
        self.assertIn(f"transaction/Recovery.cpp:{line}: ", refused.stderr)
        self.edit_readme("| `keyfile/`, `files/`, `trace/` |\n| `privileged/`",
                         "| `privileged/`, `keyfile/`, `files/`, `trace/` |\n| `privileged/`")
        allowed = self.run_check()
        self.assertEqual(allowed.returncode, 0, allowed.stderr)

    def test_a_table_it_cannot_trust_is_refused(self):
        header = "| Folder | What it promises | May include |"
        cases = [
            ("no table", header, "| Folder | Promise | May include |",
             "README.md has no folder table"),
            ("a circle", "| One line per event, written in one piece and flushed: progress on "
             "standard output, problems on standard error. | — |",
             "| One line per event. | `app/` |", "include each other"),
            ("a folder without a row", "| `privileged/` | What runs",
             "| `privileges/` | What runs", "there is no folder privileges/"),
            ("an allowed folder without a row", "| `trace/` |\n| `connection/`",
             "| `trace/`, `bench/` |\n| `connection/`", "bench/ has no row of its own"),
            ("a cell that names no folder", "| `trace/` |\n| `connection/`",
             "| trace |\n| `connection/`", "'trace' is not a folder written as `name/`"),
        ]
        with open(os.path.join(self.tree, "README.md")) as f:
            kept = f.read()
        for what, old, new, why in cases:
            with self.subTest(what):
                self.edit_readme(old, new)
                result = self.run_check()
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertRegex(result.stderr, r"^check-includes: (README\.md:\d+: )?.*"
                                 + re.escape(why))
                with open(os.path.join(self.tree, "README.md"), "w") as f:
                    f.write(kept)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
