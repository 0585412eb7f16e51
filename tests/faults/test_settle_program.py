"""The settle program as boot runs it: over a connection directory that a
cut-off save, a hostile world or a read-only mount left, it settles what
can be settled, prints one line per thing done or left, exits 0 only when
the directory is settled, and otherwise says why in one line on standard
error per thing it could not settle.

The whole test runs in a private mount namespace with its own /tmp and
/run, so the fixed paths it touches (/tmp, the run lock under /run) meet
nothing another process left and leave nothing behind.

    test_settle_program.py PROGRAM

Exit status: 0 passed, 1 failed, 77 skipped (no private mount namespace)."""

import fcntl
import os
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM = None
OLD = b"[connection]\nid=Hotspot\ntype=wifi\ninterface-name=wlan0\n\n[wifi]\nmode=ap\nssid=Yard\n"
NEW = (b"[connection]\nid=wlan0\ntype=wifi\ninterface-name=wlan0\n\n[wifi]\nmode=infrastructure\n"
       b"ssid=HomeNet\n\n[wifi-security]\npsk=settle-secret-77\n")
PASSWORD = "settle-secret-77"
WORKING = ".orvik-tmp-Qw12Er"
RECORD = ".orvik-intent"
TIME_LIMIT_S = 20.0


def fnv(data):
    h = 14695981039346656037
    for byte in data:
        h = ((h ^ byte) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return h


def record(old_name="Hotspot.nmconnection", new_name="wlan0.nmconnection"):
    """A record as a mode change writes it, with the fingerprints of OLD and NEW."""
    return (f"orvik-intent 2\nreplace\t{WORKING}\t{new_name}\tfile\t{len(NEW)}\t{fnv(NEW):016x}"
            f"\tfresh\nremove\t{old_name}\tfile\t{len(OLD)}\t{fnv(OLD):016x}\nend\n").encode()


def snapshot(directory):
    out = {}
    for name in sorted(os.listdir(directory)):
        st = os.lstat(os.path.join(directory, name))
        if stat.S_ISREG(st.st_mode):
            with open(os.path.join(directory, name), "rb") as f:
                out[name] = f.read()
        else:
            out[name] = stat.S_IFMT(st.st_mode)
    return out


def put(directory, files, mode=0o600):
    for name, data in files.items():
        path = os.path.join(directory, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)


class SettleProgram(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="settle-", dir="/tmp")

    def run_program(self, *args):
        started = time.monotonic()
        result = subprocess.run([PROGRAM] + list(args or [self.dir]), capture_output=True,
                                timeout=TIME_LIMIT_S * 3)
        self.assertLess(time.monotonic() - started, TIME_LIMIT_S)
        out, err = result.stdout.decode(), result.stderr.decode()
        self.assertNotIn(PASSWORD, out + err)
        return result.returncode, out.splitlines(), err.splitlines()

    def test_settles_and_says_so(self):
        d = self.dir
        cases = [
            ("nothing to do", {"wlan0.nmconnection": NEW}, {"wlan0.nmconnection": NEW}, [], []),
            ("cut after the old profile went", {WORKING: NEW, RECORD: record()},
             {"wlan0.nmconnection": NEW},
             [f"Finished an interrupted save of {d}/wlan0.nmconnection"], []),
            ("cut before the old profile went",
             {"Hotspot.nmconnection": OLD, "wlan0.nmconnection": NEW, RECORD: record()},
             {"Hotspot.nmconnection": OLD},
             [f"Rolled back an interrupted save: {d}/{RECORD}"], []),
            ("leftovers here and in /tmp",
             {"Hotspot.nmconnection": OLD, ".orvik-tmp-Ab12Cd": NEW},
             {"Hotspot.nmconnection": OLD},
             [f"Removed leftover file {d}/.orvik-tmp-Ab12Cd",
              "Removed leftover file /tmp/.orvik-tmp-As1de0"], []),
            ("a record others may write",
             {"Hotspot.nmconnection": OLD, WORKING: NEW, RECORD: record()},
             {"Hotspot.nmconnection": OLD, RECORD: record()},
             [f"Removed leftover file {d}/{WORKING}"],
             [f"Ignored the intent record {d}/{RECORD}: writable by others"]),
        ]
        for what, before, after, out, err in cases:
            with self.subTest(what):
                for name in os.listdir(d):
                    os.unlink(os.path.join(d, name))
                put(d, before)
                if what == "a record others may write":
                    os.chmod(os.path.join(d, RECORD), 0o666)
                if what.startswith("leftovers"):
                    put("/tmp", {".orvik-tmp-As1de0": b"01 00 "}, 0o644)
                status, got_out, got_err = self.run_program()
                self.assertEqual((status, got_out, got_err), (1 if err else 0, out, err))
                now = snapshot(d)
                self.assertEqual({n: v for n, v in now.items()}, after)

    def test_missing_directory_has_nothing_to_settle(self):
        self.assertEqual(self.run_program(os.path.join(self.dir, "none")), (0, [], []))

    def test_usage(self):
        for args in (["-x"], [self.dir, "more"], [""]):
            with self.subTest(args):
                status, out, err = self.run_program(*args)
                self.assertEqual((status, out, err),
                                 (2, [], ["usage: orvik-network-settle [DIRECTORY]"]))
        self.assertEqual(self.run_program("--help"),
                         (0, ["usage: orvik-network-settle [DIRECTORY]"], []))

    def test_hostile_directory(self):
        """Nothing blocks, nothing is followed, only our exact forms go; a
        file at one of our names that is not a regular file stays, said once."""
        d = self.dir
        put(d, {"wlan0.nmconnection": NEW})
        for i in range(3000):
            put(d, {f"vpn-{i:04d}.nmconnection": b"[connection]\ntype=vpn\n"})
        os.mkfifo(os.path.join(d, "fifo.nmconnection"))
        os.mkfifo(os.path.join(d, ".orvik-tmp-F1f0ab"))
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(os.path.join(d, "socket.nmconnection"))
        listener.close()
        os.symlink("/dev/zero", os.path.join(d, "zero.nmconnection"))
        os.symlink("loop.nmconnection", os.path.join(d, "loop.nmconnection"))
        victim = tempfile.mkdtemp(prefix="victim-", dir="/tmp")
        put(victim, {".orvik-tmp-Vv12Cd": b"not ours"})
        os.symlink(os.path.join(victim, ".orvik-tmp-Vv12Cd"), os.path.join(d, ".orvik-tmp-Lk12Cd"))
        os.mkdir(os.path.join(d, ".orvik-tmp-D1r0ab"))
        os.mkfifo(os.path.join(d, RECORD))
        before = snapshot(d)
        status, out, err = self.run_program()
        self.assertEqual(status, 1)
        self.assertEqual(out, [])
        self.assertEqual(sorted(err), sorted([
            f"Ignored the intent record {d}/{RECORD}: not a regular file",
            f"Error: Left {d}/.orvik-tmp-D1r0ab alone: not a regular file",
            f"Error: Left {d}/.orvik-tmp-F1f0ab alone: not a regular file",
            f"Error: Left {d}/.orvik-tmp-Lk12Cd alone: not a regular file"]))
        self.assertEqual(snapshot(d), before)
        self.assertEqual(snapshot(victim), {".orvik-tmp-Vv12Cd": b"not ours"})

    def test_read_only_directory(self):
        """A save past its point of no return on a directory that cannot be
        written: one line, non-zero, nothing lost; writable again, the next
        run finishes it."""
        d = self.dir
        put(d, {WORKING: NEW, RECORD: record()})
        before = snapshot(d)
        subprocess.run(["mount", "--bind", d, d], check=True)
        subprocess.run(["mount", "-o", "remount,ro,bind", d], check=True)
        try:
            status, out, err = self.run_program()
        finally:
            subprocess.run(["umount", d], check=True)
        self.assertEqual((status, out, len(err)), (1, [], 1), err)
        self.assertTrue(err[0].startswith(f"Error: Unable to finish the save of "
                                          f"{d}/wlan0.nmconnection: Read-only file system"), err)
        self.assertEqual(snapshot(d), before)
        self.assertEqual(self.run_program(),
                         (0, [f"Finished an interrupted save of {d}/wlan0.nmconnection"], []))
        self.assertEqual(snapshot(d), {"wlan0.nmconnection": NEW})

    def test_leaves_a_running_windows_directory_alone(self):
        d = self.dir
        put(d, {WORKING: NEW, RECORD: record()})
        before = snapshot(d)
        os.makedirs("/run/orvik-network-manager", mode=0o700, exist_ok=True)
        # Held as a window holds it: an advisory lock on the file, by another
        # process than the program's.
        holder = os.open("/run/orvik-network-manager/run.lock", os.O_RDWR | os.O_CREAT, 0o600)
        try:
            fcntl.flock(holder, fcntl.LOCK_EX)
            status, out, err = self.run_program()
        finally:
            os.close(holder)
        self.assertEqual((status, out, err),
                         (1, [], [f"Error: the window is running and settles {d} itself"]))
        self.assertEqual(snapshot(d), before)


def main():
    global PROGRAM
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    PROGRAM = os.path.realpath(sys.argv[1])
    if os.environ.get("ORVIK_SETTLE_TEST_INSIDE") != "1":
        # Again, inside a mount namespace of its own with a fresh /tmp and /run;
        # this script's and the program's directories stay at their own paths
        # should the clone lie under /tmp.
        script = r"""
set -e
keep() {
  case $1 in /tmp/*)
    mkdir -p "$1"
    mount --no-canonicalize --bind "/proc/self/fd/$2" "$1" ;;
  esac
}
here=$1 bin=$2
shift 2
exec 3<"$here" 4<"$bin"
mount -t tmpfs -o mode=1777 orvik-settle-tmp /tmp
keep "$here" 3
keep "$bin" 4
exec 3<&- 4<&-
mount -t tmpfs -o mode=0755 orvik-settle-run /run
exec "$@"
"""
        env = dict(os.environ, ORVIK_SETTLE_TEST_INSIDE="1")
        probe = subprocess.run(["unshare", "-m", "--propagation", "private", "--", "true"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if probe.returncode != 0 or os.geteuid() != 0:
            print("settle program test skipped: no private mount namespace (needs root)",
                  file=sys.stderr)
            return 77
        return subprocess.run(["unshare", "-m", "--propagation", "private", "--", "/bin/sh",
                               "-c", script, "settle-test",
                               os.path.dirname(os.path.abspath(__file__)),
                               os.path.dirname(PROGRAM), sys.executable,
                               os.path.abspath(__file__), PROGRAM], env=env).returncode
    program = unittest.main(argv=[sys.argv[0]], exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
