"""Starts as kiosk images and launchers make them: without a session bus,
with standard descriptors closed, a handler that is gone by the time the
run ends, and the settle program at work as NetworkManager starts. Each normal run has a private system connection directory, /run
and /tmp, and a logging handler on a PATH entry only root may write."""

import fcntl
import os
import signal
import subprocess
import tempfile
import shutil
import time

import harness
from harness import press, wait_for

# The settle program, run inside a window's own mount namespace.
SETTLE = os.environ.get("ORVIK_E2E_SETTLE", "")
SYSTEM = harness.SYSTEM_CONNECTIONS
UNLOCK = ["unlock"]
ROLLBACK = ["rollback"]
# Without a session bus; the toolkit's accessibility, which would reach the
# test's accessibility bus all the same, is left out too, as on a kiosk.
NO_BUS = {"DBUS_SESSION_BUS_ADDRESS": None, "GTK_A11Y": "none"}


# A mode change cut off by a power cut after its new profile took its name:
# both profiles for wlan0, and the record that tells the next start to roll
# it back.
OLD = b"[connection]\nid=Hotspot\ntype=wifi\ninterface-name=wlan0\n\n[wifi]\nmode=ap\nssid=Yard\n"
NEW = (b"[connection]\nid=wlan0\ntype=wifi\ninterface-name=wlan0\n\n[wifi]\n"
       b"mode=infrastructure\nssid=HomeNet\n")


def fnv(data):
    h = 14695981039346656037
    for byte in data:
        h = ((h ^ byte) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return h


def plant_cut_off_mode_change(directory):
    record = (f"orvik-intent 2\nreplace\t.orvik-tmp-Qw12Er\twlan0.nmconnection\tfile\t"
              f"{len(NEW)}\t{fnv(NEW):016x}\tfresh\nremove\tHotspot.nmconnection\tfile\t"
              f"{len(OLD)}\t{fnv(OLD):016x}\nend\n").encode()
    for name, data in (("Hotspot.nmconnection", OLD), ("wlan0.nmconnection", NEW),
                       (".orvik-intent", record)):
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)
        os.chmod(os.path.join(directory, name), 0o600)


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

    def directory_lock(self, run_dir):
        place = os.path.join(run_dir, "orvik-network-manager")
        os.makedirs(place, mode=0o700, exist_ok=True)
        fd = os.open(os.path.join(place, "directory.lock"), os.O_RDWR | os.O_CREAT, 0o600)
        self.addCleanup(os.close, fd)
        return fd

    def settle_in(self, app):
        """The settle program in the run's own mount namespace, as the
        NetworkManager unit starts it."""
        if not SETTLE:
            self.skipTest("ORVIK_E2E_SETTLE does not name the settle program")
        program = subprocess.Popen(["nsenter", "-t", str(app.process.pid), "-m", "--", SETTLE],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(program.wait)
        self.addCleanup(program.stdout.close)
        self.addCleanup(program.stderr.close)
        return program

    def test_a_settle_run_during_a_start_waits_for_it(self):
        """NetworkManager starting while the window starts: the settle run
        waits for the window to settle the directory, and returns once
        nothing of the cut-off save is left."""
        shared = tempfile.mkdtemp(prefix="orvik-e2e-shared-run-")
        self.addCleanup(shutil.rmtree, shared, True)
        app = harness.App(mode="normal", profiles=None, run_dir=shared)
        self.apps.append(app)
        self.addCleanup(app.close)
        plant_cut_off_mode_change(app.connection_dir)
        lock = self.directory_lock(shared)
        app.start()
        # Caught while it holds the directory: stopped first, so that what
        # the lock says holds until it goes on.
        deadline = time.monotonic() + 30 * harness.TIME_SCALE
        while True:
            self.assertLess(time.monotonic(), deadline, "the start never held the directory\n"
                            + app.output_report())
            os.kill(app.process.pid, signal.SIGSTOP)
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                fcntl.flock(lock, fcntl.LOCK_UN)
            except BlockingIOError:
                break
            os.kill(app.process.pid, signal.SIGCONT)
            time.sleep(0.002)
        try:
            settle = self.settle_in(app)
            waiting = settle.stdout.readline().decode()
        finally:
            os.kill(app.process.pid, signal.SIGCONT)
        status = settle.wait(timeout=30 * harness.TIME_SCALE)
        self.assertEqual((waiting, settle.stdout.read().decode(), settle.stderr.read().decode(),
                          status),
                         (f"Waiting for the window or another settle run to finish with {SYSTEM}"
                          "\n", "", "", 0))
        self.assertFilesEqual(app, {"Hotspot.nmconnection": OLD})
        app.window()
        self.assertIn(f"Rolled back an interrupted save: {SYSTEM}/.orvik-intent",
                      app.stdout_lines())
        self.assertEqual(app.wait_handler_calls(1), [UNLOCK])
        os.kill(app.process.pid, signal.SIGTERM)
        self.assertEqual(app.wait_exit(), 0)

    def test_a_start_during_a_settle_run_waits_for_it(self):
        """The settle program holds the directory (a slow disk): the start
        waits for it, sends nothing meanwhile, then starts as usual."""
        shared = tempfile.mkdtemp(prefix="orvik-e2e-shared-run-")
        self.addCleanup(shutil.rmtree, shared, True)
        lock = self.directory_lock(shared)
        fcntl.flock(lock, fcntl.LOCK_EX)
        app = self.start_app(mode="normal", run_dir=shared)
        waiting = f"Waiting for orvik-network-settle to finish with {SYSTEM}"
        harness.wait_for(lambda: waiting in app.stdout_lines(), 30 * harness.TIME_SCALE,
                         "the start to wait")
        time.sleep(0.5 * harness.TIME_SCALE)
        self.assertTrue(app.running())
        self.assertEqual(app.handler_calls_in_start_order(), [])
        fcntl.flock(lock, fcntl.LOCK_UN)
        app.window()
        self.assertEqual(app.stdout_lines()[:2], ["Starting application for Calderis", waiting])
        self.assertEqual(app.wait_handler_calls(1), [UNLOCK])
        os.kill(app.process.pid, signal.SIGTERM)
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(app.wait_handler_calls(2), [UNLOCK, ROLLBACK])

    def test_a_settle_run_that_never_ends_fails_the_start_unchanged(self):
        shared = tempfile.mkdtemp(prefix="orvik-e2e-shared-run-")
        self.addCleanup(shutil.rmtree, shared, True)
        fcntl.flock(self.directory_lock(shared), fcntl.LOCK_EX)
        started = time.monotonic()
        app = self.start_app(mode="normal", run_dir=shared)
        self.assertEqual(app.wait_exit(timeout=90), 1)
        self.assertGreaterEqual(time.monotonic() - started, 30)
        self.assertEqual(app.stdout_lines(), [
            "Starting application for Calderis",
            f"Waiting for orvik-network-settle to finish with {SYSTEM}"])
        self.assertEqual(app.stderr_lines(), [
            f"Error: orvik-network-settle has held {SYSTEM} for 30 s; nothing was changed"])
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
