"""End-to-end harness: drives the real orvik-network-manager binary through the
accessibility tree, the way a user (or a screen reader) sees it.

Every test file gets its own X server, session bus and accessibility bus, so
files run in parallel. Every application run gets its own scratch directory
with a copy of the sample profiles, a handler log and its captured output.

Environment (set by tests/e2e/CMakeLists.txt):
  ORVIK_E2E_BINARY  the program to run
  ORVIK_E2E_SOURCE  the source tree (examples/ and tools/ are taken from it)
  ORVIK_E2E_FRAME_PROBE  the first-frame probe (bench/first_frame_probe.c)
Optional:
  ORVIK_E2E_START_TIMEOUT  seconds a running program may take to show its
                           window (default 120)
  ORVIK_TEST_TIME_SCALE    factor for every wait on the program (default 1,
                           10 when the program runs under an emulator)

Run a file with Debian's own interpreter (/usr/bin/python3), which has pyatspi.
"""

import contextlib
import fcntl
import functools
import os
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import window_manager

SKIP_EXIT_CODE = 77
WINDOW_TITLE = "Orvik Network Manager"
SYSTEM_CONNECTIONS = "/etc/NetworkManager/system-connections"
# Written by every Ethernet save; tests that may write it hold the CTest
# resource lock "ethernetUpdateSettings".
ETHERNET_UPDATE_SETTINGS = "/tmp/ethernetUpdateSettings"

SOURCE_DIR = os.environ.get(
    "ORVIK_E2E_SOURCE", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
)
BINARY = os.environ.get("ORVIK_E2E_BINARY", "")
FRAME_PROBE = os.environ.get("ORVIK_E2E_FRAME_PROBE", "")
# The toolkit's switches for the renderer and OpenGL.
TOOLKIT_VARIABLES = ("GSK_RENDERER", "GDK_DEBUG", "GDK_DISABLE")
SAMPLE_PROFILES = os.path.join(SOURCE_DIR, "examples", "Ethernet_Test_Connections")
SAMPLE_PASSWORD = "FieldTest2024"  # the psk of the sample access point
TOOLS_DIR = os.path.join(SOURCE_DIR, "tools")


def _elf_machine(path):
    with open(path, "rb") as f:
        head = f.read(20)
    return head[18:20] if head[:4] == b"\x7fELF" else None


def emulated():
    """Whether the program is built for another machine than the interpreter
    running this, and so runs under an emulator."""
    try:
        return _elf_machine(BINARY) != _elf_machine(os.path.realpath(sys.executable))
    except OSError:
        return False


# An emulated program runs several times slower; what is waited for is the
# same.
TIME_SCALE = float(os.environ.get("ORVIK_TEST_TIME_SCALE") or (10 if emulated() else 1))

pyatspi = None  # imported once the private buses exist


class HarnessError(AssertionError):
    pass


def wait_for(condition, timeout=10.0, what="condition", interval=0.05):
    """Polls condition() until it returns something truthy, and returns that."""
    timeout *= TIME_SCALE
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except Exception as error:  # the tree changes under our feet
            last_error = error
        if time.monotonic() >= deadline:
            detail = f" (last error: {last_error!r})" if last_error else ""
            raise HarnessError(f"timed out after {timeout:.1f} s waiting for {what}{detail}")
        time.sleep(interval)


def _kill_group(process, timeout=5.0):
    """Ends a helper started in its own process group, with its children."""
    if process is None or process.poll() is not None:
        return
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()


class Desktop:
    """A private X server, session bus and accessibility bus."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="orvik-e2e-desktop-")
        self.processes = []
        try:
            self._start()
        except BaseException:
            self.close()
            raise

    def _start(self):
        global pyatspi
        read_fd, write_fd = os.pipe()
        xlog = open(os.path.join(self.dir, "xvfb.log"), "wb")
        xvfb = subprocess.Popen(
            # Without -noreset the server resets whenever its last client
            # leaves, and drops a client that is connecting at that moment:
            # the program then "cannot open the display".
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=xlog, stderr=xlog, start_new_session=True)
        self.processes.append(xvfb)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n"):
            if time.monotonic() > deadline or xvfb.poll() is not None:
                raise HarnessError("Xvfb did not start; see " + xlog.name)
            chunk = os.read(read_fd, 16)
            if not chunk:
                raise HarnessError("Xvfb did not report its display; see " + xlog.name)
            number += chunk
        os.close(read_fd)
        os.environ["DISPLAY"] = ":" + number.decode().strip()
        os.environ.pop("WAYLAND_DISPLAY", None)

        dlog = open(os.path.join(self.dir, "dbus.log"), "wb")
        bus = subprocess.Popen(
            # An abstract socket: a program given a private /tmp still reaches it.
            ["dbus-daemon", "--session", "--nofork", "--print-address=1",
             f"--address=unix:abstract=/orvik-e2e/{os.getpid()}-{os.urandom(6).hex()}"],
            stdout=subprocess.PIPE, stderr=dlog, start_new_session=True)
        self.processes.append(bus)
        address = bus.stdout.readline().decode().strip()
        if not address:
            raise HarnessError("dbus-daemon did not start; see " + dlog.name)
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = address

        alog = open(os.path.join(self.dir, "at-spi.log"), "wb")
        launcher = subprocess.Popen(
            ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
            stdout=alog, stderr=alog, start_new_session=True)
        self.processes.append(launcher)
        time.sleep(0.5)
        if pyatspi is None:
            import pyatspi as module
            pyatspi = module

    def close(self):
        for process in reversed(self.processes):
            _kill_group(process)
        self.processes = []
        shutil.rmtree(self.dir, ignore_errors=True)


@functools.lru_cache(maxsize=None)
def private_mounts_available():
    """True when this process may run a program in a private mount namespace.
    ORVIK_E2E_NO_NAMESPACES=1 says no, to try the tests as a normal user would."""
    if os.environ.get("ORVIK_E2E_NO_NAMESPACES") == "1" or shutil.which("unshare") is None:
        return False
    probe = tempfile.mkdtemp(prefix="orvik-e2e-probe-")
    try:
        source = os.path.join(probe, "a")
        target = os.path.join(probe, "b")
        os.mkdir(source)
        os.mkdir(target)
        result = subprocess.run(
            ["unshare", "-m", "--propagation", "private", "--", "mount", "--bind", source, target],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return result.returncode == 0
    finally:
        shutil.rmtree(probe, ignore_errors=True)


# Inside the namespace: optionally give the program a private /tmp (the run
# directory, the source tree and the program's directory stay reachable at
# their own paths, should they live under /tmp), then mount each source over
# its target, check that each mount is in effect (so nothing can reach the
# real directory), then start the program.
# Arguments: private tmp or "", run directory, source tree, program directory,
# a directory shared with other runs (or /), count, count triples of source
# target ro|rw, then the command.
_MOUNT_SCRIPT = r"""
set -e
same() { [ "$(stat -c %d:%i "$1")" = "$(stat -c %d:%i "$2")" ]; }
keep() {
  case $1 in /tmp/*)
    mkdir -p "$1"
    mount --no-canonicalize --bind "/proc/self/fd/$2" "$1" ;;
  esac
}
private_tmp=$1 run=$2 src=$3 bin=$4 shared=$5 count=$6; shift 6
if [ -n "$private_tmp" ]; then
  want=$(stat -c %d:%i "$private_tmp")
  exec 3<"$run" 4<"$src" 5<"$bin" 6<"$shared"
  mount --bind "$private_tmp" /tmp
  [ "$(stat -c %d:%i /tmp)" = "$want" ] || { echo "private /tmp not in effect" >&2; exit 97; }
  keep "$run" 3
  keep "$src" 4
  keep "$bin" 5
  keep "$shared" 6
  exec 3<&- 4<&- 5<&- 6<&-
  same "$private_tmp" /tmp || { echo "run directory not reachable" >&2; exit 97; }
fi
while [ "$count" -gt 0 ]; do
  mount --bind "$1" "$2"
  if [ "$3" = ro ]; then mount -o remount,bind,ro "$2"; fi
  same "$1" "$2" || { echo "bind mount of $2 not in effect" >&2; exit 97; }
  shift 3; count=$((count - 1))
done
exec "$@"
"""


def in_private_mounts(mounts, command, private_tmp="", run_dir="", shared_dir=""):
    """Wraps command so that it runs with mounts = [(source, target, read_only)]
    and, when private_tmp names a directory, with that directory as /tmp."""
    program_dir = os.path.dirname(os.path.realpath(BINARY)) if BINARY else "/"
    args = [private_tmp, run_dir or "/", os.path.realpath(SOURCE_DIR), program_dir,
            shared_dir or "/", str(len(mounts))]
    for source, target, read_only in mounts:
        args += [source, target, "ro" if read_only else "rw"]
    return (["unshare", "-m", "--propagation", "private", "--", "/bin/sh", "-c", _MOUNT_SCRIPT,
             "mount-and-run"] + args + list(command))


def system_connections_mount(private_root):
    """How a normal-mode run gets a private system connection directory.

    Returns (mounts, profile_dir) or raises unittest.SkipTest. The machine's
    own directories are never created or changed: if the connection directory
    is missing, its parent is covered instead; if that is missing too, skip.
    """
    if not private_mounts_available():
        raise unittest.SkipTest("normal mode needs a private mount namespace (unshare -m and "
                                "mount as root, and / a mount point, which a plain chroot "
                                "lacks); not available here")
    if os.path.isdir(SYSTEM_CONNECTIONS):
        profile_dir = os.path.join(private_root, "system-connections")
        os.mkdir(profile_dir)
        return [(profile_dir, SYSTEM_CONNECTIONS, False)], profile_dir
    parent = os.path.dirname(SYSTEM_CONNECTIONS)
    if os.path.isdir(parent):
        cover = os.path.join(private_root, "NetworkManager")
        profile_dir = os.path.join(cover, "system-connections")
        os.makedirs(profile_dir)
        return [(cover, parent, False)], profile_dir
    raise unittest.SkipTest(f"neither {SYSTEM_CONNECTIONS} nor {parent} exists; creating them "
                            "would change this machine")


def directory_snapshot(path):
    """Names, sizes and modification times under path, to prove it was not touched."""
    if not os.path.isdir(path):
        return None
    result = {}
    for name in sorted(os.listdir(path)):
        st = os.lstat(os.path.join(path, name))
        result[name] = (st.st_size, st.st_mtime_ns, st.st_mode)
    return result


def copy_profiles(source, target):
    """Copies a profile directory; keyfiles are private (git keeps no 0600)."""
    shutil.copytree(source, target, dirs_exist_ok=True)
    for name in os.listdir(target):
        path = os.path.join(target, name)
        if os.path.isfile(path):
            os.chmod(path, 0o600)


def sample_files():
    """The sample profiles, {name: bytes}."""
    return {name: read_bytes(os.path.join(SAMPLE_PROFILES, name))
            for name in sorted(os.listdir(SAMPLE_PROFILES))}


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


# --- the accessibility tree ---------------------------------------------------

def children(acc):
    result = []
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            result.append(child)
    return result


def role_of(acc):
    return acc.getRoleName()


def states_of(acc):
    return {pyatspi.stateToString(s) for s in acc.getState().getStates()}


def extents(acc):
    e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x, e.y, e.width, e.height


def on_screen(acc):
    """Visible and laid out: a notebook page that is not current has no size."""
    try:
        if "visible" not in states_of(acc):
            return False
        _, _, w, h = extents(acc)
        return w > 0 and h > 0
    except Exception:
        return False


def walk(acc):
    yield acc
    for child in children(acc):
        yield from walk(child)


def find_all(root, role=None, name=None, shown=True):
    found = []
    for acc in walk(root):
        try:
            if role is not None and role_of(acc) != role:
                continue
            if name is not None and acc.name != name:
                continue
            if shown and not on_screen(acc):
                continue
        except Exception:
            continue
        found.append(acc)
    return found


def find_one(root, role=None, name=None, shown=True):
    found = find_all(root, role, name, shown)
    if len(found) != 1:
        raise HarnessError(f"expected one {role!r} named {name!r}, found {len(found)}")
    return found[0]


def visible_texts(root, role="label"):
    return [acc.name for acc in find_all(root, role=role)]


def click(acc):
    """A left click on the centre of the widget, as a user would."""
    x, y, w, h = extents(acc)
    if w <= 0 or h <= 0:
        raise HarnessError(f"cannot click {role_of(acc)} {acc.name!r}: it has no size")
    subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2),
                    "click", "1"], check=True)


def press(acc):
    """Activates a push button through its action."""
    acc.queryAction().doAction(0)


def is_checked(acc):
    return "checked" in states_of(acc)


def entry_text(acc):
    t = acc.queryText()
    return t.getText(0, t.characterCount)


def set_entry_text(acc, text):
    acc.queryEditableText().setTextContents(text)


def entry_for_label(root, label):
    """The text entry named by the label, the way a screen reader finds it:
    by the accessible name it takes from its label, not by where it sits."""
    return find_one(root, role="text", name=label)


def drop_down_for_label(root, label):
    return find_one(root, role="combo box", name=label)


def relation_targets(acc, relation):
    """The objects acc points to by the relation (a pyatspi.RELATION_... value)."""
    for r in acc.getRelationSet():
        if r.getRelationType() == relation:
            return [r.getTarget(i) for i in range(r.getNTargets())]
    return []


def focused(root):
    """The objects under root that hold the keyboard focus."""
    return [acc for acc in walk(root) if "focused" in states_of(acc)]


def drop_down_text(acc):
    """The row a drop-down shows: the one label inside it that has a size."""
    shown = [l.name for l in find_all(acc, role="label")]
    if len(shown) != 1:
        raise HarnessError(f"drop-down shows {shown}")
    return shown[0]


def dialog_texts(dialog):
    return [l.name for l in find_all(dialog, role="label") if l.name]


# --- one application run ------------------------------------------------------

class App:
    """One run of the program, with its own copy of the profiles.

    mode "debug" passes "1" and points ORVIK_NETWORKMANAGER_DEBUG_PATH at the
    copy; mode "normal" passes no argument and runs the program in a private
    mount namespace whose system connection directory is the copy.
    strace names system calls to record, with their times, in trace_path.
    env adds to the program's environment, which holds none of the toolkit's
    renderer switches unless env sets them. With first_frame the program
    stops itself at its first painted frame (see stopped_at_first_frame).
    A normal-mode run gets a /run of its own; runs given the same run_dir
    share it. stdout, when given, takes the program's standard output
    instead of a file; closed names descriptors the program starts without.
    """

    # Where a normal-mode run finds the logging handler: a directory of the
    # private /run, so that every directory from / to it is root's alone.
    HANDLER_PLACE = "/run/orvik-e2e-handler"

    def __init__(self, mode="debug", profiles=SAMPLE_PROFILES, args=None, read_only=False,
                 env=None, strace=None, first_frame=False, run_dir=None, stdout=None,
                 closed=()):
        if not BINARY or not os.access(BINARY, os.X_OK):
            raise HarnessError(f"ORVIK_E2E_BINARY does not name a program: {BINARY!r}")
        self.mode = mode
        self.dir = tempfile.mkdtemp(prefix="orvik-e2e-run-")
        try:
            self._stdout = stdout
            self.closed = tuple(closed)
            self._prepare(mode, profiles, args, read_only, env, run_dir)
            self.strace = list(strace or [])
            self.first_frame = first_frame
            self._frame_report = None
            self.trace_path = os.path.join(self.dir, "strace.log")
        except BaseException:
            shutil.rmtree(self.dir, ignore_errors=True)
            raise

    def _prepare(self, mode, profiles, args, read_only, env, run_dir):
        self.handler_log = os.path.join(self.dir, "handler.log")
        self.stdout_path = os.path.join(self.dir, "stdout.txt")
        self.stderr_path = os.path.join(self.dir, "stderr.txt")
        self.process = None
        self.returncode = None
        self.mounts = []
        self._kept = None
        self.start_log = os.path.join(self.dir, "handler-starts.log")
        # Proof afterwards that a normal-mode run left the machine's own
        # connection directory alone.
        self.system_snapshot = directory_snapshot(SYSTEM_CONNECTIONS)
        if mode == "normal":
            self.mounts, self.profile_dir = system_connections_mount(self.dir)
            # A /run of its own (shared by the runs given the same run_dir),
            # with the handler's directory in it.
            self.run_dir = run_dir or os.path.join(self.dir, "run")
            os.makedirs(os.path.join(self.run_dir, os.path.basename(self.HANDLER_PLACE)),
                        exist_ok=True)
            os.chmod(self.run_dir, 0o755)
            self.mounts += [(self.run_dir, "/run", False),
                            (os.path.join(self.dir, "bin"), self.HANDLER_PLACE, False)]
        elif mode == "debug":
            self.profile_dir = os.path.join(self.dir, "Ethernet_Test_Connections")
            os.mkdir(self.profile_dir)
        else:
            raise ValueError(mode)
        if profiles is not None:
            copy_profiles(profiles, self.profile_dir)
        if read_only:
            if not private_mounts_available():
                raise unittest.SkipTest("a read-only connection directory needs a private "
                                        "mount namespace (root, and / a mount point); not "
                                        "available here")
            # In normal mode the copy is seen under the system path.
            target = SYSTEM_CONNECTIONS if mode == "normal" else self.profile_dir
            self.mounts.append((self.profile_dir, target, True))
        self.args = ["1"] if mode == "debug" and args is None else list(args or [])
        self.extra_env = dict(env or {})
        # A private /tmp keeps /tmp/ethernetUpdateSettings to this run: runs
        # in parallel, and other programs on the machine, do not see it.
        self.private_tmp = ""
        if private_mounts_available():
            self.private_tmp = os.path.join(self.dir, "tmp")
            os.mkdir(self.private_tmp)
            os.chmod(self.private_tmp, 0o1777)

    @property
    def update_settings_path(self):
        """Where this run's /tmp/ethernetUpdateSettings is seen from the test."""
        if self.private_tmp:
            return os.path.join(self.private_tmp, "ethernetUpdateSettings")
        return ETHERNET_UPDATE_SETTINGS

    @property
    def connection_dir(self):
        return self.profile_dir

    def profile_path(self, name):
        return os.path.join(self.profile_dir, name)

    def start(self):
        env = dict(os.environ)
        env.update({
            "GTK_A11Y": "atspi",
            # The wrapper starts the development handler by its path, so a
            # test that takes the wrapper away leaves no handler to find.
            "PATH": os.pathsep.join([self._handler_place(), env.get("PATH", "/usr/bin:/bin")]),
            "ORVIK_HANDLER_LOG": self.handler_log,
        })
        # As the device starts it: the program picks the renderer itself.
        for name in TOOLKIT_VARIABLES:
            env.pop(name, None)
        env.pop("ORVIK_NETWORKMANAGER_DEBUG_PATH", None)
        if self.mode == "debug":
            env["ORVIK_NETWORKMANAGER_DEBUG_PATH"] = self.profile_dir
        for name, value in self.extra_env.items():
            if value is None:
                env.pop(name, None)  # None takes a variable away
            else:
                env[name] = value
        pass_fds = ()
        if self.first_frame:
            if not FRAME_PROBE or not os.path.isfile(FRAME_PROBE):
                raise HarnessError(f"ORVIK_E2E_FRAME_PROBE does not name the probe: {FRAME_PROBE!r}")
            self._frame_report, write_end = os.pipe()
            # Above the descriptors the mount script uses for itself and closes.
            moved = fcntl.fcntl(write_end, fcntl.F_DUPFD_CLOEXEC, 20)
            os.close(write_end)
            write_end = moved
            pass_fds = (write_end,)
            env.update({"LD_PRELOAD": FRAME_PROBE, "ORVIK_FIRST_FRAME_FD": str(write_end),
                        "ORVIK_FIRST_FRAME_THEN": "stop"})
        command = [BINARY] + self.args
        if self.closed:
            # As a launcher that starts the program with these closed.
            command = ["/bin/sh", "-c", 'exec "$@" ' + " ".join(f"{fd}>&-" for fd in self.closed),
                       "closed"] + command
        if self.strace:
            if shutil.which("strace") is None:
                raise HarnessError("strace is not installed (scripts/test-packages.txt)")
            command = ["strace", "-f", "-ttt", "-qq", "-o", self.trace_path,
                       "-e", "trace=" + ",".join(self.strace)] + command
        if self.mounts or self.private_tmp:
            shared = getattr(self, "run_dir", "")
            command = in_private_mounts(self.mounts, command, self.private_tmp, self.dir,
                                        "" if shared.startswith(self.dir + "/") else shared)
        self._out = open(self.stdout_path, "wb") if self._stdout is None else None
        self._err = open(self.stderr_path, "wb")
        try:
            self.process = subprocess.Popen(command, env=env, cwd=self.dir,
                                            stdin=subprocess.DEVNULL,
                                            stdout=self._out or self._stdout,
                                            stderr=self._err, pass_fds=pass_fds)
        finally:
            for fd in pass_fds:
                os.close(fd)
        return self

    def _handler_place(self):
        """The PATH entry of the handler wrapper, as the program sees it."""
        directory = self._handler_wrapper()
        return self.HANDLER_PLACE if self.mode == "normal" else directory

    def _handler_wrapper(self):
        """A directory whose handler records when it was forked and its
        arguments, then runs the development handler from tools/. The log's own
        order is the order in which the children happened to finish starting,
        which may differ from the order the program started them in. The fork
        time (clock ticks since boot, /proc/PID/stat field 22) gives that order;
        the pid breaks ties, since pids wrap around on a busy machine."""
        directory = os.path.join(self.dir, "bin")
        os.mkdir(directory)
        # Normal mode takes the handler only from where root alone can write.
        os.chmod(directory, 0o755)
        wrapper = os.path.join(directory, "orvik-network-permissions-handler")
        real = os.path.join(TOOLS_DIR, "orvik-network-permissions-handler")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\n"
                    "IFS=$(printf '\\t')\n"
                    "started=$(cut -d' ' -f22 /proc/$$/stat)\n"
                    f"printf '%s\\t%s\\t%s\\n' \"$started\" \"$$\" \"$*\" "
                    f">>{shlex.quote(self.start_log)}\n"
                    f"exec {shlex.quote(real)} \"$@\"\n")
        os.chmod(wrapper, 0o755)
        return directory

    def stopped_at_first_frame(self, timeout=None):
        """Waits until the program has painted its first frame, where the
        probe stops it, and returns the files mapped into it at that moment.
        resume() lets it go on."""
        timeout = (self.START_TIMEOUT if timeout is None else timeout) * TIME_SCALE
        deadline = time.monotonic() + timeout
        report = b""
        while not report.endswith(b"\n"):
            self._check_running()
            left = deadline - time.monotonic()
            if left <= 0:
                raise HarnessError(f"no frame painted within {timeout:.0f} s\n"
                                   + self.output_report())
            if select.select([self._frame_report], [], [], min(left, 0.5))[0]:
                chunk = os.read(self._frame_report, 64)
                if not chunk:
                    time.sleep(0.5)
                    self._check_running()
                    raise HarnessError("the program closed the probe's report without a "
                                       "frame\n" + self.output_report())
                report += chunk
        pid = self._program_pid()
        wait_for(lambda: self._state(pid) == "T", 10, "the program to stop at its first frame")
        with open(f"/proc/{pid}/maps") as f:
            return sorted({line.split(None, 5)[5].strip() for line in f
                           if len(line.split(None, 5)) == 6})

    def resume(self):
        os.kill(self._program_pid(), signal.SIGCONT)

    @staticmethod
    def _state(pid):
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]

    @property
    def handler_wrapper(self):
        return os.path.join(self.dir, "bin", "orvik-network-permissions-handler")

    def child_states(self):
        """{pid: state letter} of the program's child processes ("Z": a zombie)."""
        pid = self._program_pid()
        states = {}
        try:
            with open(f"/proc/{pid}/task/{pid}/children") as f:
                children_ = [int(c) for c in f.read().split()]
        except FileNotFoundError:
            return states
        for child in children_:
            try:
                with open(f"/proc/{child}/stat") as f:
                    states[child] = f.read().rsplit(")", 1)[1].split()[0]
            except FileNotFoundError:
                pass
        return states

    def handler_calls_in_start_order(self):
        """The handler's arguments per call, in the order the program started them."""
        calls = []
        for line in self._read_text(self.start_log).splitlines():
            started, pid, args = line.split("\t", 2)
            calls.append(((int(started), int(pid)), args.split("\t") if args else []))
        return [args for _, args in sorted(calls)]

    # The program's own accessible application, found by its window. A loaded
    # machine may take long to show it; only a program that exited, or that
    # shows nothing for a long time, fails the wait, and its output is shown.
    START_TIMEOUT = float(os.environ.get("ORVIK_E2E_START_TIMEOUT", "120"))

    def window(self, timeout=None):
        timeout = (self.START_TIMEOUT if timeout is None else timeout) * TIME_SCALE
        deadline = time.monotonic() + timeout
        interval = 0.05
        last_error = None
        while True:
            self._check_running()
            try:
                for frame in self._toplevels():
                    if role_of(frame) == "frame" and frame.name == WINDOW_TITLE:
                        return frame
            except Exception as error:  # the tree changes under our feet
                last_error = error
            if time.monotonic() >= deadline:
                detail = f" (last error: {last_error!r})" if last_error else ""
                raise HarnessError(f"the program runs but showed no window {WINDOW_TITLE!r} "
                                   f"within {timeout:.0f} s{detail}\n" + self.output_report())
            time.sleep(interval)
            interval = min(interval * 2, 0.5)

    def _toplevels(self):
        desktop = pyatspi.Registry.getDesktop(0)
        result = []
        for app in children(desktop):
            try:
                if app.get_process_id() != self._program_pid():
                    continue
            except Exception:
                continue
            result.extend(children(app))
        return result

    def _program_pid(self):
        # Under unshare the program is exec'd in place of the wrapper, so the
        # pid stays the same; under strace it is strace's only child.
        if not self.strace:
            return self.process.pid
        pid = self.process.pid
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return int(f.read().split()[0])

    def close_like_window_manager(self):
        """Sends the window the close request a window manager sends when the
        operator closes it (WM_PROTOCOLS / WM_DELETE_WINDOW); none runs here."""
        found = subprocess.run(["xdotool", "search", "--name", f"^{WINDOW_TITLE}$"],
                               capture_output=True, text=True)
        ids = found.stdout.split()
        if len(ids) != 1:
            raise HarnessError(f"expected one X window titled {WINDOW_TITLE!r}, found {ids}")
        window_manager.send_delete_window(int(ids[0]))

    def trace_lines(self):
        """The recorded system calls: (pid, seconds, call text), in order."""
        result = []
        # A call that another process interrupts is printed in two pieces;
        # it is put together again, at the time it was entered.
        unfinished = {}
        for line in self._read_text(self.trace_path).splitlines():
            # strace pads the pid column to the widest pid it has seen.
            pid, seconds, call = line.split(None, 2)
            pid, seconds = int(pid), float(seconds)
            if call.endswith(" <unfinished ...>"):
                unfinished[pid] = (len(result), call[:-len(" <unfinished ...>")])
                result.append((pid, seconds, call))
            elif call.startswith("<... ") and pid in unfinished:
                index, start = unfinished.pop(pid)
                rest = call.split(" resumed>", 1)[1] if " resumed>" in call else call
                result[index] = (pid, result[index][1], start + rest)
            else:
                result.append((pid, seconds, call))
        return result

    def dialogs(self):
        return [t for t in self._toplevels() if role_of(t) == "dialog" and on_screen(t)]

    def wait_dialog(self, timeout=10.0):
        return wait_for(lambda: (self.dialogs() or [None])[0], timeout, "a dialog")

    def _check_running(self):
        if self.process.poll() is not None:
            raise HarnessError(f"the program exited with status {self.process.returncode}\n"
                               + self.output_report())

    # Tabs and pages.
    def tab(self, label):
        """The tab by its accessible name, which is the text on it."""
        return find_one(self.window(), role="page tab", name=label)

    def select_tab(self, label):
        tab = self.tab(label)
        click(tab)
        wait_for(lambda: "selected" in states_of(self.tab(label)), 5, f"tab {label!r} selected")

    def page(self, label):
        """The content of the notebook page of the tab: the tab is the
        controller of its page, which is how a screen reader ties them."""
        pages = relation_targets(self.tab(label), pyatspi.RELATION_CONTROLLER_FOR)
        if len(pages) != 1:
            raise HarnessError(f"tab {label!r} controls {len(pages)} pages")
        content = children(pages[0])
        if len(content) != 1:
            raise HarnessError(f"the page of tab {label!r} has {len(content)} children")
        return content[0]

    def current_page(self):
        """The content of the notebook page that is showing. Pages that are not
        current stay in the tree, so the selected tab tells which one it is."""
        window = self.window()
        selected = [tab for tab in find_all(window, role="page tab")
                    if "selected" in states_of(tab)]
        if len(selected) != 1:
            raise HarnessError(f"{len(selected)} tabs are selected")
        return self.page(selected[0].name)

    def button(self, name):
        return find_one(self.window(), role="push button", name=name)

    def radio(self, name):
        return find_one(self.current_page(), role="check box", name=name)

    def choose(self, name):
        """Clicks a radio button and waits until it is checked."""
        click(self.radio(name))
        wait_for(lambda: is_checked(self.radio(name)), 5, f"{name!r} checked")

    def entry(self, label):
        return entry_for_label(self.current_page(), label)

    def get_entry(self, label):
        return entry_text(self.entry(label))

    def set_entry(self, label, text):
        set_entry_text(self.entry(label), text)
        wait_for(lambda: self.get_entry(label) == text, 5, f"entry {label!r} holding {text!r}")

    def get_drop_down(self, label):
        return drop_down_text(drop_down_for_label(self.current_page(), label))

    def page_labels(self):
        return visible_texts(self.current_page())

    # The end of the run.
    def wait_exit(self, timeout=15.0):
        timeout *= TIME_SCALE
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError(f"the program did not exit within {timeout} s\n"
                               + self.output_report())
        self.returncode = self.process.returncode
        return self.returncode

    def running(self):
        return self.process is not None and self.process.poll() is None

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            if self.first_frame:
                # Stopped at its first frame, it would not see the signal.
                self.process.send_signal(signal.SIGCONT)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for f in (getattr(self, "_out", None), getattr(self, "_err", None)):
            if f is not None:
                f.close()

    def close(self):
        """Stops the program and removes the run directory; what the run
        printed and logged stays readable."""
        if self._kept is not None:
            return
        self.stop()
        if self._frame_report is not None:
            os.close(self._frame_report)
            self._frame_report = None
        self._kept = {path: self._read_text(path) for path in
                      (self.stdout_path, self.stderr_path, self.handler_log, self.start_log)}
        shutil.rmtree(self.dir, ignore_errors=True)

    # What the run left behind.
    def stdout(self):
        return self._read_text(self.stdout_path)

    def stderr(self):
        return self._read_text(self.stderr_path)

    def stdout_lines(self):
        return self.stdout().splitlines()

    def stderr_lines(self):
        return self.stderr().splitlines()

    def _read_text(self, path):
        if self._kept is not None:
            return self._kept.get(path, "")
        try:
            with open(path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def handler_calls(self):
        """The handler's arguments per call, oldest first: [["unlock"], ...]."""
        calls = []
        for line in self._read_text(self.handler_log).splitlines():
            fields = line.split("\t")
            calls.append(fields[1:])
        return calls

    def wait_handler_calls(self, count, timeout=10.0):
        """Waits until the handler was called count times, and a little
        longer, so that a surplus call shows up too."""
        wait_for(lambda: len(self.handler_calls()) >= count, timeout,
                 f"{count} handler call(s), have {self.handler_calls()}")
        time.sleep(0.3 * TIME_SCALE)
        return self.handler_calls()

    def output_report(self):
        return ("--- stdout ---\n" + self.stdout() + "--- stderr ---\n" + self.stderr()
                + "--- handler log ---\n" + self._read_text(self.handler_log))


# --- test cases and the entry -------------------------------------------------

class AppTestCase(unittest.TestCase):
    """A test case whose apps are stopped and cleaned up after each test; on a
    failure the apps' output is printed."""

    maxDiff = None

    def setUp(self):
        self.apps = []
        # Passwords that no output may show; tests add the ones they type.
        self.secrets = {SAMPLE_PASSWORD}

    def tearDown(self):
        for app in self.apps:
            printed = {"stdout": app.stdout(), "stderr": app.stderr(),
                       "handler log": "\n".join(map("\t".join, app.handler_calls()))}
            for secret in self.secrets:
                for where, text in printed.items():
                    self.assertNotIn(secret, text, f"a password shows in the {where}")
            self.assertEqual(directory_snapshot(SYSTEM_CONNECTIONS), app.system_snapshot,
                             "the machine's connection directory changed")

    def profiles(self, files):
        """A directory holding files ({name: text}), removed after the test."""
        directory = tempfile.mkdtemp(prefix="orvik-e2e-profiles-")
        self.addCleanup(shutil.rmtree, directory, True)
        for name, text in files.items():
            with open(os.path.join(directory, name), "w") as f:
                f.write(text)
        return directory

    def start_app(self, **kwargs):
        app = App(**kwargs)
        self.apps.append(app)
        self.addCleanup(app.close)
        if not app.private_tmp:
            # A save on the Ethernet tab would write the machine's record.
            raise unittest.SkipTest("no private /tmp here (needs root and a mount namespace), "
                                    "and the program may write the machine's "
                                    + ETHERNET_UPDATE_SETTINGS)
        return app.start()

    @contextlib.contextmanager
    def app_run(self, **kwargs):
        """An app that is closed when the block ends, for loops over cases."""
        app = self.start_app(**kwargs)
        try:
            yield app
        finally:
            app.close()

    def assertFilesEqual(self, app, expected):
        """The connection directory holds exactly these files: {name: bytes}."""
        actual = {name: read_bytes(app.profile_path(name))
                  for name in sorted(os.listdir(app.connection_dir))}
        self.assertEqual(actual, expected)

    def reports(self):
        return "\n".join(app.output_report() for app in getattr(self, "apps", []))


class _Result(unittest.TextTestResult):
    def _report(self, test):
        if isinstance(test, AppTestCase):
            self.stream.writeln(test.reports())

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self._report(test)

    def addError(self, test, err):
        super().addError(test, err)
        self._report(test)


def main():
    """Runs the calling module's tests on a private desktop. Exit status 0 on
    success, 1 on a failure, 77 when every test was skipped."""
    desktop = Desktop()
    try:
        program = unittest.main(module="__main__", exit=False, verbosity=2,
                                testRunner=unittest.TextTestRunner(resultclass=_Result,
                                                                   verbosity=2))
    finally:
        desktop.close()
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.testsRun > 0 and len(result.skipped) == result.testsRun:
        sys.exit(SKIP_EXIT_CODE)
    sys.exit(0)


def dump_tree(acc, depth=0, out=None):
    """Prints the subtree with roles, names, extents and states, for writing tests."""
    out = out or sys.stderr
    try:
        where = extents(acc)
    except Exception:
        where = None
    out.write("  " * depth + f"{role_of(acc)!r} {acc.name!r} {where} {sorted(states_of(acc))}\n")
    for child in children(acc):
        dump_tree(child, depth + 1, out)
