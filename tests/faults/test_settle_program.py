"""The settle program as boot runs it: over a connection directory that a
cut-off save, a hostile world or a read-only mount left, it settles what
can be settled, prints one line per thing done or left, exits 0 only when
the directory is settled, and otherwise says why in one line on standard
error per thing it could not settle. It waits, bounded, for a window that
holds the directory, and settles what is left once it is let go.

The whole test runs in a private mount namespace with its own /tmp, /run
and /etc/NetworkManager, so the fixed paths it touches (/tmp, the locks
under /run, the system directory) meet nothing another process left and
leave nothing behind.

    test_settle_program.py PROGRAM

Exit status: 0 passed, 1 failed, 77 skipped (no private mount namespace)."""

import os
import shutil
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
SYSTEM = "/etc/NetworkManager/system-connections"
LOCKS = "/run/orvik-network-manager"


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


def clear(directory):
    for name in os.listdir(directory):
        os.unlink(os.path.join(directory, name))


def put(directory, files, mode=0o600):
    for name, data in files.items():
        path = os.path.join(directory, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)


class SettleProgram(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="settle-", dir="/tmp")

    def run_program(self, *args, bare=False):
        """The program over args (the test's directory when none), or with no
        argument at all when bare."""
        started = time.monotonic()
        command = [PROGRAM] + ([] if bare else list(args or [self.dir]))
        result = subprocess.run(command, capture_output=True,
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
                clear(d)
                put(d, before)
                if what == "a record others may write":
                    os.chmod(os.path.join(d, RECORD), 0o666)
                if what.startswith("leftovers"):
                    put("/tmp", {".orvik-tmp-As1de0": b"01 00 "}, 0o644)
                status, got_out, got_err = self.run_program()
                self.assertEqual((status, got_out, got_err), (1 if err else 0, out, err))
                now = snapshot(d)
                self.assertEqual({n: v for n, v in now.items()}, after)

    def test_a_missing_directory(self):
        """The system's own directory missing holds nothing to settle; one
        named on the command line that does not exist is a mistake."""
        missing = os.path.join(self.dir, "none")
        self.assertEqual(self.run_program(missing),
                         (1, [], [f"Error: Unable to open {missing}: No such file or directory"]))
        self.assertFalse(os.path.exists(SYSTEM))
        self.assertEqual(self.run_program(bare=True), (0, [], []))
        if not os.path.ismount(os.path.dirname(SYSTEM)):
            return  # no place of the test's own to make it in
        os.makedirs(SYSTEM)
        try:
            put(SYSTEM, {WORKING: NEW, RECORD: record()})
            self.assertEqual(self.run_program(bare=True),
                             (0, [f"Finished an interrupted save of {SYSTEM}/wlan0.nmconnection"],
                              []))
            self.assertEqual(snapshot(SYSTEM), {"wlan0.nmconnection": NEW})
        finally:
            shutil.rmtree(SYSTEM)

    def test_an_old_profile_that_is_there_was_not_removed(self):
        """Whatever its bytes, an old profile still there means the save did
        not pass its point of no return: rolled back, never finished beside it."""
        d = self.dir
        edited = OLD.replace(b"ssid=Yard", b"ssid=Yard2")
        cases = [
            ("copy not renamed", {WORKING: NEW}, {}),
            ("copy renamed", {"wlan0.nmconnection": NEW}, {}),
            ("an operator's profile at the new name",
             {"wlan0.nmconnection": NEW + b"\n"}, {"wlan0.nmconnection": NEW + b"\n"}),
        ]
        for what, new_files, kept in cases:
            for old in (edited, b"", OLD + OLD):
                with self.subTest(what, old=old[:20]):
                    clear(d)
                    put(d, dict(new_files, **{"Hotspot.nmconnection": old, RECORD: record()}))
                    self.assertEqual(self.run_program(),
                                     (0, [f"Rolled back an interrupted save: {d}/{RECORD}"], []))
                    self.assertEqual(snapshot(d), dict(kept, **{"Hotspot.nmconnection": old}))

    def test_a_record_it_cannot_read_keeps_every_copy(self):
        """A record of ours this version cannot read (a later version's, after
        a fall-back) stays, and so does every working copy it could name."""
        d = self.dir
        later = record().replace(b"orvik-intent 2", b"orvik-intent 3")
        before = {WORKING: NEW, ".orvik-tmp-Ab12Cd": NEW, RECORD: later}
        put(d, before)
        self.assertEqual(self.run_program(), (1, [], [
            f"Ignored the intent record {d}/{RECORD}: it is not a whole record of this program; "
            f"it stays, and so do the working copies in {d}"]))
        self.assertEqual(snapshot(d), before)

    def test_read_only_rollback_says_what_stays(self):
        """A rollback that cannot be done is not reported as done: each file
        that could not be removed has its own line; writable again, the next
        run rolls back."""
        d = self.dir
        stays = f"Read-only file system; {d}/{RECORD} stays for the next start"
        cases = [
            ("copy not renamed", {}, [f"Error: Unable to remove {d}/{WORKING}: {stays}"]),
            ("copy renamed too", {"wlan0.nmconnection": NEW},
             [f"Error: Unable to roll back {d}/wlan0.nmconnection: {stays}",
              f"Error: Unable to remove {d}/{WORKING}: {stays}"]),
        ]
        for what, more, lines in cases:
            with self.subTest(what):
                clear(d)
                put(d, dict(more, **{"Hotspot.nmconnection": OLD, WORKING: NEW,
                                     RECORD: record()}))
                before = snapshot(d)
                subprocess.run(["mount", "--bind", d, d], check=True)
                subprocess.run(["mount", "-o", "remount,ro,bind", d], check=True)
                try:
                    result = self.run_program()
                finally:
                    subprocess.run(["umount", d], check=True)
                self.assertEqual(result, (1, [], lines))
                self.assertEqual(snapshot(d), before)
                self.assertEqual(self.run_program(),
                                 (0, [f"Rolled back an interrupted save: {d}/{RECORD}"], []))
                self.assertEqual(snapshot(d), {"Hotspot.nmconnection": OLD})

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

    def hold(self, name):
        """Another process holding the lock of that name under /run, as a
        window holds it, until its standard input is closed."""
        os.makedirs(LOCKS, mode=0o700, exist_ok=True)
        holder = subprocess.Popen(
            [sys.executable, "-c",
             "import fcntl, os, sys\n"
             "fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o600)\n"
             "fcntl.flock(fd, fcntl.LOCK_EX)\n"
             "print('held', flush=True)\n"
             "sys.stdin.read()\n", os.path.join(LOCKS, name)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.stdin.close)
        self.assertEqual(holder.stdout.readline(), b"held\n")
        return holder

    def test_a_window_past_its_start_leaves_it_to_settle(self):
        """A running window that is not settling or saving (it holds only its
        run lock) does not keep the program from settling."""
        d = self.dir
        put(d, {WORKING: NEW, RECORD: record()})
        self.hold("run.lock")
        self.assertEqual(self.run_program(),
                         (0, [f"Finished an interrupted save of {d}/wlan0.nmconnection"], []))
        self.assertEqual(snapshot(d), {"wlan0.nmconnection": NEW})

    def test_waits_for_a_window_settling_or_saving(self):
        """While a window holds the directory, the program waits; once it is
        let go, the program settles what is left."""
        d = self.dir
        put(d, {WORKING: NEW, RECORD: record()})
        holder = self.hold("directory.lock")
        program = subprocess.Popen([PROGRAM, d], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            waiting = program.stdout.readline().decode()
            self.assertEqual(snapshot(d), {WORKING: NEW, RECORD: record()})
        finally:
            holder.stdin.close()
            out, err = program.communicate(timeout=TIME_LIMIT_S)
        self.assertEqual(waiting,
                         f"Waiting for the window or another settle run to finish with {d}\n")
        self.assertEqual((program.returncode, out.decode().splitlines(), err.decode()),
                         (0, [f"Finished an interrupted save of {d}/wlan0.nmconnection"], ""))
        self.assertEqual(snapshot(d), {"wlan0.nmconnection": NEW})

    def test_a_window_that_keeps_the_directory_is_waited_for_only_so_long(self):
        d = self.dir
        put(d, {WORKING: NEW, RECORD: record()})
        self.hold("directory.lock")
        started = time.monotonic()
        self.assertEqual(self.run_program(), (
            1, [f"Waiting for the window or another settle run to finish with {d}"],
            [f"Error: Unable to settle {d}: the window or another settle run held it for 10 s"]))
        self.assertGreaterEqual(time.monotonic() - started, 10)
        self.assertEqual(snapshot(d), {WORKING: NEW, RECORD: record()})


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
# The machine's own profiles are out of reach: an empty place for them.
[ ! -d /etc/NetworkManager ] || mount -t tmpfs -o mode=0755 orvik-settle-etc /etc/NetworkManager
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
