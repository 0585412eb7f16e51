"""The forms show what the keyfiles hold when the window opens."""

import os

import harness
from harness import is_checked

ETHERNET_DHCP = """[connection]
id=Office LAN
type=ethernet
interface-name=enp1s0

[ipv4]
method=auto
dns=1.1.1.1;

[proxy]
"""

WIFI_CLIENT = """[connection]
id=Home
type=wifi
interface-name=wlp2s0

[wifi]
mode=infrastructure
ssid=HomeNet

[wifi-security]
key-mgmt=wpa-psk
psk=correct-horse-battery

[ipv4]
method=auto
"""

AP_FIELDS = {"Below info is only for access points", "Channel (2.4 GHz)"}


class FormsFromFiles(harness.AppTestCase):

    def test_sample_profiles_static_ethernet_and_access_point(self):
        app = self.start_app(mode="debug")
        app.window()
        self.assertTrue(is_checked(app.radio("Static IP")))
        ethernet = {label: app.get_entry(label) for label in
                    ("Device", "IP Address", "Subnet Mask", "Default Gateway", "DNS Server")}
        self.assertEqual(ethernet, {"Device": "eth0", "IP Address": "192.168.1.10",
                                    "Subnet Mask": "255.255.255.0",
                                    "Default Gateway": "192.168.1.1", "DNS Server": "8.8.8.8"})
        app.select_tab("Wifi")
        self.assertTrue(is_checked(app.radio("Access Point")))
        wifi = {label: app.get_entry(label) for label in
                ("Device", "SSID", "IP Address", "Subnet Mask")}
        self.assertEqual(wifi, {"Device": "wlan0", "SSID": "Orvik-Field",
                                "IP Address": "10.42.0.1", "Subnet Mask": "255.255.255.0"})
        # Band "bg" with channel 6 selects channel 6.
        self.assertEqual(app.get_drop_down("Channel (2.4 GHz)"), "6")
        self.assertFalse(is_checked(app.radio("Show Password")))

    def test_dhcp_ethernet_and_wifi_client(self):
        directory = self.profiles({"lan.nmconnection": ETHERNET_DHCP,
                                   "home.nmconnection": WIFI_CLIENT})
        self.secrets.add("correct-horse-battery")
        app = self.start_app(mode="debug", profiles=directory)
        app.window()
        self.assertTrue(is_checked(app.radio("Dynamic IP")))
        self.assertFalse(is_checked(app.radio("Static IP")))
        self.assertNotIn("IP Address", app.page_labels())
        self.assertEqual(app.get_entry("Device"), "enp1s0")
        app.select_tab("Wifi")
        self.assertTrue(is_checked(app.radio("Client")))
        self.assertEqual(app.get_entry("Device"), "wlp2s0")
        self.assertEqual(app.get_entry("SSID"), "HomeNet")
        self.assertFalse(AP_FIELDS & set(app.page_labels()))
        self.assertIn("Ethernet dynamic (auto)", app.stdout_lines())

    def test_no_keyfiles_defaults(self):
        app = self.start_app(mode="debug", profiles=self.profiles({}))
        app.window()
        self.assertTrue(is_checked(app.radio("Dynamic IP")))
        self.assertEqual(app.get_entry("Device"), "eth0")
        app.select_tab("Wifi")
        self.assertTrue(is_checked(app.radio("Disabled")))
        self.assertEqual(app.get_entry("Device"), "wlan0")
        self.assertNotIn("SSID", app.page_labels())
        out = app.stdout_lines()
        self.assertIn("No Ethernet Connection Exists", out)
        self.assertIn("No Wifi Connection Exists", out)
        self.assertIn("No ethernet connection file found; defaulting mode to dynamic (auto).",
                      app.stderr_lines())
        # Nothing is created at start-up.
        self.assertEqual(os.listdir(app.connection_dir), [])

    def test_mode_the_form_cannot_show_is_shown_as_such(self):
        for mode in ("adhoc", "mesh"):
            with self.subTest(mode):
                profile = WIFI_CLIENT.replace("mode=infrastructure", "mode=" + mode)
                directory = self.profiles({"lan.nmconnection": ETHERNET_DHCP,
                                           "home.nmconnection": profile})
                self.secrets.add("correct-horse-battery")
                with self.app_run(mode="debug", profiles=directory) as app:
                    app.window()
                    app.select_tab("Wifi")
                    chosen = [name for name in ("Disabled", "Client", "Access Point")
                              if is_checked(app.radio(name))]
                    self.assertEqual(chosen, [])
                    note = f'The profile\'s mode "{mode}" cannot be shown here'
                    self.assertIn(note, app.page_labels())
                    # The refusal's advice now matches what shows.
                    harness.press(app.button("Save And Exit"))
                    texts = harness.dialog_texts(app.wait_dialog())
                    self.assertTrue(texts[1].startswith("Choose Client, Access Point or Disabled"),
                                    texts)
                    harness.press(harness.find_one(app.dialogs()[0], role="push button",
                                                   name="OK"))
                    harness.wait_for(lambda: not app.dialogs(), 5, "the dialog to close")
                    with open(os.path.join(app.connection_dir, "home.nmconnection")) as f:
                        self.assertEqual(f.read(), profile)
                    app.choose("Client")
                    harness.wait_for(lambda: note not in app.page_labels(), 5, "the line to go")


if __name__ == "__main__":
    harness.main()
