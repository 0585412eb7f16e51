"""Start-up over a hostile connection directory: binary files, a very long
line, large files of short lines, thousands of files, a FIFO, a socket, a link to a device, a symbolic
link loop, unreadable files and directories named like keyfiles. The real
program starts in bounded time, shows what the keyfiles (or the defaults)
say, reports where it should, touches nothing, and leaves cleanly."""

import os
import random
import shlex
import shutil
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402
from harness import is_checked, press  # noqa: E402

STARTUP_LIMIT_S = 20.0

ETHERNET = ("[connection]\nid=Bench\ntype=ethernet\ninterface-name=enp-test\n\n"
            "[ipv4]\nmethod=auto\n")
WIFI = ("[connection]\nid=Yard\ntype=wifi\ninterface-name=wlan-test\n\n"
        "[wifi]\nmode=infrastructure\nssid=HostileNet\n\n[wifi-security]\npsk=yardkey-1\n")
UNREADABLE_ETHERNET = ETHERNET.replace("enp-test", "unreadable0")
UNREADABLE_WIFI = WIFI.replace("HostileNet", "Unreadable")


def can_drop_file_access():
    """Root passes every permission check; without CAP_DAC_* it does not."""
    return os.geteuid() == 0 and shutil.which("setpriv") is not None


def fill_hostile(directory, with_loop, unreadable):
    rng = random.Random(7)
    with open(os.path.join(directory, "binary.nmconnection"), "wb") as f:
        f.write(bytes(rng.getrandbits(8) for _ in range(64 * 1024)))
    with open(os.path.join(directory, "nul-bytes.nmconnection"), "wb") as f:
        f.write(b"[connection]\ntype=ether\0net\n\0\0\0[wifi\0]\n")
    with open(os.path.join(directory, "long-line.nmconnection"), "w") as f:
        f.write("[connection]\n" + "x" * (1 << 20) + "\nid=long\n")
    with open(os.path.join(directory, "empty.nmconnection"), "w"):
        pass
    # The largest files the check for repeated keys takes, of short lines
    # that are no key, or headers never closed.
    for name, line in (("short-lines", "abcdefg\n"), ("open-headers", "[abcdef\n"),
                       ("mixed-lines", "a\n[b\n#c\n")):
        with open(os.path.join(directory, name + ".nmconnection"), "w") as f:
            f.write("[connection]\n" + line * ((1 << 20) // len(line) - 2))
    for i in range(3000):
        with open(os.path.join(directory, f"vpn-{i:04d}.nmconnection"), "w") as f:
            f.write(f"[connection]\nid=vpn{i}\ntype=vpn\n")
    os.mkfifo(os.path.join(directory, "fifo.nmconnection"))
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(os.path.join(directory, "socket.nmconnection"))
    listener.close()
    os.symlink("/dev/zero", os.path.join(directory, "zero.nmconnection"))
    os.symlink("missing-target", os.path.join(directory, "dangling.nmconnection"))
    for name, text in (("dir-ethernet.nmconnection", UNREADABLE_ETHERNET),
                       ("dir-wifi.nmconnection", UNREADABLE_WIFI)):
        inner = os.path.join(directory, name)
        os.mkdir(inner)
        with open(os.path.join(inner, "inner.nmconnection"), "w") as f:
            f.write(text)
    if unreadable:
        for name, text in (("locked-ethernet.nmconnection", UNREADABLE_ETHERNET),
                           ("locked-wifi.nmconnection", UNREADABLE_WIFI)):
            path = os.path.join(directory, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0)
    if with_loop:
        os.symlink("loop.nmconnection", os.path.join(directory, "loop.nmconnection"))


class HostileDirectory(harness.AppTestCase):

    def setUp(self):
        super().setUp()
        self.unreadable = can_drop_file_access()

    def start_over(self, fill):
        """Fills the run's own directory in place (a copy would read the FIFO
        and the device) and starts the program over it."""
        app = harness.App(mode="debug", profiles=None)
        self.apps.append(app)
        self.addCleanup(app.close)
        # Keyfiles are private, or NetworkManager (and the program) never
        # reads what they hold.
        umask = os.umask(0o077)
        try:
            fill(app.connection_dir)
        finally:
            os.umask(umask)
        before = harness.directory_snapshot(app.connection_dir)
        real = harness.BINARY
        if self.unreadable:
            # The program runs without root's power to read any file. The
            # wrapper lives in the run's directory, which the run can reach.
            wrapper = os.path.join(app.dir, "orvik-network-manager")
            with open(wrapper, "w") as f:
                f.write("#!/bin/sh\nexec setpriv --inh-caps=-all "
                        "--bounding-set=-dac_override,-dac_read_search -- "
                        f"{shlex.quote(real)} \"$@\"\n")
            os.chmod(wrapper, 0o755)
            harness.BINARY = wrapper
        started = time.monotonic()
        try:
            app.start()
        finally:
            harness.BINARY = real
        app.window(timeout=STARTUP_LIMIT_S)
        self.assertLess(time.monotonic() - started, STARTUP_LIMIT_S * harness.TIME_SCALE)
        return app, before

    def leave(self, app, before):
        press(app.button("Exit Without Saving"))
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(harness.directory_snapshot(app.connection_dir), before,
                         "start-up changed the connection directory")

    def test_nothing_usable_gives_the_defaults(self):
        app, before = self.start_over(
            lambda d: fill_hostile(d, with_loop=True, unreadable=self.unreadable))

        out = app.stdout_lines()
        self.assertIn("No Ethernet Connection Exists", out)
        self.assertIn("No Wifi Connection Exists", out)
        self.assertIn("Ethernet Connection Path: ", out)
        self.assertIn("Wifi Connection Path: ", out)
        # The link loop cannot be examined: the listing reports it.
        self.assertTrue(any(line.startswith("Error: ") for line in app.stderr_lines()),
                        app.stderr())

        self.assertTrue(is_checked(app.radio("Dynamic IP")))
        self.assertEqual(app.get_entry("Device"), "eth0")
        app.select_tab("Wifi")
        self.assertTrue(is_checked(app.radio("Disabled")))
        self.assertEqual(app.get_entry("Device"), "wlan0")
        self.leave(app, before)

    def test_keyfiles_among_hostile_entries_are_found(self):
        def fill(d):
            fill_hostile(d, with_loop=False, unreadable=self.unreadable)
            for name, text in (("bench.nmconnection", ETHERNET), ("yard.nmconnection", WIFI)):
                with open(os.path.join(d, name), "w") as f:
                    f.write(text)
        app, before = self.start_over(fill)

        out = app.stdout_lines()
        self.assertIn("Ethernet Connection Path: " + app.profile_path("bench.nmconnection"), out)
        self.assertIn("Wifi Connection Path: " + app.profile_path("yard.nmconnection"), out)
        self.assertFalse([l for l in app.stderr_lines() if l.startswith("Error")], app.stderr())

        self.assertTrue(is_checked(app.radio("Dynamic IP")))
        self.assertEqual(app.get_entry("Device"), "enp-test")
        app.select_tab("Wifi")
        self.assertTrue(is_checked(app.radio("Client")))
        self.assertEqual(app.get_entry("Device"), "wlan-test")
        self.assertEqual(app.get_entry("SSID"), "HostileNet")
        self.leave(app, before)


if __name__ == "__main__":
    harness.main()
