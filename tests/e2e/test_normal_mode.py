"""Normal mode: the run is bracketed by "unlock" and "rollback". The program
runs in a private mount namespace whose system connection directory is a
scratch copy of the sample profiles (the harness checks that the machine's
own directory stays untouched)."""

import unittest

import harness


class NormalMode(harness.AppTestCase):

    def test_exit_without_saving_unlock_then_rollback_twice(self):
        app = self.start_app(mode="normal")
        app.window()
        # "unlock" is asked for before anything else happens.
        self.assertEqual(app.wait_handler_calls(1), [["unlock"]])
        out = app.stdout_lines()
        self.assertEqual(out[0], "Starting application for Calderis")
        self.assertIn("NetworkManagerDirectoryPath: " + harness.SYSTEM_CONNECTIONS, out)
        # The profiles seen are the private copy: the sample static address.
        self.assertEqual(app.get_entry("IP Address"), "192.168.1.10")

        harness.press(app.button("Exit Without Saving"))
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(app.wait_handler_calls(3), [["unlock"], ["rollback"], ["rollback"]])
        self.assertIn("Closing program without saving", app.stdout_lines())

    def test_first_argument_other_than_1_is_normal_mode(self):
        for argument in ("01", "1 ", "x"):
            with self.subTest(argument=argument):
                app = self.start_app(mode="normal", args=[argument])
                # The framework gets the argument and, having no way to open
                # it, ends the run at once; "rollback" still follows.
                status = app.wait_exit()
                self.assertNotEqual(status, 0)
                self.assertEqual(app.stdout_lines()[0], "Starting application for Calderis")
                self.assertEqual(app.wait_handler_calls(2), [["unlock"], ["rollback"]])

    @unittest.skip("closing through the window manager needs a window manager; none runs here")
    def test_window_closed_by_window_manager_sends_rollback(self):
        pass


if __name__ == "__main__":
    harness.main()
