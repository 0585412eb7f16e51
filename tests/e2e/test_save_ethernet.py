"""Save And Exit on the Ethernet tab: the keyfile, /tmp/ethernetUpdateSettings
and the handler calls, compared byte for byte."""

import os
import stat

import harness
from harness import find_one, press, wait_for

SAMPLE = "Wired connection 1.nmconnection"

# The default template after a DHCP write, then the quote fix-up, which ends
# the last line.
DHCP_FILE = (b"[connection]\n"
             b"id=ethernet\n"
             b"type=ethernet\n"
             b"autoconnect-priority=-999\n"
             b"interface-name=eth0\n"
             b"\n"
             b"autoconnect=true\n"
             b"[ethernet]\n"
             b"\n"
             b"[ipv4]\n"
             b"method=auto\n"
             b"\n"
             b"[ipv6]\n"
             b"addr-gen-mode=stable-privacy\n"
             b"method=auto\n"
             b"\n"
             b"[proxy]\n")
DHCP_RECORD = b"01 " + b"00 " * 12

# The sample edited key by key: every other byte stays.
STATIC_FILE = (b"[connection]\n"
               b"id=ethernet\n"
               b"uuid=9055dac2-6c13-4079-af9b-b47e949f34d8\n"
               b"type=ethernet\n"
               b"autoconnect-priority=-999\n"
               b"interface-name=eth0\n"
               b"# Static address on the bench network; the gateway is the lab router.\n"
               b"\n"
               b"autoconnect=true\n"
               b"[ethernet]\n"
               b"\n"
               b"[ipv4]\n"
               b"address1=192.168.1.50/16,192.168.1.254\n"
               b"dns=1.1.1.1\n"
               b"method=manual\n"
               b"\n"
               b"[ipv6]\n"
               b"addr-gen-mode=stable-privacy\n"
               b"method=auto\n"
               b"\n"
               b"[proxy]\n")
STATIC_RECORD = b"00 C0 A8 01 32 FF FF 00 00 C0 A8 01 FE "
STATIC_INPUT = {"IP Address": "192.168.1.50", "Subnet Mask": "255.255.0.0",
                "Default Gateway": "192.168.1.254", "DNS Server": " 1.1.1.1 "}


class SaveEthernet(harness.AppTestCase):

    def assertPrivate(self, path):
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600, path)

    def test_dynamic_ip_replaces_the_profile_from_the_template(self):
        app = self.start_app(mode="debug")
        app.window()
        # Edits on the other tab are not saved.
        app.select_tab("Wifi")
        app.choose("Client")
        app.set_entry("SSID", "Elsewhere")
        app.select_tab("Ethernet")
        app.choose("Dynamic IP")
        press(app.button("Save And Exit"))
        # Named before anything is written; saved alone when asked to.
        dialog = app.wait_dialog()
        self.assertEqual(harness.dialog_texts(dialog)[0], "Your Wifi changes will not be saved")
        press(harness.find_one(dialog, role="push button", name="Save Ethernet Only"))
        self.assertEqual(app.wait_exit(), 0)

        expected = harness.sample_files()
        del expected[SAMPLE]
        expected["ethernet.nmconnection"] = DHCP_FILE
        self.assertFilesEqual(app, expected)
        self.assertPrivate(app.profile_path("ethernet.nmconnection"))
        self.assertEqual(harness.read_bytes(app.update_settings_path), DHCP_RECORD)
        self.assertEqual(app.wait_handler_calls(1), [["finalize_ethernet", "ethernet"]])
        self.assertIn("File created at /tmp/ethernetUpdateSettings", app.stdout_lines())

    def test_static_address_after_correcting_a_rejected_mask(self):
        app = self.start_app(mode="debug")
        app.window()
        for label, text in STATIC_INPUT.items():
            app.set_entry(label, text)
        app.set_entry("Subnet Mask", "255.255.0.255")
        press(app.button("Save And Exit"))
        dialog = app.wait_dialog()
        press(find_one(dialog, role="push button", name="OK"))
        wait_for(lambda: not app.dialogs(), 5, "the dialog to close")
        self.assertFilesEqual(app, harness.sample_files())

        app.set_entry("Subnet Mask", STATIC_INPUT["Subnet Mask"])
        press(app.button("Save And Exit"))
        self.assertEqual(app.wait_exit(), 0)
        expected = harness.sample_files()
        expected[SAMPLE] = STATIC_FILE
        self.assertFilesEqual(app, expected)
        self.assertPrivate(app.profile_path(SAMPLE))
        self.assertEqual(harness.read_bytes(app.update_settings_path), STATIC_RECORD)
        self.assertEqual(app.wait_handler_calls(1), [["finalize_ethernet", "ethernet"]])

    def test_normal_mode_finalize_then_rollback(self):
        app = self.start_app(mode="normal")
        app.window()
        app.choose("Dynamic IP")
        press(app.button("Save And Exit"))
        self.assertEqual(app.wait_exit(), 0)
        app.wait_handler_calls(3)
        self.assertEqual(app.handler_calls_in_start_order(),
                         [["unlock"], ["finalize_ethernet", "ethernet"], ["rollback"]])
        self.assertEqual(harness.read_bytes(app.profile_path("ethernet.nmconnection")),
                         DHCP_FILE)
        self.assertEqual(harness.read_bytes(app.update_settings_path), DHCP_RECORD)


if __name__ == "__main__":
    harness.main()
