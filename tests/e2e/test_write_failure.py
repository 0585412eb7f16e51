"""A keyfile that cannot be written: the connection directory is mounted
read-only for the program. The save reports the failure in a dialog that
names the file and the cause, keeps the old files, writes no
/tmp/ethernetUpdateSettings and finalizes nothing. And a debug directory
that does not exist: said in one line, and a later save's dialog names the
file it could not write."""

import os
import shutil
import unittest

import harness
from harness import App, dialog_texts, find_one, press, wait_for


def edit_static_address(app):
    app.set_entry("IP Address", "192.168.1.50")


def choose_dynamic(app):
    app.choose("Dynamic IP")


def edit_access_point(app):
    app.select_tab("Wifi")
    app.set_entry("IP Address", "10.42.0.5")


def choose_client(app):
    app.select_tab("Wifi")
    app.choose("Client")
    app.set_entry("SSID", "HomeNet")


CASES = [
    ("static address, same mode", edit_static_address, "Ethernet"),
    ("DHCP, new profile from the template", choose_dynamic, "Ethernet"),
    ("access point, same mode", edit_access_point, "Wifi"),
    ("client, new profile from the template", choose_client, "Wifi"),
]


class WriteFailure(harness.AppTestCase):

    def test_failed_write_keeps_old_files_and_finalizes_nothing(self):
        for what, edit, tab in CASES:
            with self.subTest(what), self.app_run(mode="debug", read_only=True) as app:
                app.window()
                edit(app)
                press(app.button("Save And Exit"))
                dialog = app.wait_dialog()
                texts = dialog_texts(dialog)
                self.assertEqual(len(texts), 3, texts)
                self.assertIn("could not be saved", texts[0])
                self.assertIn(tab, texts[0])
                # The file and the cause, in the words standard error has.
                self.assertRegex(texts[1], r"^Unable to write /.*\.nmconnection: .*"
                                           r"Read-only file system$")
                cause = texts[1].split(": ", 1)[1]
                self.assertIn(cause, app.stderr())
                press(find_one(dialog, role="push button", name="OK"))
                wait_for(lambda: not app.dialogs(), 5, "the dialog to close")

                self.assertTrue(app.running(), app.output_report())
                self.assertFilesEqual(app, harness.sample_files())
                self.assertFalse(os.path.lexists(app.update_settings_path))
                self.assertNotIn("File created at /tmp/ethernetUpdateSettings",
                                 app.stdout_lines())
                self.assertTrue(app.stderr().strip(), "the failure is reported on stderr")

                press(app.button("Exit Without Saving"))
                self.assertEqual(app.wait_exit(), 0)
                self.assertEqual(app.wait_handler_calls(1), [["rollback"]])


class MissingDebugDirectory(harness.AppTestCase):

    def start_without_profiles(self, keep_fallback):
        """A run whose variable names a directory that does not exist; the
        working directory holds the fall-back test directory or not."""
        app = App(mode="debug", env={"ORVIK_NETWORKMANAGER_DEBUG_PATH": "/no/such/directory"})
        self.apps.append(app)
        self.addCleanup(app.close)
        if not keep_fallback:
            shutil.rmtree(app.profile_dir)
        if not app.private_tmp:
            raise unittest.SkipTest("no private /tmp here (needs root and a mount namespace), "
                                    "and the program may write the machine's "
                                    + harness.ETHERNET_UPDATE_SETTINGS)
        return app.start()

    def test_said_in_one_plain_line(self):
        for keep_fallback in (True, False):
            with self.subTest(fallback_exists=keep_fallback):
                app = self.start_without_profiles(keep_fallback)
                app.window()
                fallback = os.path.join(os.path.realpath(app.dir), "Ethernet_Test_Connections")
                line = ("ORVIK_NETWORKMANAGER_DEBUG_PATH names /no/such/directory, which is not "
                        f"a directory: using {fallback} instead")
                if not keep_fallback:
                    line += ", which does not exist either"
                wait_for(lambda: "NetworkManagerDirectoryPath: " + fallback
                         in app.stdout_lines(), 10, "the directory chosen")
                problems = [l for l in app.stderr_lines() if "Screen coordinates" not in l
                            and l.strip() and not l.startswith("(orvik-network-manager:")]
                self.assertEqual(problems[:1], [line])
                self.assertNotIn("filesystem error", app.stderr())
                self.assertNotIn("directory iterator", app.stderr())
                if keep_fallback:
                    self.assertEqual(problems, [line])
                    press(app.button("Exit Without Saving"))
                    self.assertEqual(app.wait_exit(), 0)
                    continue
                # Nothing to write into: the dialog names the file and why.
                press(app.button("Save And Exit"))
                texts = dialog_texts(app.wait_dialog())
                self.assertEqual(texts[0], "Your Ethernet settings could not be saved")
                self.assertTrue(texts[1].startswith(
                    f"Unable to write {fallback}/ethernet.nmconnection: "), texts)
                self.assertTrue(texts[1].endswith("No such file or directory"), texts)
                app.close()


if __name__ == "__main__":
    harness.main()
