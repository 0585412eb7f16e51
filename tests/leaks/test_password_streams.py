"""The Wi-Fi password appears in no output of a real run: not on standard
output, not on standard error, not in the handler's arguments. Covers the
stored password read at start-up, a typed one shown in clear, a refused
access-point save, and saves in both Wi-Fi modes and on the Ethernet tab."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402
from harness import click, find_one, press, wait_for  # noqa: E402

STORED = "FieldTest2024"  # the sample access point's psk
TYPED_CLIENT = "Cl1ent-Secret_77"
TYPED_AP = "AP-secret_2024x"


class PasswordStreams(harness.AppTestCase):

    def assertNoSecret(self, app, *secrets):
        streams = {"stdout": app.stdout(), "stderr": app.stderr(),
                   "handler arguments": repr(app.handler_calls())}
        for secret in secrets:
            for name, text in streams.items():
                self.assertNotIn(secret, text, f"the password appears on {name}")

    def test_client_save_with_the_password_shown(self):
        app = self.start_app(mode="debug")
        app.window()
        app.select_tab("Wifi")
        app.choose("Client")
        app.set_entry("SSID", "HomeNet")
        app.set_entry("Password", TYPED_CLIENT)
        click(find_one(app.current_page(), role="check box", name="Show Password"))
        press(app.button("Save And Exit"))
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(app.wait_handler_calls(1), [["finalize_wifi", "Orvik"]])
        self.assertIn(TYPED_CLIENT, harness.read_bytes(
            app.profile_path("wlan0.nmconnection")).decode())  # it was saved
        self.assertNoSecret(app, TYPED_CLIENT, STORED)

    def test_refused_then_saved_access_point(self):
        app = self.start_app(mode="debug")
        app.window()
        app.select_tab("Wifi")
        app.set_entry("Password", TYPED_AP)
        app.set_entry("IP Address", "10.42.0.300")
        press(app.button("Save And Exit"))
        dialog = app.wait_dialog()
        press(find_one(dialog, role="push button", name="OK"))
        wait_for(lambda: not app.dialogs(), 5, "the dialog to close")
        app.set_entry("IP Address", "10.42.0.5")
        press(app.button("Save And Exit"))
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(app.wait_handler_calls(1), [["finalize_wifi", "Hotspot"]])
        self.assertNoSecret(app, TYPED_AP, STORED)

    def test_ethernet_save_and_leaving_without_saving(self):
        app = self.start_app(mode="debug")
        app.window()
        app.choose("Dynamic IP")
        press(app.button("Save And Exit"))
        self.assertEqual(app.wait_exit(), 0)
        self.assertNoSecret(app, STORED)

        again = self.start_app(mode="debug")
        again.window()
        again.select_tab("Wifi")
        press(again.button("Exit Without Saving"))
        self.assertEqual(again.wait_exit(), 0)
        self.assertNoSecret(again, STORED)


if __name__ == "__main__":
    harness.main()
