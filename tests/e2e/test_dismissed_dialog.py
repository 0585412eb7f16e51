"""An accessibility client that counted the application's windows while an
error dialog was up, and asks for them after OK closed it, gets an answer:
the program does not crash building it."""

import pyatspi

import harness
from harness import find_one, press, wait_for


class DismissedDialog(harness.AppTestCase):

    def application(self, app):
        for candidate in harness.children(pyatspi.Registry.getDesktop(0)):
            try:
                if candidate.get_process_id() == app.process.pid:
                    return candidate
            except Exception:
                continue
        self.fail("the program is not on the accessibility bus")

    def test_windows_counted_before_ok_are_asked_for_after(self):
        with self.app_run(mode="debug") as app:
            app.window()
            app.set_entry("Subnet Mask", "255.0.255.0")
            for attempt in range(2):
                press(app.button("Save And Exit"))
                dialog = app.wait_dialog()
                root = self.application(app)
                counted = root.childCount
                self.assertGreaterEqual(counted, 2)
                press(find_one(dialog, role="push button", name="OK"))
                wait_for(lambda: not app.dialogs(), 5, "the dialog to close")
                for index in range(counted):
                    try:
                        root.getChildAtIndex(index)
                    except Exception:
                        pass  # a refused request is an answer as well
                self.assertTrue(app.running(), f"attempt {attempt + 1}: the program ended with "
                                f"status {app.process.poll()}\n" + app.output_report())
                self.assertEqual(harness.role_of(app.window()), "frame")


if __name__ == "__main__":
    harness.main()
