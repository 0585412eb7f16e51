"""What a screen reader or an automation script finds in the accessibility
tree: every field under the name of the label the operator sees, and after a
tab switch the keyboard focus on the first control that can be changed."""

import subprocess

import harness
from harness import click, find_all, find_one, relation_targets, role_of, wait_for

# role, accessible name, text the sample profiles put there (None: not read)
ETHERNET_FIELDS = [
    ("text", "Device", "eth0"),
    ("text", "IP Address", "192.168.1.10"),
    ("text", "Subnet Mask", "255.255.255.0"),
    ("text", "Default Gateway", "192.168.1.1"),
    ("text", "DNS Server", "8.8.8.8"),
]
ACCESS_POINT_FIELDS = [
    ("text", "Device", "wlan0"),
    ("text", "SSID", "Orvik-Field"),
    ("text", "Password", None),
    ("text", "IP Address", "10.42.0.1"),
    ("text", "Subnet Mask", "255.255.255.0"),
    ("combo box", "Channel (2.4 GHz)", None),
]


def fields(root):
    return [acc for acc in find_all(root) if role_of(acc) in ("text", "combo box")]


class Accessibility(harness.AppTestCase):

    def test_every_field_is_found_by_its_label_name_within_its_tab(self):
        app = self.start_app(mode="debug")
        window = app.window()
        for tab, expected in (("Ethernet", ETHERNET_FIELDS), ("Wifi", ACCESS_POINT_FIELDS)):
            with self.subTest(tab=tab):
                app.select_tab(tab)
                page = app.page(tab)
                # Every field of the page, in order, and nothing unnamed.
                self.assertEqual([(role_of(f), f.name) for f in fields(page)],
                                 [(role, name) for role, name, _ in expected])
                for role, name, text in expected:
                    field = find_one(page, role=role, name=name)
                    labels = relation_targets(field, harness.pyatspi.RELATION_LABELLED_BY)
                    self.assertEqual([(role_of(l), l.name) for l in labels], [("label", name)])
                    if text is not None:
                        # Both tabs have an "IP Address": the tab tells them apart.
                        self.assertEqual(harness.entry_text(field), text, name)
                # The other tab's fields are not on screen.
                self.assertEqual(len(fields(window)), len(expected))
        self.assertEqual(app.get_drop_down("Channel (2.4 GHz)"), "6")

    def test_a_tab_switch_focuses_the_selected_mode_never_the_device_entry(self):
        app = self.start_app(mode="debug")
        window = app.window()

        def focus_on(role, name, how):
            wait_for(lambda: [(role_of(a), a.name) for a in harness.focused(window)]
                     == [(role, name)], 10, f"the focus on {name!r} after {how}")

        def key(keys):
            subprocess.run(["xdotool", "key", keys], check=True)

        # From a field of the page, as the operator would be, by a click on the tab.
        click(app.entry("IP Address"))
        focus_on("text", "IP Address", "a click into it")
        app.select_tab("Wifi")
        focus_on("check box", "Access Point", "a click on the Wifi tab")
        click(app.entry("SSID"))
        focus_on("text", "SSID", "a click into it")
        app.select_tab("Ethernet")
        focus_on("check box", "Static IP", "a click on the Ethernet tab")

        # By keyboard; the selected button of the group, whichever it is.
        app.choose("Dynamic IP")
        key("ctrl+Page_Down")
        focus_on("check box", "Access Point", "Ctrl+Page Down")
        app.choose("Client")
        key("ctrl+Page_Up")
        focus_on("check box", "Dynamic IP", "Ctrl+Page Up")
        key("ctrl+Page_Down")
        focus_on("check box", "Client", "Ctrl+Page Down")


if __name__ == "__main__":
    harness.main()
