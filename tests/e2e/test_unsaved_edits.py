"""Save And Exit saves the tab that shows. Edits on the other tab are either
saved or named in a dialog before anything is written: the operator goes
back to them, or saves the showing tab alone as before. With no edits
elsewhere nothing is asked."""

import harness
from harness import dialog_texts, find_one, press, wait_for

def ethernet_edit(app):
    app.set_entry("IP Address", "192.168.1.77")


def wifi_edit(app):
    app.select_tab("Wifi")
    app.set_entry("SSID", "Elsewhere")


# what, the edit, the tab saved, the tab named in the dialog
CASES = [
    ("Ethernet address, saving Wifi", ethernet_edit, "Wifi", "Ethernet"),
    ("Ethernet mode, saving Wifi", lambda app: app.choose("Dynamic IP"), "Wifi", "Ethernet"),
    ("Wifi SSID, saving Ethernet", wifi_edit, "Ethernet", "Wifi"),
]


class UnsavedEdits(harness.AppTestCase):

    def test_other_tab_edit_is_named_before_anything_is_written(self):
        for what, edit, saved, named in CASES:
            for answer in ("Go Back to " + named, "Save " + saved + " Only"):
                with self.subTest(what, answer=answer), self.app_run(mode="debug") as app:
                    app.window()
                    edit(app)
                    app.select_tab(saved)
                    press(app.button("Save And Exit"))
                    dialog = app.wait_dialog()
                    texts = dialog_texts(dialog)
                    self.assertEqual(texts[0], f"Your {named} changes will not be saved")
                    self.assertIn(f"saves only the {saved} tab", texts[1])
                    # Nothing written while the operator decides.
                    self.assertFilesEqual(app, harness.sample_files())
                    self.assertEqual(app.handler_calls(), [])
                    press(find_one(dialog, role="push button", name=answer))
                    wait_for(lambda: not app.dialogs(), 5, "the dialog to close")
                    if answer.startswith("Go Back"):
                        wait_for(lambda: "selected" in harness.states_of(app.tab(named)), 5,
                                 f"the {named} tab shown")
                        self.assertTrue(app.running())
                        self.assertFilesEqual(app, harness.sample_files())
                        press(app.button("Exit Without Saving"))
                        self.assertEqual(app.wait_exit(), 0)
                        continue
                    self.assertEqual(app.wait_exit(), 0)
                    action = "finalize_ethernet" if saved == "Ethernet" else "finalize_wifi"
                    self.assertEqual(app.wait_handler_calls(1)[0][0], action)

    def test_no_edit_elsewhere_asks_nothing(self):
        with self.app_run(mode="debug") as app:
            app.window()
            app.select_tab("Wifi")
            app.select_tab("Ethernet")
            app.set_entry("IP Address", "192.168.1.77")
            press(app.button("Save And Exit"))
            self.assertEqual(app.wait_exit(), 0)
            self.assertEqual(app.wait_handler_calls(1)[0][0], "finalize_ethernet")


if __name__ == "__main__":
    harness.main()
