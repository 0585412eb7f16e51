"""A save whose finalize action cannot be started is on disk but not applied:
the operator is told so in a dialog, and once they close it the run ends as
after a save, with a failure status."""

import os

import harness
from harness import dialog_texts, find_one, press, wait_for

# tab, a field changed on it, what the saved keyfile then holds
CASES = [
    ("Ethernet", "Wired connection 1.nmconnection", "DNS Server", "9.9.9.9", b"dns=9.9.9.9\n"),
    ("Wifi", "Hotspot.nmconnection", "IP Address", "10.42.0.7",
     b"address1=10.42.0.7/24,10.42.0.1\n"),
]


class FinalizeFailure(harness.AppTestCase):

    def test_saved_but_not_applied_is_shown_then_the_run_ends_with_a_failure(self):
        for tab, profile, field, value, saved in CASES:
            with self.subTest(tab=tab), self.app_run(mode="normal") as app:
                app.window()
                self.assertEqual(app.wait_handler_calls(1), [["unlock"]])
                if tab != "Ethernet":
                    app.select_tab(tab)
                app.set_entry(field, value)
                # The handler can no longer be started.
                os.chmod(app.handler_wrapper, 0o644)
                press(app.button("Save And Exit"))

                dialog = app.wait_dialog()
                primary = f"Your {tab} settings were saved but could not be applied"
                self.assertEqual(dialog.name, primary)
                self.assertEqual(dialog_texts(dialog), [
                    primary,
                    "The program that applies them, orvik-network-permissions-handler, "
                    "could not be started.",
                    "OK"])
                # The window is gone; the settings are on disk.
                self.assertFalse([t for t in app._toplevels()
                                  if t.name == harness.WINDOW_TITLE and harness.on_screen(t)])
                self.assertIn(saved, harness.read_bytes(app.profile_path(profile)))
                self.assertTrue(app.running())
                self.assertIn("Failed to execute orvik-network-permissions-handler: "
                              "Permission denied", app.stderr_lines())
                self.assertIn(f"Error: The {tab} settings were saved but could not be "
                              "applied: orvik-network-permissions-handler could not be started",
                              app.stderr_lines())

                # Once the dialog is closed the run ends, and "rollback" follows.
                os.chmod(app.handler_wrapper, 0o755)
                press(find_one(dialog, role="push button", name="OK"))
                self.assertEqual(app.wait_exit(), 1)
                wait_for(lambda: len(app.handler_calls_in_start_order()) >= 2, 10,
                         "the closing rollback")
                app.wait_handler_calls(2)
                self.assertEqual(app.handler_calls_in_start_order(), [["unlock"], ["rollback"]])


if __name__ == "__main__":
    harness.main()
