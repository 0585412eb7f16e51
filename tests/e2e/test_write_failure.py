"""A keyfile that cannot be written: the connection directory is mounted
read-only for the program. The save reports the failure in a dialog, keeps
the old files, writes no /tmp/ethernetUpdateSettings and finalizes nothing."""

import os

import harness
from harness import dialog_texts, find_one, press, wait_for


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


if __name__ == "__main__":
    harness.main()
