"""Save And Exit on the Wifi tab: the keyfile byte for byte, the handler calls,
and no password in any output."""

import os
import stat

import harness
from harness import press

SAMPLE = "Hotspot.nmconnection"
CLIENT_PASSWORD = "S3cret-Passw0rd"
AP_PASSWORD = "New Passw0rd_1"

# The default template after a client write, then the quote fix-up.
CLIENT_FILE = (b"[connection]\n"
               b"id=Orvik\n"
               b"type=wifi\n"
               b"interface-name=wlan0\n"
               b"autoconnect=true\n"
               b"permissions=user:orvik:;\n"
               b"[wifi]\n"
               b"ssid=HomeNet\n"
               b"mode=infrastructure\n"
               b"[ipv4]\n"
               b"method=auto\n"
               b"[proxy]\n"
               b"[wifi-security]\n"
               b"auth-alg=open\n"
               b"key-mgmt=wpa-psk\n"
               b"psk=" + CLIENT_PASSWORD.encode() + b"\n"
               b"[ipv6]\n"
               b"addr-gen-mode=stable-privacy\n"
               b"method=auto\n")

# The sample access point edited key by key; the list values come back bare.
AP_FILE = (b"[connection]\n"
           b"id=Hotspot\n"
           b"uuid=6fd60e09-a668-4e0b-89fb-484176046e63\n"
           b"type=wifi\n"
           b"interface-name=wlan0\n"
           b"\n"
           b"autoconnect=true\n"
           b"[wifi]\n"
           b"band=bg\n"
           b"channel=6\n"
           b"mode=ap\n"
           b"ssid=Orvik-Field\n"
           b"\n"
           b"[wifi-security]\n"
           b"group=ccmp;\n"
           b"key-mgmt=wpa-psk\n"
           b"pairwise=ccmp;\n"
           b"proto=rsn;\n"
           b"psk=" + AP_PASSWORD.encode() + b"\n"
           b"\n"
           b"[ipv4]\n"
           b"address1=10.42.0.5/16,10.42.0.1\n"
           b"method=shared\n"
           b"\n"
           b"[ipv6]\n"
           b"addr-gen-mode=stable-privacy\n"
           b"method=ignore\n"
           b"\n"
           b"[proxy]\n")


class SaveWifi(harness.AppTestCase):

    def setUp(self):
        super().setUp()
        self.secrets |= {CLIENT_PASSWORD, AP_PASSWORD}

    def save_client(self, app, other_tab_edited=False):
        app.window()
        app.select_tab("Wifi")
        app.choose("Client")
        app.set_entry("SSID", "HomeNet")
        app.set_entry("Password", CLIENT_PASSWORD)
        press(app.button("Save And Exit"))
        if other_tab_edited:
            # Named before anything is written; saved alone when asked to.
            dialog = app.wait_dialog()
            self.assertEqual(harness.dialog_texts(dialog)[0],
                             "Your Ethernet changes will not be saved")
            press(harness.find_one(dialog, role="push button", name="Save Wifi Only"))
        self.assertEqual(app.wait_exit(), 0)

    def test_client_replaces_the_access_point_profile(self):
        app = self.start_app(mode="debug")
        app.window()
        # Edits on the other tab are not saved.
        app.choose("Dynamic IP")
        self.save_client(app, other_tab_edited=True)
        expected = harness.sample_files()
        del expected[SAMPLE]
        expected["wlan0.nmconnection"] = CLIENT_FILE
        self.assertFilesEqual(app, expected)
        self.assertEqual(stat.S_IMODE(os.stat(app.profile_path("wlan0.nmconnection")).st_mode),
                         0o600)
        self.assertEqual(app.wait_handler_calls(1), [["finalize_wifi", "Orvik"]])

    def test_access_point_edited_in_place(self):
        app = self.start_app(mode="debug")
        app.window()
        app.select_tab("Wifi")
        app.choose("Show Password")
        app.set_entry("IP Address", " 10.42.0.5 ")
        app.set_entry("Subnet Mask", "255.255.0.0")
        app.set_entry("Password", AP_PASSWORD)
        press(app.button("Save And Exit"))
        self.assertEqual(app.wait_exit(), 0)
        expected = harness.sample_files()
        expected[SAMPLE] = AP_FILE
        self.assertFilesEqual(app, expected)
        self.assertEqual(app.wait_handler_calls(1), [["finalize_wifi", "Hotspot"]])

    def test_disabled_removes_the_profile(self):
        app = self.start_app(mode="debug")
        app.window()
        app.select_tab("Wifi")
        app.choose("Disabled")
        press(app.button("Save And Exit"))
        self.assertEqual(app.wait_exit(), 0)
        expected = harness.sample_files()
        del expected[SAMPLE]
        self.assertFilesEqual(app, expected)
        self.assertEqual(app.wait_handler_calls(1), [["finalize_wifi"]])

    def test_normal_mode_finalize_then_rollback(self):
        app = self.start_app(mode="normal")
        self.save_client(app)
        app.wait_handler_calls(3)
        self.assertEqual(app.handler_calls_in_start_order(),
                         [["unlock"], ["finalize_wifi", "Orvik"], ["rollback"]])
        self.assertEqual(harness.read_bytes(app.profile_path("wlan0.nmconnection")), CLIENT_FILE)


if __name__ == "__main__":
    harness.main()
