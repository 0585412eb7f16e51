"""However a normal run ends, exactly one closing "rollback" follows its
"unlock", and no handler action comes after it: a close from the window or
the window manager, a signal, a kill or a crash of the program. A start
without a display and a second start while the first runs send no handler
action at all. Each run has a private system connection directory and a
logging handler on a PATH entry owned by root."""

import fcntl
import os
import signal
import time

import harness
from harness import press, role_of, wait_for

UNLOCK = ["unlock"]
ROLLBACK = ["rollback"]


def signalled(number):
    return lambda test, app: os.kill(app.process.pid, number)


def exit_without_saving(test, app):
    press(app.button("Exit Without Saving"))


def save_and_exit(test, app):
    press(app.button("Save And Exit"))


def window_manager_close(test, app):
    app.close_like_window_manager()


# name, what ends the run, exit status, the handler calls after "unlock",
# a line the program prints on the way out (or None)
ENDINGS = [
    ("Exit Without Saving", exit_without_saving, 0, [ROLLBACK, ROLLBACK],
     "Closing program without saving"),
    ("Save And Exit", save_and_exit, 0, [["finalize_ethernet", "ethernet"], ROLLBACK], None),
    ("window-manager close", window_manager_close, 0, [ROLLBACK], None),
    ("SIGTERM", signalled(signal.SIGTERM), 0, [ROLLBACK], "Closing program on SIGTERM"),
    ("SIGHUP", signalled(signal.SIGHUP), 0, [ROLLBACK], "Closing program on SIGHUP"),
    ("SIGINT", signalled(signal.SIGINT), 0, [ROLLBACK], "Closing program on SIGINT"),
    ("SIGKILL", signalled(signal.SIGKILL), -signal.SIGKILL, [ROLLBACK], None),
    ("a crash", signalled(signal.SIGSEGV), -signal.SIGSEGV, [ROLLBACK], None),
]


class RunEndings(harness.AppTestCase):

    def wait_quiet(self, app, helpers):
        """Waits until the program and every process it left (the guard) are
        gone: after that no one is left to start a handler."""
        wait_for(lambda: not any(os.path.exists(f"/proc/{pid}") for pid in helpers), 15,
                 f"the program's helpers {helpers} to end")

    def test_each_ending_sends_one_closing_rollback_and_nothing_after_it(self):
        for name, end, status, after_unlock, line in ENDINGS:
            with self.subTest(ending=name), self.app_run(mode="normal") as app:
                app.window()
                self.assertEqual(app.wait_handler_calls(1), [UNLOCK])
                # The "unlock" child is reaped as it ends; the guard stays.
                wait_for(lambda: "Z" not in app.child_states().values(), 10,
                         f"no zombie child, have {app.child_states()}")
                helpers = list(app.child_states())
                self.assertEqual(len(helpers), 1, "one guard process")

                end(self, app)
                self.assertEqual(app.wait_exit(), status)
                self.wait_quiet(app, helpers)
                app.wait_handler_calls(1 + len(after_unlock))
                self.assertEqual(app.handler_calls_in_start_order(), [UNLOCK] + after_unlock)
                if line is not None:
                    self.assertIn(line, app.stdout_lines())
                self.assertEqual(app.stdout_lines().count(
                    "Calling permissions handler action: rollback"),
                    after_unlock.count(ROLLBACK))

    def test_a_second_signal_while_closing_still_ends_with_the_rollback(self):
        app = self.start_app(mode="normal")
        app.window()
        app.wait_handler_calls(1)
        helpers = list(app.child_states())
        os.kill(app.process.pid, signal.SIGTERM)
        os.kill(app.process.pid, signal.SIGTERM)
        os.kill(app.process.pid, signal.SIGINT)
        self.assertEqual(app.wait_exit(), 0)
        self.wait_quiet(app, helpers)
        self.assertEqual(app.wait_handler_calls(2), [UNLOCK, ROLLBACK])

    def test_a_signal_while_the_closing_rollback_starts_still_ends_through_the_close(self):
        # Standard output is a one-page pipe with room for the line of the
        # first signal but not for the closing rollback's: the run then waits
        # in its close, with the rollback's child writing, until the pipe is read.
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
        size = fcntl.fcntl(write_end, fcntl.F_GETPIPE_SZ)
        try:
            app = self.start_app(mode="normal", stdout=write_end)
        finally:
            os.close(write_end)
        app.window()
        self.assertEqual(app.wait_handler_calls(1), [UNLOCK])
        wait_for(lambda: "Z" not in app.child_states().values(), 10, "the unlock child reaped")
        helpers = list(app.child_states())
        os.set_blocking(read_end, False)
        printed = b""
        while True:
            try:
                chunk = os.read(read_end, 65536)
            except BlockingIOError:
                break
            printed += chunk
        self.assertIn(b"Calling permissions handler action: unlock\n", printed)
        closing = b"Closing program on SIGTERM\n"
        with open(f"/proc/{app.process.pid}/fd/1", "wb", buffering=0) as out:
            out.write(b"x" * (size - len(closing) - 8))

        os.kill(app.process.pid, signal.SIGTERM)
        # The window is gone and the rollback's child waits to write.
        wait_for(lambda: len(app.child_states()) == 2, 15,
                 f"the closing rollback's child, have {app.child_states()}")
        os.kill(app.process.pid, signal.SIGTERM)
        time.sleep(0.3 * harness.TIME_SCALE)
        self.assertTrue(app.running(), "the second signal ended the run")
        os.set_blocking(read_end, True)
        rest = printed
        while True:
            chunk = os.read(read_end, 65536)
            if not chunk:
                break
            rest += chunk
        self.assertEqual(app.wait_exit(), 0)
        self.wait_quiet(app, helpers)
        self.assertEqual(app.wait_handler_calls(2), [UNLOCK, ROLLBACK])
        self.assertEqual(rest.replace(b"x", b"").count(closing), 1)

    def test_signals_close_a_debug_run_as_well(self):
        for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            name = signal.Signals(number).name
            with self.subTest(signal=name), self.app_run(mode="debug") as app:
                app.window()
                os.kill(app.process.pid, number)
                self.assertEqual(app.wait_exit(), 0)
                self.assertIn("Closing program on " + name, app.stdout_lines())
                self.assertEqual(app.handler_calls(), [])

    def test_no_display_no_handler_action(self):
        for mode in ("normal", "debug"):
            with self.subTest(mode=mode), self.app_run(
                    mode=mode, env={"DISPLAY": "", "WAYLAND_DISPLAY": ""}) as app:
                self.assertEqual(app.wait_exit(), 1)
                self.assertEqual(app.stderr_lines(), [
                    "Error: Unable to open a display: DISPLAY is not set; nothing was changed"])
                self.assertEqual(len(app.stdout_lines()), 1)
                time.sleep(0.3)
                self.assertEqual(app.handler_calls_in_start_order(), [])

    def test_a_second_start_hands_over_and_leaves_the_first_unlocked(self):
        first = self.start_app(mode="normal")
        first.window()
        self.assertEqual(first.wait_handler_calls(1), [UNLOCK])

        second = self.start_app(mode="normal")
        self.assertEqual(second.wait_exit(), 0)
        self.assertEqual(second.stdout_lines(), [
            "Starting application for Calderis",
            "Orvik Network Manager is already running: showing its window"])
        time.sleep(0.3)
        self.assertEqual(second.handler_calls_in_start_order(), [])
        # The first still runs, with its one window and no closing action yet.
        self.assertTrue(first.running())
        frames = [t for t in first._toplevels() if role_of(t) == "frame"]
        self.assertEqual([f.name for f in frames], [harness.WINDOW_TITLE])
        self.assertEqual(first.handler_calls_in_start_order(), [UNLOCK])

        helpers = list(first.child_states())
        first.close_like_window_manager()
        self.assertEqual(first.wait_exit(), 0)
        self.wait_quiet(first, helpers)
        self.assertEqual(first.wait_handler_calls(2), [UNLOCK, ROLLBACK])


if __name__ == "__main__":
    harness.main()
