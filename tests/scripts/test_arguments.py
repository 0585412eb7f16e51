"""The scripts' command lines. Each script, given what it does not take,
prints its usage on standard error and exits 2 within a second, before it
installs, configures, builds or starts anything; --help prints the usage on
standard output, status 0. Every tool a script could start on its way is
stubbed first on PATH and leaves a mark when it runs, so that a script which
goes further than its argument check fails here rather than doing its work.

usage: test_arguments.py SCRIPTS_DIR"""
import ast
import os
import re
import subprocess
import sys
import tempfile
import unittest

SCRIPTS = ["run", "test", "bench", "fuzz", "kill-sweep", "reorder-sweep", "package",
           "test-arm64", "install-deps"]
# What the scripts start once their arguments are taken.
TOOLS = ["apt-get", "sudo", "dpkg-query", "cmake", "ctest", "make", "xvfb-run",
         "dbus-run-session", "python3", "dpkg-buildpackage", "debootstrap", "unshare",
         "lintian", "flock", "mktemp"]
LIMIT_S = 1.0 * float(os.environ.get("ORVIK_TEST_TIME_SCALE", "1"))

# (script, arguments, environment added, what the line before the usage says;
# None: the usage alone or after the line that names the unknown argument)
REFUSED = [(name, ["--no-such-option"], {}, None) for name in SCRIPTS] + [
    ("run", ["1"], {}, None),
    ("test", ["--help", "x"], {}, None),
    ("package", ["i386"], {}, None),
    ("package", ["amd64", "arm64"], {}, None),
    ("fuzz", ["0"], {}, "unknown argument '0'"),
    ("fuzz", ["10", "--brief"], {}, None),
    ("bench", ["--build-dir"], {}, "--build-dir needs a value"),
    ("bench", ["--build-dir", "--brief"], {}, "--build-dir needs a value"),
    ("bench", ["--runs", "many"], {}, "--runs takes a number of runs, not 'many'"),
    ("bench", ["--only", "startup,speed"], {},
     "--only takes startup, store and save, not 'speed'"),
    ("kill-sweep", ["--scenario"], {}, "--scenario needs a value"),
    ("kill-sweep", ["--scenario", "static-edits"], {}, "no scenario 'static-edits'"),
    ("kill-sweep", ["--jobs"], {}, "--jobs needs a value"),
    ("kill-sweep", ["--build-dir"], {}, "--build-dir needs a value"),
    ("reorder-sweep", ["--fail"], {}, "unknown argument '--fail'"),
    ("reorder-sweep", ["--jobs", "0"], {}, "--jobs takes a number of runs, not '0'"),
    ("test-arm64", ["-R"], {}, "-R needs a value"),
    ("test-arm64", ["--timeout", "soon"], {}, "--timeout takes seconds, not 'soon'"),
    ("install-deps", ["no-such-list.txt"], {}, "no package list no-such-list.txt in scripts/"),
    ("install-deps", ["../packages.txt"], {}, "unknown argument '../packages.txt'"),
    ("test", [], {"ORVIK_JOBS": "0"},
     "ORVIK_JOBS must be a number of jobs (1 or more), not '0'"),
    ("run", [], {"ORVIK_JOBS": "four"},
     "ORVIK_JOBS must be a number of jobs (1 or more), not 'four'"),
]


class ScriptArguments(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scripts = os.path.realpath(sys.argv[1])
        cls.work = tempfile.TemporaryDirectory(prefix="orvik-script-args-")
        cls.stubs = os.path.join(cls.work.name, "bin")
        cls.marks = os.path.join(cls.work.name, "ran")
        os.mkdir(cls.stubs)
        os.mkdir(cls.marks)
        for tool in TOOLS:
            path = os.path.join(cls.stubs, tool)
            with open(path, "w") as f:
                f.write(f"#!/bin/sh\n: >'{cls.marks}/{tool}'\nexit 97\n")
            os.chmod(path, 0o755)

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def run_script(self, name, args, env=None):
        environment = dict(os.environ)
        environment.pop("ORVIK_JOBS", None)
        environment.update(env or {})
        environment["PATH"] = self.stubs + os.pathsep + environment.get("PATH", "/usr/bin:/bin")
        # Nothing may land anywhere that matters, should a script go further.
        environment["ORVIK_BUILD_DIR"] = os.path.join(self.work.name, "build")
        environment["ORVIK_ARM64_BUILD_DIR"] = os.path.join(self.work.name, "build-arm64")
        environment["ORVIK_CACHE_DIR"] = os.path.join(self.work.name, "cache")
        try:
            return subprocess.run([os.path.join(self.scripts, name)] + args, env=environment,
                                  cwd=self.work.name, stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True, timeout=LIMIT_S)
        except subprocess.TimeoutExpired:
            self.fail(f"scripts/{name} {args} did not answer within {LIMIT_S} s")

    def assertNothingStarted(self):
        self.assertEqual(sorted(os.listdir(self.marks)), [],
                         "the script started tools before refusing its arguments")

    def usage_of(self, name):
        return f"usage: scripts/{name}"

    def test_help_prints_the_usage_on_standard_output(self):
        for name in SCRIPTS:
            with self.subTest(script=name):
                result = self.run_script(name, ["--help"])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "")
                lines = result.stdout.splitlines()
                self.assertEqual(len(lines), 1, result.stdout)
                self.assertTrue(lines[0].startswith(self.usage_of(name) + " "), lines[0])
                self.assertNothingStarted()

    def test_what_a_script_does_not_take_is_refused_first(self):
        for name, args, env, why in REFUSED:
            with self.subTest(script=name, args=args, env=env):
                result = self.run_script(name, args, env)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, "")
                lines = result.stderr.splitlines()
                if why is None:
                    self.assertIn(lines[:-1], ([], [f"scripts/{name}: unknown argument "
                                                    f"'{args[-1]}'"]))
                else:
                    self.assertEqual(lines[:-1], [f"scripts/{name}: {why}"])
                self.assertTrue(lines and lines[-1].startswith(self.usage_of(name) + " "),
                                result.stderr)
                self.assertNothingStarted()

    def test_the_sweeps_name_the_drivers_scenarios(self):
        # The sweep scripts check --scenario against their own list.
        with open(os.path.join(self.scripts, "..", "tests", "faults", "kill_sweep.py")) as f:
            source = f.read()
        table = re.search(r"^SCENARIOS = (\[.*?^\])", source, re.S | re.M).group(1)
        names = [name for name, _ in ast.literal_eval(table)]
        for name in ("kill-sweep", "reorder-sweep"):
            with self.subTest(script=name):
                usage = self.run_script(name, ["--help"]).stdout
                self.assertIn("[--scenario " + "|".join(names) + "]", usage)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
