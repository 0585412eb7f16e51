"""Normal mode: the run is bracketed by "unlock" and "rollback". The program
runs in a private mount namespace whose system connection directory is a
scratch copy of the sample profiles (the harness checks that the machine's
own directory stays untouched)."""

import os
import time
import unittest

import harness
from harness import dialog_texts, find_one, press, wait_for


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

    def test_a_command_line_that_asks_for_no_run_is_answered_before_anything_is_done(self):
        usage = ("Usage: orvik-network-manager [1]  (no argument: the device's connections; "
                 "1: debug mode)")
        # arguments, exit status, what stdout and stderr hold
        cases = [
            (["--help"], 0, [usage], []),
            (["-h"], 0, [usage], []),
            (["--version"], 2, [], [usage]),
            (["--gapplication-service"], 2, [], [usage]),
            (["debug"], 2, [], [usage]),
            (["01"], 2, [], [usage]),
            (["1 "], 2, [], [usage]),
            (["2"], 2, [], [usage]),
            (["/etc/NetworkManager/system-connections/x.nmconnection"], 2, [], [usage]),
            (["", "1"], 2, [], [usage]),
        ]
        for args, status, out, err in cases:
            with self.subTest(args=args), self.app_run(mode="normal", args=args) as app:
                self.assertEqual(app.wait_exit(), status)
                self.assertEqual(app.stdout_lines(), out)
                self.assertEqual(app.stderr_lines(), err)
                self.assertEqual(app.handler_calls_in_start_order(), [])
                self.assertFilesEqual(app, harness.sample_files())
                self.assertFalse(os.path.exists(app.update_settings_path))

    def test_window_closed_by_window_manager_ends_with_the_one_rollback(self):
        app = self.start_app(mode="normal")
        app.window()
        app.close_like_window_manager()
        self.assertEqual(app.wait_exit(), 0)
        # Only the entry's own "rollback": the window sent none.
        self.assertEqual(app.wait_handler_calls(2), [["unlock"], ["rollback"]])
        self.assertNotIn("Closing program without saving", app.stdout_lines())
        self.assertFilesEqual(app, harness.sample_files())

    @unittest.skipIf(harness.emulated(),
                     "under an emulator strace sees the emulator's calls, not the program's")
    def test_unlock_starts_before_the_directory_is_read_and_200_ms_pass(self):
        app = self.start_app(mode="normal", strace=["%file", "%process", "getdents64"])
        app.window()
        harness.press(app.button("Exit Without Saving"))
        self.assertEqual(app.wait_exit(), 0)
        calls = app.trace_lines()
        program = calls[0][0]
        unlock = [pid for pid, _, call in calls
                  if call.startswith(("execve(", "execveat(")) and '"unlock"]' in call and call.endswith("= 0")]
        self.assertTrue(unlock, "no handler was started with unlock")
        # The start of "unlock" is the fork that made that child.
        forks = [t for pid, t, call in calls if pid == program and call.endswith(f"= {unlock[0]}")
                 and any(name in call for name in ("clone", "fork"))]
        # Any call on the directory or on a file in it.
        directory = f'"{harness.SYSTEM_CONNECTIONS}'
        reads = [(t, call) for pid, t, call in calls if pid == program and directory in call]
        self.assertEqual(len(forks), 1, calls[:50])
        self.assertTrue(reads, "the connection directory was never read")
        first_read, first_call = reads[0]
        # Everything the program does with the directory comes after the fork,
        # and the first of it at least 200 ms later (a line's time is never
        # later than the moment its call returned, so the gap is never overstated).
        self.assertGreaterEqual(first_read - forks[0], 0.200, first_call)
        opened = [call for _, call in reads if call.startswith("openat(")
                  and f'{directory}"' in call]
        self.assertTrue(opened, reads)
        descriptor = opened[0].rsplit("= ", 1)[1]
        self.assertTrue(any(pid == program and t > first_read and
                            call.startswith(f"getdents64({descriptor},")
                            for pid, t, call in calls), "the directory was not listed")
    def test_a_start_that_cannot_unlock_tells_the_operator_before_any_edit(self):
        # A first PATH entry that does not exist in the run's private /run,
        # then the test's own PATH, which the private mounts need.
        path = "/run/orvik-e2e-no-handler:" + os.environ.get("PATH", "/usr/bin:/bin")
        places = [entry for entry in path.split(":") if entry.startswith("/")]
        program = "orvik-network-permissions-handler"
        if any(os.path.exists(os.path.join(place, program)) for place in places[1:]):
            self.skipTest(f"{program} is installed on this machine's PATH")
        app = self.start_app(mode="normal", env={"PATH": path})
        window = app.window()
        shown = time.monotonic()
        dialog = app.wait_dialog(timeout=2.0)
        self.assertLessEqual(time.monotonic() - shown, 2.0 * harness.TIME_SCALE)
        primary = "Your changes may not be applied"
        self.assertEqual(dialog.name, primary)
        self.assertEqual(dialog_texts(dialog), [
            primary,
            f"The program that applies them, {program}, could not be started. It was looked "
            f"for in {', '.join(places)}.",
            "OK"])
        # First on standard error (the toolkit may add its own warnings later).
        self.assertEqual(app.stderr_lines()[:2], [
            f"Failed to execute {program}: No such file or directory",
            f"Error: The unlock could not be sent: {program} could not be started (looked for "
            f"in {', '.join(places)}); changes may not be applied"])
        # It stands before the window's fields until the operator closes it.
        self.assertIn("modal", harness.states_of(dialog))
        press(find_one(dialog, role="push button", name="OK"))
        wait_for(lambda: not app.dialogs(), 5, "the dialog to close")
        app.set_entry("DNS Server", "9.9.9.9")
        self.assertEqual(app.get_entry("DNS Server"), "9.9.9.9")
        harness.press(app.button("Exit Without Saving"))
        # The closing rollback cannot be started either.
        self.assertEqual(app.wait_exit(), 1)
        self.assertFilesEqual(app, harness.sample_files())
        self.assertEqual(app.handler_calls_in_start_order(), [])


if __name__ == "__main__":
    harness.main()
