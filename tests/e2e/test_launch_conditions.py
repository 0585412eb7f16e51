"""Starts as kiosk images and launchers make them: without a session bus,
with standard descriptors closed, a handler that is gone by the time the
run ends, and the settle program at work as NetworkManager starts. Each normal run has a private system connection directory, /run
and /tmp, and a logging handler on a PATH entry only root may write."""

import configparser
import fcntl
import os
import shutil
import signal
import subprocess
import sys
import tempfile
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
APPLICATION_ID = "io.orvik.NetworkManager"
# The toolkit tutorial's id, which the program once had.
TEMPLATE_ID = "org.gtkmm.example"
NOBODY = 65534

# Another program holding an application id on the session bus: it says
# "registered" once it owns the name, and "activated" whenever anyone asks it
# to show itself.
HOLDER = r"""
import sys
from gi.repository import Gio, GLib
app = Gio.Application(application_id=sys.argv[1], flags=Gio.ApplicationFlags.FLAGS_NONE)
app.connect("activate", lambda a: print("activated", flush=True))
app.register(None)
print("remote" if app.get_is_remote() else "registered", flush=True)
app.hold()
GLib.MainLoop().run()
"""


def name_owner_pid(name):
    """The pid of the session bus connection that owns name, or None."""
    done = subprocess.run(
        ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
         "--object-path", "/org/freedesktop/DBus",
         "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", name],
        capture_output=True, text=True)
    if done.returncode != 0:
        return None
    return int(done.stdout.strip().strip("(),").split()[-1].rstrip(","))


def as_nobody(command):
    return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"] + command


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



class ApplicationId(harness.AppTestCase):

    def test_another_program_holding_the_template_id_does_not_stop_the_window(self):
        holder = subprocess.Popen([sys.executable, "-c", HOLDER, TEMPLATE_ID],
                                  stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline().strip(), "registered")

        app = self.start_app(mode="debug")
        window = app.window()
        self.assertEqual(window.name, harness.WINDOW_TITLE)
        self.assertNotIn("Orvik Network Manager is already running: showing its window",
                         app.stdout_lines())
        # The program holds its own id, the name its desktop entry carries.
        self.assertEqual(name_owner_pid(APPLICATION_ID), app._program_pid())
        self.assertNotEqual(name_owner_pid(TEMPLATE_ID), app._program_pid())
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(os.path.join(harness.SOURCE_DIR, "app", APPLICATION_ID + ".desktop"))
        # An X11 window manager matches the entry by the window's class.
        found = subprocess.run(["xdotool", "search", "--class",
                                entry["Desktop Entry"]["StartupWMClass"]],
                               capture_output=True, text=True).stdout.split()
        names = [subprocess.run(["xdotool", "getwindowname", w], capture_output=True,
                                text=True).stdout.strip() for w in found]
        self.assertIn(harness.WINDOW_TITLE, names)
        app.close_like_window_manager()
        self.assertEqual(app.wait_exit(), 0)
        holder.kill()
        self.assertEqual(holder.communicate()[0], "", "the other program was asked to show itself")


class NotRoot(harness.AppTestCase):
    """Started by another user than root, as user nobody."""

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("starting the program as user nobody needs root and setpriv")
        self.dir = tempfile.mkdtemp(prefix="orvik-e2e-nobody-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        os.chmod(self.dir, 0o755)
        # A handler that records each start, where nobody may write.
        self.bin = os.path.join(self.dir, "bin")
        os.mkdir(self.bin, 0o755)
        self.calls = os.path.join(self.dir, "calls")
        os.mkdir(self.calls, 0o777)
        os.chmod(self.calls, 0o777)
        handler = os.path.join(self.bin, "orvik-network-permissions-handler")
        with open(handler, "w") as f:
            f.write(f'#!/bin/sh\necho "$@" >>{self.calls}/log\n')
        os.chmod(handler, 0o755)

    def environment(self, **extra):
        env = dict(os.environ, PATH=self.bin + ":/usr/bin:/bin", HOME=self.dir)
        for name in harness.TOOLKIT_VARIABLES + ("ORVIK_NETWORKMANAGER_DEBUG_PATH",):
            env.pop(name, None)
        env.update(extra)
        return env

    def test_normal_mode_says_it_needs_root_before_anything_else(self):
        trace = os.path.join(self.dir, "strace.log")
        # An emulator's own threads would show in the trace as the program's.
        traced = shutil.which("strace") is not None and not harness.emulated()
        command = as_nobody([harness.BINARY])
        if traced:
            command = ["strace", "-f", "-qq", "-o", trace, "-e",
                       "trace=process,%file"] + command
        done = subprocess.run(command, env=self.environment(), cwd=self.dir,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=30 * harness.TIME_SCALE)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stdout, "")
        self.assertEqual(done.stderr.splitlines(), [
            "Error: Normal mode needs root: it edits the system's connection profiles and "
            "runs the permissions handler with root's rights (debug mode, "
            "orvik-network-manager 1, does not); nothing was changed"])
        self.assertFalse(os.listdir(self.calls), "a handler was started")
        if traced:
            with open(trace) as f:
                lines = f.read().splitlines()
            program = [i for i, line in enumerate(lines)
                       if "execve(" in line and harness.BINARY in line and "= 0" in line]
            self.assertTrue(program, "the program's start is not in the trace")
            after = lines[program[-1] + 1:]
            # No child, no lock, no profile, no record, no display.
            self.assertEqual([line for line in after
                              if any(call in line for call in ("clone(", "clone3(", "fork(",
                                                               "vfork(", "execve("))], [])
            for place in ("/run/orvik-network-manager", "NetworkManager", "ethernetUpdate",
                          "Ethernet_Test_Connections", "/tmp/.X11-unix"):
                self.assertEqual([line for line in after if place in line], [], place)

    def test_debug_mode_runs_as_another_user(self):
        profiles = os.path.join(self.dir, "Ethernet_Test_Connections")
        harness.copy_profiles(harness.SAMPLE_PROFILES, profiles)
        for path in [profiles] + [os.path.join(profiles, n) for n in os.listdir(profiles)]:
            os.chown(path, NOBODY, NOBODY)
        out = os.path.join(self.dir, "stdout.txt")
        env = self.environment(ORVIK_NETWORKMANAGER_DEBUG_PATH=profiles, GTK_A11Y="none")
        # Nobody cannot reach this session bus: the window runs without one.
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        with open(out, "wb") as stdout:
            process = subprocess.Popen(as_nobody([harness.BINARY, "1"]), cwd=self.dir,
                                       stdin=subprocess.DEVNULL, stdout=stdout,
                                       stderr=subprocess.PIPE, env=env)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)

        def lines():
            with open(out) as f:
                return f.read().splitlines()
        wait_for(lambda: "Current Page: 0" in lines() and process.poll() is None, 30,
                 "the window to be built")
        self.assertEqual(lines()[0], "Starting application in debug mode")
        self.assertIn("NetworkManagerDirectoryPath: " + profiles, lines())
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(15 * harness.TIME_SCALE), 0)
        self.assertNotIn("needs root", process.stderr.read().decode())


if __name__ == "__main__":
    harness.main()
