"""cmake --install puts the programs, their manual pages and the desktop
entry in place, and nothing of the development tools."""

import configparser
import os
import subprocess
import sys
import tempfile
import unittest


class Install(unittest.TestCase):

    def test_program_and_desktop_entry_only(self):
        build = os.environ["ORVIK_E2E_BUILD"]
        with tempfile.TemporaryDirectory(prefix="orvik-install-") as prefix:
            subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True,
                           stdout=subprocess.DEVNULL)
            installed = sorted(os.path.relpath(os.path.join(d, f), prefix)
                               for d, _, files in os.walk(prefix) for f in files)
            self.assertIn("bin/orvik-network-manager", installed)
            self.assertTrue(os.access(os.path.join(prefix, "bin/orvik-network-manager"), os.X_OK))
            self.assertEqual([p for p in installed if p.startswith("bin/")],
                             ["bin/orvik-network-manager"])
            # Each program with its manual page.
            self.assertIn("share/man/man1/orvik-network-manager.1", installed)
            self.assertIn("libexec/orvik-network-manager/orvik-network-settle", installed)
            self.assertIn("share/man/man8/orvik-network-settle.8", installed)
            # A device brings its own permissions handler.
            self.assertFalse([p for p in installed if "permissions-handler" in p])

            # Named after the application id, as a Wayland compositor looks it up.
            self.assertEqual([p for p in installed if p.startswith("share/applications/")],
                             ["share/applications/io.orvik.NetworkManager.desktop"])
            entry = configparser.ConfigParser(interpolation=None)
            entry.optionxform = str
            entry.read(os.path.join(prefix, "share/applications/io.orvik.NetworkManager.desktop"))
            desktop = dict(entry["Desktop Entry"])
            self.assertEqual(desktop["Type"], "Application")
            self.assertEqual(desktop["Name"], "Orvik Network Manager")
            # The program found on PATH, perhaps behind env settings.
            self.assertEqual(desktop["Exec"].split()[-1], "orvik-network-manager")
            self.assertEqual(desktop["Categories"], "Settings;Network;")


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False, verbosity=2).result.wasSuccessful() else 1)
