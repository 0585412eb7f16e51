"""Starts as kiosk images and launchers make them: without a session bus,
with standard descriptors closed, and a handler that is gone by the time the
run ends. Each normal run has a private system connection directory, /run
and /tmp, and a logging handler on a PATH entry only root may write."""

import os
import signal
import tempfile
import shutil

import harness
from harness import press, wait_for

UNLOCK = ["unlock"]
ROLLBACK = ["rollback"]
# Without a session bus; the toolkit's accessibility, which would reach the
# test's accessibility bus all the same, is left out too, as on a kiosk.
NO_BUS = {"DBUS_SESSION_BUS_ADDRESS": None, "GTK_A11Y": "none"}


class LaunchConditions(harness.AppTestCase):

    def wait_guard(self, app):
        """The guard, the one child left once "unlock" was reaped."""
        wait_for(lambda: len(app.child_states()) == 1
                 and "Z" not in app.child_states().values(), 10,
                 f"the guard alone, have {app.child_states()}")
        return list(app.child_states())

    def wait_gone(self, pids):
        wait_for(lambda: not any(os.path.exists(f"/proc/{pid}") for pid in pids), 15,
                 f"{pids} to end")

    def test_without_a_session_bus_a_second_start_changes_nothing(self):
        shared = tempfile.mkdtemp(prefix="orvik-e2e-shared-run-")
        self.addCleanup(shutil.rmtree, shared, True)
        first = self.start_app(mode="normal", env=NO_BUS, run_dir=shared)
        self.assertEqual(first.wait_handler_calls(1), [UNLOCK])
        guard = self.wait_guard(first)

        second = self.start_app(mode="normal", env=NO_BUS, run_dir=shared)
        self.assertEqual(second.wait_exit(), 0)
        self.assertEqual(second.stdout_lines(), [
            "Starting application for Calderis",
            "Orvik Network Manager is already running: nothing was changed"])
        self.assertEqual(second.handler_calls_in_start_order(), [])
        self.assertTrue(first.running())
        self.assertEqual(first.handler_calls_in_start_order(), [UNLOCK])

        os.kill(first.process.pid, signal.SIGTERM)
        self.assertEqual(first.wait_exit(), 0)
        self.wait_gone(guard)
        self.assertEqual(first.wait_handler_calls(2), [UNLOCK, ROLLBACK])
        self.assertEqual(second.handler_calls_in_start_order(), [])

        # Once the first has ended, a start runs again.
        third = self.start_app(mode="normal", env=NO_BUS, run_dir=shared)
        self.assertEqual(third.wait_handler_calls(1), [UNLOCK])
        os.kill(third.process.pid, signal.SIGTERM)
        self.assertEqual(third.wait_exit(), 0)

    def test_where_a_second_start_cannot_be_told_apart_nothing_starts(self):
        if os.geteuid() != 0 or not harness.private_mounts_available():
            self.skipTest("needs root and a private mount namespace: normal mode, and a "
                          "directory given to another user")
        shared = tempfile.mkdtemp(prefix="orvik-e2e-shared-run-")
        self.addCleanup(shutil.rmtree, shared, True)
        # Someone else's directory where the lock belongs.
        os.mkdir(os.path.join(shared, "orvik-network-manager"), 0o700)
        os.chown(os.path.join(shared, "orvik-network-manager"), 65534, 65534)
        app = self.start_app(mode="normal", env=NO_BUS, run_dir=shared)
        self.assertEqual(app.wait_exit(), 1)
        self.assertEqual(app.stderr_lines(), [
            "Error: Unable to tell whether Orvik Network Manager is already running: "
            "/run/orvik-network-manager is not owned by root; nothing was changed"])
        self.assertEqual(app.handler_calls_in_start_order(), [])
        self.assertFilesEqual(app, harness.sample_files())

    def test_closed_standard_descriptors_change_no_ending(self):
        endings = [
            ("SIGTERM", lambda app: os.kill(app.process.pid, signal.SIGTERM)),
            ("window-manager close", lambda app: app.close_like_window_manager()),
        ]
        for closed in [(1,), (0,), (2,), (0, 1, 2)]:
            for name, end in endings:
                with self.subTest(closed=closed, ending=name), \
                        self.app_run(mode="normal", closed=closed) as app:
                    app.window()
                    self.assertEqual(app.wait_handler_calls(1), [UNLOCK])
                    guard = self.wait_guard(app)
                    end(app)
                    self.assertEqual(app.wait_exit(), 0)
                    self.wait_gone(guard)
                    self.assertEqual(app.wait_handler_calls(2), [UNLOCK, ROLLBACK])
                    if 2 not in closed:
                        self.assertEqual(app.stderr_lines(), [])

    def test_a_closing_rollback_that_cannot_start_fails_the_run_and_the_guard_sends_it(self):
        app = self.start_app(mode="normal")
        app.window()
        self.assertEqual(app.wait_handler_calls(1), [UNLOCK])
        guard = self.wait_guard(app)
        # The handler goes away during the run.
        os.remove(app.handler_wrapper)
        app.close_like_window_manager()
        self.assertEqual(app.wait_exit(), 1)
        self.assertEqual(app.stderr_lines(), [
            "Failed to execute orvik-network-permissions-handler: No such file or directory",
            "Error: The closing rollback could not be sent: orvik-network-permissions-handler "
            "could not be started"])
        self.wait_gone(guard)
        # The guard starts the handler it checked at the start.
        self.assertEqual(app.wait_handler_calls(2), [UNLOCK, ROLLBACK])


if __name__ == "__main__":
    harness.main()
