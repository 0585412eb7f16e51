"""The application starts in debug mode, shows its window with both tabs and
buttons, follows the mode buttons, and leaves without saving."""

import os

import harness
from harness import click, find_all, is_checked, visible_texts, wait_for


def sample_bytes():
    return {name: harness.read_bytes(os.path.join(harness.SAMPLE_PROFILES, name))
            for name in sorted(os.listdir(harness.SAMPLE_PROFILES))}


def profile_bytes(app):
    return {name: harness.read_bytes(app.profile_path(name))
            for name in sorted(os.listdir(app.connection_dir))}


class DebugStartup(harness.AppTestCase):

    def test_window_shows_both_tabs_and_both_buttons(self):
        app = self.start_app(mode="debug")
        window = app.window()
        tabs = [label.name for tab in find_all(window, role="page tab")
                for label in find_all(tab, role="label")]
        self.assertEqual(tabs, ["Ethernet", "Wifi"])
        # A screen reader announces each tab by the text on it.
        self.assertEqual([tab.name for tab in find_all(window, role="page tab")], tabs)
        self.assertIn("selected", harness.states_of(app.tab("Ethernet")))
        buttons = [b.name for b in find_all(window, role="push button")]
        self.assertEqual(buttons, ["Save And Exit", "Exit Without Saving"])
        # The Ethernet page is in front, with its mode choice.
        modes = [b.name for b in find_all(app.current_page(), role="check box")]
        self.assertEqual(modes, ["Static IP", "Dynamic IP"])
        out = app.stdout_lines()
        self.assertEqual(out[0], "Starting application in debug mode")
        self.assertIn("NetworkManagerDirectoryPath: " + app.connection_dir, out)
        self.assertIn("Current Page: 0", out)
        self.assertEqual(app.handler_calls(), [])

    def test_mode_buttons_change_what_is_shown(self):
        app = self.start_app(mode="debug")
        app.window()
        # Ethernet: the sample profile has a static address.
        self.assertTrue(is_checked(app.radio("Static IP")))
        self.assertIn("IP Address", app.page_labels())
        app.choose("Dynamic IP")
        wait_for(lambda: "IP Address" not in app.page_labels(), 5,
                 "the static address fields to hide")
        self.assertFalse(is_checked(app.radio("Static IP")))
        app.choose("Static IP")
        wait_for(lambda: "Subnet Mask" in app.page_labels(), 5, "the static address fields")

        # Wi-Fi: the sample profile is an access point.
        app.select_tab("Wifi")
        self.assertFalse("selected" in harness.states_of(app.tab("Ethernet")))
        page = app.current_page()
        modes = [b.name for b in find_all(page, role="check box", name=None)
                 if b.name in ("Disabled", "Client", "Access Point")]
        self.assertEqual(modes, ["Disabled", "Client", "Access Point"])
        self.assertTrue(is_checked(app.radio("Access Point")))
        ap_fields = {"Below info is only for access points", "Channel (2.4 GHz)", "IP Address",
                     "Subnet Mask"}
        self.assertTrue(ap_fields <= set(app.page_labels()), app.page_labels())
        self.assertIn("Switched to tab with index 1", app.stdout_lines())

        app.choose("Client")
        wait_for(lambda: not ap_fields & set(app.page_labels()), 5,
                 "the access-point fields to hide")
        self.assertTrue({"SSID", "Password"} <= set(app.page_labels()))

        app.choose("Disabled")
        wait_for(lambda: "SSID" not in app.page_labels(), 5, "the client fields to hide")
        self.assertFalse(ap_fields & set(app.page_labels()))

        app.choose("Access Point")
        wait_for(lambda: ap_fields <= set(app.page_labels()), 5, "the access-point fields")
        # The DHCP section is never shown.
        self.assertNotIn("Enable DHCP", app.page_labels())

        # Back on Ethernet, nothing of the Wi-Fi page shows.
        app.select_tab("Ethernet")
        labels = app.page_labels()
        self.assertIn("DNS Server", labels)
        self.assertFalse({"SSID", "Channel (2.4 GHz)"} & set(visible_texts(app.window())))

    def test_exit_without_saving_sends_one_rollback_and_writes_nothing(self):
        app = self.start_app(mode="debug")
        app.window()
        app.select_tab("Wifi")
        app.choose("Client")  # a change that is not saved
        harness.press(app.button("Exit Without Saving"))
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(app.wait_handler_calls(1), [["rollback"]])
        self.assertIn("Closing program without saving", app.stdout_lines())
        self.assertIn("Calling permissions handler action: rollback", app.stdout_lines())
        self.assertEqual(profile_bytes(app), sample_bytes())

    def test_window_closed_by_window_manager_ends_without_rollback(self):
        app = self.start_app(mode="debug")
        app.window()
        app.close_like_window_manager()
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(app.wait_handler_calls(0), [])
        self.assertNotIn("Closing program without saving", app.stdout_lines())
        self.assertEqual(profile_bytes(app), sample_bytes())

    def test_further_arguments_after_1_are_not_seen_by_the_application(self):
        # With default flags the application would refuse file arguments.
        app = self.start_app(mode="debug", args=["1", "extra", "--unknown"])
        app.window()
        self.assertEqual(app.stdout_lines()[0], "Starting application in debug mode")
        harness.press(app.button("Exit Without Saving"))
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(app.wait_handler_calls(1), [["rollback"]])


if __name__ == "__main__":
    harness.main()
