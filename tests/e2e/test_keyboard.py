"""The keyboard alone: Alt and a letter press each button, Tab passes over the
read-only device fields, and after a refused save the focus is on the first
field its dialog named."""

import os
import subprocess

import harness
from harness import click, extents, find_one, focused, press, role_of, states_of, wait_for
from test_save_ethernet import SAMPLE, STATIC_FILE, STATIC_INPUT, STATIC_RECORD

# The Tab stops of each page from its selected mode button round to it again,
# in the order a switch to the tab starts from. The unnamed panel is the
# notebook's row of tabs; the toolkit's drop-down takes the focus in a button
# of its own that carries no name.
TAB_STOPS = {
    "Wifi": [("check box", "Access Point"), ("text", "SSID"), ("text", "Password"),
             ("check box", "Show Password"), ("text", "IP Address"), ("text", "Subnet Mask"),
             ("push button", "GtkToggleButton"), ("push button", "Save And Exit"),
             ("push button", "Exit Without Saving"), ("panel", "")],
    "Ethernet": [("check box", "Static IP"), ("text", "IP Address"), ("text", "Subnet Mask"),
                 ("text", "Default Gateway"), ("text", "DNS Server"),
                 ("push button", "Save And Exit"), ("push button", "Exit Without Saving"),
                 ("panel", "")],
}
DEVICE = {"Ethernet": "eth0", "Wifi": "wlan0"}


def key(keys):
    subprocess.run(["xdotool", "key", keys], check=True)


def focus_of(window):
    return [(role_of(a), a.name) for a in focused(window)]


class Keyboard(harness.AppTestCase):

    def wait_focus(self, window, role, name, how):
        wait_for(lambda: focus_of(window) == [(role, name)], 10,
                 f"the focus on {name!r} after {how}, have {focus_of(window)}")

    def type_into(self, app, label, text):
        """Types over the text of a field, from the keyboard."""
        click(app.entry(label))
        self.wait_focus(app.window(), "text", label, "a click into it")
        key("ctrl+a")
        subprocess.run(["xdotool", "type", "--delay", "20", text], check=True)
        wait_for(lambda: app.get_entry(label) == text, 10, f"{label!r} holding {text!r}")

    def test_alt_and_a_letter_press_each_button(self):
        # Typed, then Alt+E: nothing is saved.
        with self.app_run(mode="debug") as app:
            app.window()
            self.type_into(app, "IP Address", STATIC_INPUT["IP Address"])
            key("alt+e")
            self.assertEqual(app.wait_exit(), 0)
            self.assertEqual(app.wait_handler_calls(1), [["rollback"]])
            self.assertFilesEqual(app, harness.sample_files())
            self.assertFalse(os.path.lexists(app.update_settings_path))
            self.assertIn("Closing program without saving", app.stdout_lines())

        # Typed, then Alt+S: saved as a click on Save And Exit saves it.
        with self.app_run(mode="debug") as app:
            app.window()
            for label, text in STATIC_INPUT.items():
                self.type_into(app, label, text)
            key("alt+s")
            self.assertEqual(app.wait_exit(), 0)
            expected = harness.sample_files()
            expected[SAMPLE] = STATIC_FILE
            self.assertFilesEqual(app, expected)
            self.assertEqual(harness.read_bytes(app.update_settings_path), STATIC_RECORD)
            self.assertEqual(app.wait_handler_calls(1), [["finalize_ethernet", "ethernet"]])

    def test_tab_passes_over_the_device_field(self):
        app = self.start_app(mode="debug")
        window = app.window()
        for tab, stops in TAB_STOPS.items():
            with self.subTest(tab=tab):
                app.select_tab(tab)
                self.wait_focus(window, *stops[0], f"a click on the {tab} tab")
                seen = []
                for _ in range(len(stops)):
                    seen += focus_of(window)
                    key("Tab")
                    wait_for(lambda: focus_of(window) and focus_of(window) != seen[-1:], 10,
                             f"the focus to move on from {seen[-1:]}")
                self.assertEqual(seen, stops)
                self.assertEqual(focus_of(window), stops[:1], "Tab went round to the start")

                # Still read by a screen reader, read-only; a click gives it no
                # focus, so no text cursor shows in it.
                device = find_one(app.page(tab), role="text", name="Device")
                self.assertEqual(harness.entry_text(device), DEVICE[tab])
                self.assertIn("read only", states_of(device))
                click(device)
                key("Tab")
                self.wait_focus(window, *stops[1], "a click on the Device field and Tab")

    def test_a_refused_save_leaves_the_focus_on_the_first_field_named(self):
        # tab, mode chosen or None, {entry label: text}, how the dialog is
        # answered, the field focused after
        cases = [
            ("Ethernet", None, {"Subnet Mask": "255.0.255.0", "Default Gateway": "lab-router"},
             "OK", "Subnet Mask"),
            ("Wifi", "Client", {"SSID": "", "Password": "Sh0rt"}, "Escape", "SSID"),
            ("Wifi", None, {"Password": "Sh0rt"}, "OK", "Password"),
        ]
        self.secrets |= {"Sh0rt"}
        for tab, mode, typed, answer, field in cases:
            with self.subTest(tab=tab, typed=typed), self.app_run(mode="debug") as app:
                window = app.window()
                if tab != "Ethernet":
                    app.select_tab(tab)
                if mode is not None:
                    app.choose(mode)
                for label, text in typed.items():
                    app.set_entry(label, text)
                click(app.button("Save And Exit"))
                dialog = app.wait_dialog()
                if answer == "OK":
                    press(find_one(dialog, role="push button", name="OK"))
                else:
                    # Keys go to the window under the pointer: no window manager runs.
                    x, y, w, h = extents(dialog)
                    subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2)],
                                   check=True)
                    key("Escape")
                wait_for(lambda: not app.dialogs(), 5, "the dialog to close")
                self.wait_focus(window, "text", field, f"{answer} closed the dialog")
                for label, text in typed.items():
                    self.assertEqual(app.get_entry(label), text)
                self.assertFilesEqual(app, harness.sample_files())


if __name__ == "__main__":
    harness.main()
