"""Wrong static-address or access-point input: Save And Exit shows a dialog
naming the wrong fields, OK closes it, the window stays, nothing is written."""

import os

import harness
from harness import dialog_texts, find_one, press, wait_for

ETHERNET = "You entered invalid Ethernet Credentials"
WIFI = "You entered invalid Wifi Credentials"
PASSWORD_RULE = "Password (must at least 8 characters and contain no special characters)"

# tab, {entry label: text typed}, primary text, secondary text, stderr line
CASES = [
    ("Ethernet", {"Subnet Mask": "255.0.255.0"}, ETHERNET, "Invalid Subnet Mask",
     "Invalid format for IP Address or Subnet Mask"),
    ("Ethernet", {"IP Address": "192.168.1.300", "Subnet Mask": "255.255.255.1",
                  "Default Gateway": "lab-router", "DNS Server": "999.1.1.1"},
     ETHERNET, "Invalid IP Address, Subnet Mask, Gateway, DNS Server",
     "Invalid format for IP Address or Subnet Mask"),
    ("Wifi", {"IP Address": " 10.42.0.256"}, WIFI, "Invalid IP Address",
     "Invalid format for IP Address or Subnet Mask, or invalid wifi mode"),
    ("Wifi", {"Password": "Sh0rt"}, WIFI, "Invalid " + PASSWORD_RULE,
     "Invalid format for IP Address or Subnet Mask, or invalid wifi mode"),
    ("Wifi", {"Subnet Mask": "255.255.0.255", "Password": "Field!Test2024"}, WIFI,
     "Invalid Subnet Mask, " + PASSWORD_RULE,
     "Invalid format for IP Address or Subnet Mask, or invalid wifi mode"),
]


class Validation(harness.AppTestCase):

    def test_invalid_input_shows_dialog_and_writes_nothing(self):
        self.secrets |= {"Sh0rt", "Field!Test2024"}
        for tab, typed, primary, secondary, error in CASES:
            with self.subTest(tab=tab, typed=typed), self.app_run(mode="debug") as app:
                app.window()
                if tab != "Ethernet":
                    app.select_tab(tab)
                for label, text in typed.items():
                    app.set_entry(label, text)
                press(app.button("Save And Exit"))
                dialog = app.wait_dialog()
                self.assertIn("modal", harness.states_of(dialog))
                self.assertEqual(dialog.name, primary)
                self.assertEqual(dialog_texts(dialog), [primary, secondary, "OK"])
                press(find_one(dialog, role="push button", name="OK"))
                wait_for(lambda: not app.dialogs(), 5, "the dialog to close")

                # The window stays, with the input as typed.
                self.assertTrue(app.running())
                for label, text in typed.items():
                    self.assertEqual(app.get_entry(label), text)
                self.assertIn(error, app.stderr_lines())
                self.assertFilesEqual(app, harness.sample_files())
                self.assertFalse(os.path.lexists(app.update_settings_path))
                self.assertEqual(app.handler_calls(), [])

                # A second failed attempt replaces the dialog; still only one.
                press(app.button("Save And Exit"))
                dialog = app.wait_dialog()
                self.assertEqual(len(app.dialogs()), 1)
                press(find_one(dialog, role="push button", name="OK"))
                wait_for(lambda: not app.dialogs(), 5, "the dialog to close")

                press(app.button("Exit Without Saving"))
                self.assertEqual(app.wait_exit(), 0)
                self.assertEqual(app.wait_handler_calls(1), [["rollback"]])
                self.assertFilesEqual(app, harness.sample_files())


if __name__ == "__main__":
    harness.main()
