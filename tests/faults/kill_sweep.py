"""Kill sweep: "Save And Exit" killed (SIGKILL, as a power cut) at each system
call of the save that opens, writes, syncs, renames, removes, truncates or
creates, in five scenarios. After each kill:

1. every keyfile NetworkManager would load is byte for byte the old or the
   new file, with a mode it loads, and `nmcli --offline` accepts it;
2. after one run of the settle program, as at the next boot, nothing stray
   is left (in the directory or in /tmp), the directory is wholly old or
   wholly new, and there is one profile per interface;
3. a second save with the same input reaches exactly the new state.

Where the kill left something for the settle program to do, a second power
cut falls inside it: the settle program, traced from its start, is killed
at each of its calls that can change the connection directory or /tmp (its
directory lock aside), each over a copy of what the first kill left; what it
leaves must pass 1, and what the next settle run leaves must pass 2.

The save runs in faults_sweep_driver, which stops itself just before the
click; strace then attaches to its main thread only, so the counts of each
call (strace keeps one counter per call name) start at the save and the
toolkit's start-up is out of sight. Each kill is checked against the trace:
the call it landed on must be the intended one, after the same calls as in
the fault-free run. Every run has a private mount namespace with a /tmp of
its kill point's own (an Ethernet save writes /tmp/ethernetUpdateSettings,
and what a killed save left there is the settle program's to remove); the
settle program also gets a /run of its own, for its directory lock.

    kill_sweep.py --driver PATH --settle PATH --examples DIR [--brief]
                  [--jobs N] [--scenario NAME]... [--keep]

Exit status: 0 every kill point passed, 1 some failed, 2 the sweep itself
could not do its work (a kill that did not land, an unstable trace), 77
skipped (no private mount namespace, strace, nmcli or display)."""

import argparse
import collections
import concurrent.futures
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

SCENARIOS = [
    ("static-edit", "static Ethernet edited (address, gateway, DNS)"),
    ("static-to-dhcp", "static Ethernet to DHCP (new profile from the template)"),
    ("ap-edit", "access point edited (SSID, password, channel, address)"),
    ("ap-to-client", "access point to client (new profile from the template)"),
    ("wifi-disabled", "Wi-Fi disabled (profile removed)"),
]

# Calls that can change what is on disk. close counts only for files opened
# for writing.
OPENS = ["open", "openat", "openat2", "creat"]
WRITES = ["write", "pwrite64", "writev", "pwritev", "pwritev2", "copy_file_range", "sendfile",
          "fallocate"]
SYNCS = ["fsync", "fdatasync", "sync_file_range", "syncfs"]
RENAMES = ["rename", "renameat", "renameat2"]
REMOVALS = ["unlink", "unlinkat", "rmdir"]
METADATA = ["ftruncate", "truncate", "fchmod", "fchmodat", "chmod", "fchown", "fchownat",
            "chown", "lchown", "utimensat"]
CREATIONS = ["mkdir", "mkdirat", "symlink", "symlinkat", "link", "linkat"]
KILLABLE = OPENS + WRITES + SYNCS + RENAMES + REMOVALS + METADATA + CREATIONS + ["close"]
# The record a save that touches two names writes first.
INTENT = ".orvik-intent"
# The driver probes this path once the click has returned.
MARKER = "/orvik-kill-sweep/save-returned"
TRACED = KILLABLE + ["access", "faccessat", "faccessat2"]

# The kinds the brief form takes at every point; of the rest it samples.
COMMIT_KINDS = set(SYNCS + RENAMES + REMOVALS + METADATA + CREATIONS)
BRIEF_WRITE_STEP = 3

STOP_TIMEOUT_S = 120
RUN_TIMEOUT_S = 120
# The driver's status when it cannot open the display, and how often a run
# that met that is tried.
NO_DISPLAY = 3
DISPLAY_ATTEMPTS = 3

_NAMESPACE_SCRIPT = r"""
set -e
root=$1 bin=$2 tmp=$3; shift 3
exec 3<"$root" 4<"$bin" 6<"$tmp"
[ -d /tmp/.X11-unix ] && exec 5</tmp/.X11-unix
mount --no-canonicalize --bind /proc/self/fd/6 /tmp
[ "$(stat -c %d:%i /tmp)" = "$(stat -L -c %d:%i /proc/self/fd/6)" ] ||
  { echo "private /tmp not in effect" >&2; exit 97; }
exec 6<&-
# The display's socket stays reachable, should the abstract one be taken.
if [ -e /proc/self/fd/5 ]; then
  mkdir -p /tmp/.X11-unix && mount --no-canonicalize --bind /proc/self/fd/5 /tmp/.X11-unix
  exec 5<&-
fi
case $root in /tmp/*) mkdir -p "$root"; mount --no-canonicalize --bind /proc/self/fd/3 "$root" ;; esac
case $bin in /tmp/*) mkdir -p "$bin"; mount --no-canonicalize --bind /proc/self/fd/4 "$bin" ;; esac
exec 3<&- 4<&-
exec "$@"
"""

# The settle program's directory lock lives under /run: a /run of its own.
_PRIVATE_RUN = 'mount -t tmpfs -o mode=0755,size=1m orvik-kill-sweep-run /run && exec "$0" "$@"'


def ours_in_tmp(work):
    """What of ours is left in a kill point's /tmp."""
    tmp = os.path.join(work, "tmp")
    return sorted(name for name in os.listdir(tmp) if name.startswith(".orvik-"))


class SweepError(Exception):
    """The sweep could not do what it claims (not a fault of the save)."""


class NoDisplay(Exception):
    """The driver could not open the display; it touched nothing."""


# --- NetworkManager's view of a directory ------------------------------------

_TEMP_SUFFIX = re.compile(r"\.[A-Za-z0-9]{6}$")


def ignored_by_nm(name):
    return (name.startswith(".") or name.endswith("~") or bool(_TEMP_SUFFIX.search(name))
            or name.endswith(".pem") or name.endswith(".der"))


def connection_type(data):
    section = None
    for raw in data.split(b"\n"):
        line = raw.strip()
        if line.startswith(b"[") and line.endswith(b"]"):
            section = line[1:-1]
        elif section == b"connection" and line.startswith(b"type="):
            return line[5:].strip().decode(errors="replace")
    return ""


def read_state(directory):
    """name -> bytes of every regular file; other entries -> None."""
    state = {}
    for name in sorted(os.listdir(directory)):
        path = os.path.join(directory, name)
        st = os.lstat(path)
        if stat.S_ISREG(st.st_mode):
            with open(path, "rb") as f:
                state[name] = f.read()
        else:
            state[name] = None
    return state


def modes(directory):
    return {name: stat.S_IMODE(os.lstat(os.path.join(directory, name)).st_mode)
            for name in os.listdir(directory)}


class Secrets:
    """The passwords in play; they never reach any output."""

    def __init__(self):
        self.values = set()

    def learn(self, state):
        for data in state.values():
            for line in (data or b"").split(b"\n"):
                if line.startswith(b"psk="):
                    value = line[4:].strip(b"\"").decode(errors="replace")
                    if value:
                        self.values.add(value)

    def scrub(self, text):
        for value in sorted(self.values, key=len, reverse=True):
            text = text.replace(value, "<password>")
        return text


def first_difference(got, want):
    """The first line where got differs from want, for a report."""
    a, b = got.split(b"\n"), want.split(b"\n")
    for i in range(max(len(a), len(b))):
        x = a[i] if i < len(a) else None
        y = b[i] if i < len(b) else None
        if x != y:
            show = lambda v: "(end of file)" if v is None else repr(v.decode(errors="replace"))
            return f"line {i + 1} is {show(x)}, expected {show(y)}"
    return "same lines"


class Nmcli:
    """nmcli --offline as the judge, one run per distinct file."""

    def __init__(self):
        self.cache = {}
        self.lock = threading.Lock()

    def verdict(self, data):
        with self.lock:
            if data in self.cache:
                return self.cache[data]
        result = subprocess.run(["nmcli", "--offline", "connection", "modify"], input=data,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
        reason = "" if result.returncode == 0 else (
            result.stderr.decode(errors="replace").strip().splitlines() or ["exit status %d" %
                                                                           result.returncode])[-1]
        with self.lock:
            self.cache[data] = reason
        return reason


# --- the checks ---------------------------------------------------------------

def check_after_kill(directory, old, new, nmcli):
    """Problems with what NetworkManager would load right now."""
    problems = []
    state = read_state(directory)
    mode = modes(directory)
    for name, data in state.items():
        if ignored_by_nm(name):
            continue
        if data is None:
            problems.append(("torn", f"{name} is not a regular file"))
            continue
        reference = new.get(name, old.get(name))
        if data != old.get(name) and data != new.get(name):
            where = (first_difference(data, reference) if reference is not None
                     else "a name neither state has")
            problems.append(("torn", f"{name} is neither the old nor the new file ({where})"))
        if mode[name] & 0o077:
            problems.append(("mode", f"{name} has mode {mode[name]:04o}, which "
                                     "NetworkManager does not load"))
        reason = nmcli.verdict(data)
        if reason:
            problems.append(("rejected", f"nmcli rejects {name}: {reason}"))
    # An interface keeps a profile at boot unless the save removes it; one
    # left for a moment beside its replacement is the most there may be.
    for kind in ("ethernet", "wifi"):
        count = lambda files: sum(1 for n, d in files.items()
                                  if d is not None and not ignored_by_nm(n)
                                  and connection_type(d) == kind)
        low, high = min(count(old), count(new)), count(old) + count(new)
        found = count(state)
        if not low <= found <= max(high, 1):
            problems.append(("profiles", f"NetworkManager would load {found} {kind} profiles"))
    return problems


def describe_mix(state, old, new):
    """Which of the known names hold the old file, the new one, or neither."""
    parts = []
    for name in sorted(set(old) | set(new)):
        data = state.get(name)
        if name not in state:
            parts.append(f"{name} missing")
        elif data == old.get(name) and data == new.get(name):
            continue
        elif data == old.get(name):
            parts.append(f"{name} old")
        elif data == new.get(name):
            parts.append(f"{name} new")
        else:
            parts.append(f"{name} neither old nor new")
    return ", ".join(parts)


def check_after_start(directory, old, new):
    problems = []
    state = read_state(directory)
    mode = modes(directory)
    known = set(old) | set(new)
    stray = [name + ("/" if data is None else "") for name, data in state.items()
             if name not in known or data is None or ignored_by_nm(name)]
    if stray:
        problems.append(("stray", "stray entries: " + ", ".join(stray)))
    # Stray names are reported above; here only the names the states know.
    files = {name: data for name, data in state.items() if data is not None}
    known_files = {name: data for name, data in files.items() if name in known}
    if known_files != old and known_files != new:
        problems.append(("mixed", "neither wholly old nor wholly new: " +
                         describe_mix(known_files, old, new)))
    loaded = {name: data for name, data in files.items() if not ignored_by_nm(name)}
    for name in loaded:
        if mode[name] & 0o077:
            problems.append(("mode", f"{name} has mode {mode[name]:04o}"))
    for kind, low, high in (("ethernet", 1, 1), ("wifi", 0, 1)):
        names = sorted(n for n, d in loaded.items() if connection_type(d) == kind)
        if not low <= len(names) <= high:
            problems.append(("profiles", f"{len(names)} {kind} profiles"
                             + (": " + ", ".join(names) if names else "")))
    return problems


def check_after_resave(directory, status, new):
    problems = []
    if status != 0:
        problems.append(("resave", f"the second save was refused (status {status})"))
    state = read_state(directory)
    wrong = []
    for name in sorted(set(state) | set(new)):
        if name not in new:
            wrong.append(f"{name} left over")
        elif name not in state:
            wrong.append(f"{name} missing")
        elif state[name] != new[name]:
            wrong.append(f"{name} not the new file (" + (
                first_difference(state[name], new[name]) if state[name] is not None
                else "not a regular file") + ")")
    if wrong:
        problems.append(("resave", "the second save did not reach the new state: " +
                         ", ".join(wrong)))
    return problems


# --- running the driver -------------------------------------------------------

class Sweep:
    def __init__(self, args):
        self.driver = os.path.realpath(args.driver)
        self.settle = os.path.realpath(args.settle)
        self.examples = args.examples
        self.jobs = args.jobs
        self.keep = args.keep
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="orvik-kill-sweep-"))
        self.nmcli = Nmcli()
        self.secrets = Secrets()
        self.env = self._environment()
        self.old = {}
        for name in sorted(os.listdir(self.examples)):
            with open(os.path.join(self.examples, name), "rb") as f:
                self.old[name] = f.read()
        self.secrets.learn(self.old)
        self.counter = 0
        self.display_retries = 0
        self.counter_lock = threading.Lock()
        self.settle_shapes = set()

    def _environment(self):
        env = dict(os.environ)
        bin_dir = os.path.join(self.root, "bin")
        os.mkdir(bin_dir)
        handler = os.path.join(bin_dir, "orvik-network-permissions-handler")
        with open(handler, "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(handler, 0o755)
        env["PATH"] = bin_dir + ":" + env.get("PATH", "/usr/bin:/bin")
        # The X authority file of xvfb-run lives in /tmp, which each run hides.
        xauthority = env.get("XAUTHORITY", "")
        if xauthority and os.path.isfile(xauthority):
            copy = os.path.join(self.root, "Xauthority")
            shutil.copyfile(xauthority, copy)
            env["XAUTHORITY"] = copy
        env.update(GSK_RENDERER="cairo", GTK_A11Y="none", GSETTINGS_BACKEND="memory",
                   NO_AT_BRIDGE="1", GDK_BACKEND="x11")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env.pop("ORVIK_NETWORKMANAGER_DEBUG_PATH", None)
        return env

    def close(self):
        if not self.keep:
            shutil.rmtree(self.root, ignore_errors=True)

    def next_number(self):
        """A number no other run of this sweep has."""
        with self.counter_lock:
            self.counter += 1
            return self.counter

    def fresh_directory(self, label):
        number = self.next_number()
        work = os.path.join(self.root, f"{number:05d}-{label}")
        directory = os.path.join(work, "connections")
        os.makedirs(directory)
        os.mkdir(os.path.join(work, "tmp"))
        os.chmod(os.path.join(work, "tmp"), 0o1777)
        for name, data in self.old.items():
            path = os.path.join(directory, name)
            with open(path, "wb") as f:
                f.write(data)
            os.chmod(path, 0o600)
        return work, directory

    def command(self, work, *args):
        return (["unshare", "-m", "--propagation", "private", "--", "/bin/sh", "-c",
                 _NAMESPACE_SCRIPT, "kill-sweep", self.root,
                 # The driver's and the settle program's directories, should
                 # the build lie under /tmp.
                 os.path.commonpath([os.path.dirname(self.driver),
                                     os.path.dirname(self.settle)]),
                 os.path.join(work, "tmp"), self.driver] + list(args))

    def settle_command(self, work, directory):
        """The settle program over directory, as the boot runs it."""
        command = self.command(work, directory)
        at = command.index(self.driver)
        command[at:at + 1] = ["/bin/sh", "-c", _PRIVATE_RUN, self.settle]
        return command

    def settle_run(self, work, directory):
        """One run of the settle program; its exit status."""
        with open(os.path.join(work, "start.out"), "wb") as out:
            return subprocess.run(self.settle_command(work, directory), env=self.env, stdout=out,
                                  stderr=subprocess.STDOUT, timeout=RUN_TIMEOUT_S).returncode

    def traced_settle(self, work, directory, inject=None):
        """One run of the settle program under strace from its start, killed
        at inject = (call, n-th) when given: its exit status and the trace."""
        log = os.path.join(work, "settle.trace")
        tracer = ["strace", "-o", log, "-s", "0", "-y", "-e", "trace=" + ",".join(TRACED)]
        if inject is not None:
            tracer += ["-e", f"inject={inject[0]}:signal=KILL:when={inject[1]}"]
        command = self.settle_command(work, directory)
        at = command.index(self.settle)
        command[at:at] = tracer
        with open(os.path.join(work, "start.out"), "wb") as out:
            status = subprocess.run(command, env=self.env, stdout=out, stderr=subprocess.STDOUT,
                                    timeout=RUN_TIMEOUT_S).returncode
        with open(log) as f:
            return status, f.read()

    def run(self, work, tag, *args):
        """Runs the driver to its end; its exit status."""
        for attempt in range(DISPLAY_ATTEMPTS):
            with open(os.path.join(work, tag + ".out"), "wb") as out:
                result = subprocess.run(self.command(work, *args), env=self.env, stdout=out,
                                        stderr=subprocess.STDOUT, timeout=RUN_TIMEOUT_S)
            if result.returncode != NO_DISPLAY:
                break
            self.display_retry()
        return result.returncode

    def display_retry(self):
        with self.counter_lock:
            self.display_retries += 1

    def traced_save(self, work, scenario, directory, inject=None, trace=TRACED, options=()):
        """One save under strace, attached at the click. Returns the driver's
        exit status and the trace. The driver opens the display before it
        reads the directory, so a run that could not is simply run again.
        inject is (call, n-th) to kill at, or (call, n-th, errno name) to
        fail that call instead."""
        for attempt in range(DISPLAY_ATTEMPTS):
            try:
                return self._traced_save(work, scenario, directory, inject, trace, options)
            except NoDisplay:
                self.display_retry()
        raise SweepError(f"no display in {DISPLAY_ATTEMPTS} attempts")

    def _traced_save(self, work, scenario, directory, inject, trace, options):
        log = os.path.join(work, "trace")
        out = open(os.path.join(work, "save.out"), "wb")
        driver = subprocess.Popen(self.command(work, "save", scenario, directory, "--stop"),
                                  env=self.env, stdout=out, stderr=subprocess.STDOUT)
        out.close()
        tracer = None
        try:
            deadline = time.monotonic() + STOP_TIMEOUT_S
            while not self._stopped(driver.pid):
                if driver.poll() == NO_DISPLAY:
                    raise NoDisplay()
                if driver.poll() is not None:
                    raise SweepError(f"the driver ended before the save (status "
                                     f"{driver.returncode}): {self.output(work, 'save')}")
                if time.monotonic() > deadline:
                    raise SweepError("the driver did not reach the save in time")
                time.sleep(0.005)
            command = (["strace", "-p", str(driver.pid), "-o", log, "-s", "0"] + list(options)
                       + ["-e", "trace=" + ",".join(trace)])
            if inject is not None and len(inject) == 3:
                command += ["-e", f"inject={inject[0]}:error={inject[2]}:when={inject[1]}"]
            elif inject is not None:
                command += ["-e", f"inject={inject[0]}:signal=KILL:when={inject[1]}"]
            tracer = subprocess.Popen(command, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.PIPE, text=True)
            attached = tracer.stderr.readline()
            if "attached" not in attached:
                raise SweepError("strace did not attach: " + attached.strip())
            os.kill(driver.pid, signal.SIGCONT)
            status = driver.wait(timeout=RUN_TIMEOUT_S)
            tracer.wait(timeout=RUN_TIMEOUT_S)
        finally:
            for process in (driver, tracer):
                if process is not None and process.poll() is None:
                    process.kill()
                    process.wait()
        with open(log) as f:
            return status, f.read()

    def relative(self, text):
        """Paths inside a run's connection directory as the bare names."""
        return re.sub(re.escape(self.root) + r"/\d+-[^/\"]*/connections/?", "", text)

    @staticmethod
    def _stopped(pid):
        try:
            with open(f"/proc/{pid}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0] == "T"
        except (OSError, IndexError):
            return False

    def output(self, work, tag):
        try:
            with open(os.path.join(work, tag + ".out"), "rb") as f:
                text = f.read().decode(errors="replace")
        except OSError:
            return ""
        return self.secrets.scrub(" | ".join(text.strip().splitlines()[-3:]))


# --- the trace ----------------------------------------------------------------

_CALL = re.compile(r"^([a-z0-9_]+)\((.*)$")


def parse_trace(text):
    """The calls of the save, in order: (name, n-th of that name, line), and
    whether the trace ended in a kill."""
    calls = []
    seen = collections.Counter()
    killed = False
    for line in text.splitlines():
        if line.startswith("+++ killed by SIGKILL"):
            killed = True
            break
        match = _CALL.match(line)
        if not match:
            continue
        name = match.group(1)
        if MARKER in line:
            break
        seen[name] += 1
        calls.append((name, seen[name], line))
    return calls, killed


def written_fds(calls):
    """Indexes of the close calls whose file was opened for writing."""
    open_for_write = set()
    keep = set()
    for index, (name, _, line) in enumerate(calls):
        result = line.rsplit("=", 1)[-1].strip().split()[0] if "=" in line else ""
        if name in OPENS and re.search(r"O_WRONLY|O_RDWR|O_CREAT", line) and result.isdigit():
            open_for_write.add(result)
        elif name == "close":
            fd = line[len("close("):].split(")", 1)[0]
            if fd in open_for_write:
                keep.add(index)
                open_for_write.discard(fd)
    return keep


def kill_points(calls, brief):
    closes = written_fds(calls)
    points = []
    file_writes = 0
    for index, (name, nth, line) in enumerate(calls):
        if name == "close" and index not in closes:
            continue
        if name not in KILLABLE:
            continue
        if brief:
            opens_for_write = name in OPENS and re.search(r"O_WRONLY|O_RDWR|O_CREAT", line)
            sampled = False
            if name in WRITES and not re.match(r"^\w+\([12],", line):
                sampled = file_writes % BRIEF_WRITE_STEP == 0
                file_writes += 1
            if not (name in COMMIT_KINDS or opens_for_write or sampled):
                continue
        points.append((index, name, nth, line))
    return points


# --- one scenario -------------------------------------------------------------

def reference(sweep, scenario):
    """The new state, and the calls of the save (the same in two runs)."""
    work, directory = sweep.fresh_directory(scenario + "-reference")
    status = sweep.run(work, "save", "save", scenario, directory)
    if status != 0:
        raise SweepError(f"{scenario}: the fault-free save did not go through (status "
                         f"{status}): {sweep.output(work, 'save')}")
    new = read_state(directory)
    sweep.secrets.learn(new)
    if any(data is None for data in new.values()):
        raise SweepError(f"{scenario}: the fault-free save left a non-file: {sorted(new)}")
    again = sweep.run(work, "resave", "save", scenario, directory)
    if again != 0 or read_state(directory) != new:
        raise SweepError(f"{scenario}: a second fault-free save does not keep the new state, "
                         "so no kill point could pass its last check")
    traces = []
    for attempt in range(2):
        work, directory = sweep.fresh_directory(f"{scenario}-dry-{attempt}")
        status, text = sweep.traced_save(work, scenario, directory)
        calls, killed = parse_trace(text)
        if status != 0 or killed or read_state(directory) != new:
            raise SweepError(f"{scenario}: the traced fault-free save differs from the "
                             f"untraced one (status {status})")
        if MARKER not in text:
            raise SweepError(f"{scenario}: the trace does not show the end of the save")
        traces.append(calls)
    names = [[name for name, _, _ in calls] for calls in traces]
    if names[0] != names[1]:
        raise SweepError(f"{scenario}: the save's calls differ between two runs "
                         f"({len(names[0])} and {len(names[1])} calls)")
    return new, traces[0]


# --- a second power cut, inside the settle -------------------------------------

def has_ours(work, directory):
    """Whether the settle program finds anything to do."""
    return bool(ours_in_tmp(work)) or any(ignored_by_nm(name) for name in os.listdir(directory))


_RUN = re.compile(r'[<"]/run[/>"]')


def settle_points(calls):
    """The calls of a settle run that can change the connection directory or
    /tmp (its directory lock under /run aside): a kill at each leaves every state a
    second power cut inside the settle can."""
    closes = written_fds(calls)
    points = []
    for index, (name, nth, line) in enumerate(calls):
        if _RUN.search(line) or (name in WRITES and re.match(r"^\w+\([12]<", line)):
            continue
        if name in OPENS:
            wanted = re.search(r"O_WRONLY|O_RDWR|O_CREAT", line)
        elif name == "close":
            wanted = index in closes
        else:
            wanted = name in KILLABLE
        if wanted:
            points.append((index, name, nth, line))
    return points


def copy_run(work, into):
    """A copy of a run's connection directory and /tmp, modes kept."""
    for part in ("connections", "tmp"):
        shutil.copytree(os.path.join(work, part), os.path.join(into, part), symlinks=True)
    return into, os.path.join(into, "connections")


_RANDOM_TAIL = re.compile(r"(\.orvik-tmp-)[A-Za-z0-9]{5}(?:[A-Za-z0-9]|~)")


def settle_shape(sweep, scenario, directory, points):
    """What a cut inside the settle can depend on: what NetworkManager would
    load, the record, and the settle's changes, our random names aside."""
    plain = lambda text: _RANDOM_TAIL.sub(r"\1XXXXXX", text)
    state = read_state(directory)
    seen = frozenset((name, plain(data.decode(errors="replace")) if name == INTENT else data)
                     for name, data in state.items()
                     if data is not None and (not ignored_by_nm(name) or name == INTENT))
    changes = tuple((name, plain(sweep.relative(re.sub(r"\d+<", "<", line))))
                    for _, name, _, line in points)
    return scenario, seen, changes


def cuts_in_settle(sweep, scenario, work, directory, new, brief):
    """What the settle program leaves when it is killed at each of its calls
    over what a kill of the save left, and what the next settle then leaves:
    (number of settle kill points, problems). The brief form skips a settle
    run of a shape it has cut already."""
    dry, dry_dir = copy_run(work, work + "-settle")
    status, text = sweep.traced_settle(dry, dry_dir)
    calls, killed = parse_trace(text)
    if killed:
        raise SweepError("the traced settle program was killed without a fault")
    points = settle_points(calls)
    if brief:
        shape = settle_shape(sweep, scenario, directory, points)
        with sweep.counter_lock:
            known = shape in sweep.settle_shapes
            sweep.settle_shapes.add(shape)
        if known:
            points = []
    problems = []
    for index, name, nth, line in points:
        cut, cut_dir = copy_run(work, f"{work}-settle-{index}")
        status, text = sweep.traced_settle(cut, cut_dir, inject=(name, nth))
        got, killed = parse_trace(text)
        if not killed or [c[0] for c in got] != [c[0] for c in calls[:index + 1]]:
            raise SweepError(f"the kill of the settle program at {name} #{nth} did not land "
                             f"on call {index + 1} (status {status})")
        where = f"settle killed at call {index + 1} ({name} #{nth}) " + \
            sweep.relative(line.split(" = ")[0].rstrip())
        found = check_after_kill(cut_dir, sweep.old, new, sweep.nmcli)
        status = sweep.settle_run(cut, cut_dir)
        found += check_after_start(cut_dir, sweep.old, new)
        if ours_in_tmp(cut):
            found.append(("stray", "left in /tmp: " + ", ".join(ours_in_tmp(cut))))
        if status != 0:
            found.insert(0, ("start", f"the next settle failed (status {status}): "
                                      f"{sweep.output(cut, 'start')}"))
        problems += [(kind, f"{where}: {detail}") for kind, detail in found]
        if not sweep.keep:
            shutil.rmtree(cut, ignore_errors=True)
    if not sweep.keep:
        shutil.rmtree(dry, ignore_errors=True)
    return len(points), problems


# What each kill point is judged after: the kill itself, a second kill inside
# the settle program (and the settle after it), the settle, the second save.
STEPS = ("kill", "cut", "start", "resave")


def one_point(sweep, scenario, calls, point, new, brief=False):
    index, name, nth, line = point
    work, directory = sweep.fresh_directory(f"{scenario}-{name}-{nth}")
    status, text = sweep.traced_save(work, scenario, directory, inject=(name, nth))
    got, killed = parse_trace(text)
    expected = [c[0] for c in calls[:index + 1]]
    if not killed or status != -signal.SIGKILL:
        raise SweepError(f"{scenario}: the kill at {name} #{nth} did not land "
                         f"(status {status})")
    if [c[0] for c in got] != expected or got[-1][1] != nth:
        raise SweepError(f"{scenario}: the kill at {name} #{nth} landed on call "
                         f"{len(got)} ({sweep.relative(got[-1][2]) if got else 'none'}), not on call "
                         f"{index + 1}")
    problems = {"kill": check_after_kill(directory, sweep.old, new, sweep.nmcli)}
    cuts, problems["cut"] = (cuts_in_settle(sweep, scenario, work, directory, new, brief)
                             if has_ours(work, directory) else (0, []))
    status = sweep.settle_run(work, directory)
    problems["start"] = check_after_start(directory, sweep.old, new)
    if ours_in_tmp(work):
        problems["start"].append(("stray", "left in /tmp: " + ", ".join(ours_in_tmp(work))))
    if status != 0:
        problems["start"].insert(0, ("start", f"the settle program failed (status {status}): "
                                              f"{sweep.output(work, 'start')}"))
    status = sweep.run(work, "resave", "save", scenario, directory)
    problems["resave"] = check_after_resave(directory, status, new)
    if not sweep.keep:
        shutil.rmtree(work, ignore_errors=True)
    return problems, cuts


def sweep_scenario(sweep, scenario, brief, say):
    new, calls = reference(sweep, scenario)
    points = kill_points(calls, brief)
    say(f"{scenario}: {len(calls)} traced calls in the save, {len(points)} kill points "
        f"({'brief' if brief else 'every call that can change the disk'})")
    results = {}
    cuts = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=sweep.jobs) as pool:
        futures = {pool.submit(one_point, sweep, scenario, calls, p, new, brief): p
                   for p in points}
        for future in concurrent.futures.as_completed(futures):
            results[futures[future][0]], more = future.result()
            cuts += more
    say(f"{scenario}: {cuts} kill points inside the settle program over what those kills left")
    bad = 0
    for point in points:
        index, name, nth, line = point
        found = results[index]
        if not any(found.values()):
            continue
        bad += 1
        text = "; ".join(f"after {step}: {detail}" for step in STEPS
                         for _, detail in found[step])
        call = sweep.relative(line.split(" = ")[0].rstrip())
        say(sweep.secrets.scrub(f"  FAIL {scenario} call {index + 1} ({name} #{nth}) "
                                f"{call}: {text}"), problem=True)
    return points, results, bad, cuts


# --- a failed commit -----------------------------------------------------------

# What a failing call returns in the failure sweep, by kind: the disk fails a
# sync, the file system turns read-only, a file is held.
FAIL_ERRORS = dict([(c, "EIO") for c in SYNCS] +
                   [(c, "EROFS") for c in RENAMES + OPENS + METADATA + CREATIONS] +
                   [(c, "EBUSY") for c in REMOVALS])


def fail_points(calls):
    return [(index, name, nth, line) for index, (name, nth, line) in enumerate(calls)
            if name in COMMIT_KINDS
            or (name in OPENS and re.search(r"O_WRONLY|O_RDWR|O_CREAT", line))]


def must_refuse(calls, old, new):
    """Indexes of the calls whose failure must refuse the save: the sync of
    the connection directory right after the intent record or a new profile
    took its name, before any old profile went. Until that sync the name may
    not be on disk, so nothing that relies on it may follow."""
    directories = set()
    points = set()
    renamed = False
    for index, (name, _, line) in enumerate(calls):
        paths = re.findall(r'"([^"]*)"', line)
        result = line.rsplit("=", 1)[-1].strip().split()[0] if "=" in line else ""
        if name in OPENS and "O_DIRECTORY" in line and paths and result.isdigit():
            if paths[0].rstrip("/").endswith("/connections"):
                directories.add(result)
        elif name == "close":
            directories.discard(line[len("close("):].split(")", 1)[0])
        elif name in RENAMES and paths:
            target = os.path.basename(paths[-1])
            renamed = renamed or target == INTENT or (target in new and target not in old)
        elif name in REMOVALS and paths and os.path.basename(paths[-1]) in old and \
                os.path.basename(paths[-1]) not in new:
            break
        elif name in SYNCS and renamed and line.split("(", 1)[1].split(")", 1)[0] in directories:
            points.add(index)
            renamed = False
    return points


def one_failure(sweep, scenario, calls, point, new, refuse=frozenset()):
    """The save with one call failing: whatever the operator is told (saved,
    or refused with the dialog) is what the next start keeps; a failure the
    save cannot stand behind refuses it."""
    index, name, nth, line = point
    work, directory = sweep.fresh_directory(f"{scenario}-fail-{name}-{nth}")
    status, text = sweep.traced_save(work, scenario, directory,
                                     inject=(name, nth, FAIL_ERRORS[name]))
    got, killed = parse_trace(text)
    if killed or len(got) <= index or got[index][0] != name or "(INJECTED)" not in got[index][2]:
        raise SweepError(f"{scenario}: the failure of {name} #{nth} did not land")
    problems = {"save": [], "start": []}
    if status not in (0, 1):
        problems["save"].append(("save", f"the save neither went through nor was refused "
                                         f"(status {status})"))
    elif status == 0 and index in refuse:
        problems["save"].append(("told", "reported saved, though a name the save relies on "
                                         "may not be on disk"))
    status_start = sweep.settle_run(work, directory)
    problems["start"] = check_after_start(directory, sweep.old, new)
    if ours_in_tmp(work):
        problems["start"].append(("stray", "left in /tmp: " + ", ".join(ours_in_tmp(work))))
    if status_start != 0:
        problems["start"].insert(0, ("start", f"the settle program failed (status "
                                              f"{status_start}): {sweep.output(work, 'start')}"))
    state = read_state(directory)
    want = new if status == 0 else sweep.old
    if not problems["start"] and state != want:
        problems["start"].append(("told", "the save was " + (
            "reported saved" if status == 0 else "refused") + ", but the start left " +
            describe_mix(state, sweep.old, new)))
    if not sweep.keep:
        shutil.rmtree(work, ignore_errors=True)
    return problems


def fail_scenario(sweep, scenario, say):
    new, calls = reference(sweep, scenario)
    points = fail_points(calls)
    refuse = must_refuse(calls, sweep.old, new)
    say(f"{scenario}: {len(points)} calls failed one at a time, {len(refuse)} of them "
        "must refuse the save")
    results = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=sweep.jobs) as pool:
        futures = {pool.submit(one_failure, sweep, scenario, calls, p, new, refuse): p
                   for p in points}
        for future in concurrent.futures.as_completed(futures):
            results[futures[future][0]] = future.result()
    bad = 0
    for index, name, nth, line in points:
        found = results[index]
        if any(found.values()):
            bad += 1
            text = "; ".join(f"after {step}: {d}" for step in ("save", "start")
                             for _, d in found[step])
            call = sweep.relative(line.split(" = ")[0].rstrip())
            say(sweep.secrets.scrub(f"  FAIL {scenario} call {index + 1} ({name} #{nth}, "
                                    f"{FAIL_ERRORS[name]}) {call}: {text}"), problem=True)
    return points, bad


def summary(rows):
    lines = ["", "| scenario | kill points | settle kill points | bad | bad after kill | "
                 "bad after a kill in the settle | bad after start | bad after resave | "
                 "bad points by call | faults found |",
             "|---|---|---|---|---|---|---|---|---|---|"]
    for scenario, points, results, cuts in rows:
        by_step = {step: sum(1 for r in results.values() if r[step]) for step in STEPS}
        bad = [p for p in points if any(results[p[0]].values())]
        by_call = collections.Counter(p[1] for p in bad)
        faults = collections.Counter(kind for p in bad for step in results[p[0]].values()
                                     for kind in {k for k, _ in step})
        lines.append(f"| {scenario} | {len(points)} | {cuts} | {len(bad)} | {by_step['kill']} | "
                     f"{by_step['cut']} | {by_step['start']} | {by_step['resave']} | "
                     f"{', '.join(f'{k} {v}' for k, v in sorted(by_call.items())) or '-'} | "
                     f"{', '.join(f'{k} {v}' for k, v in sorted(faults.items())) or '-'} |")
    return "\n".join(lines)


def missing_tools():
    for tool in ("strace", "nmcli", "unshare"):
        if shutil.which(tool) is None:
            return f"{tool} is not installed"
    if not os.environ.get("DISPLAY"):
        return "no display (run under xvfb-run)"
    probe = subprocess.run(["unshare", "-m", "--propagation", "private", "--", "mount", "-t",
                            "tmpfs", "-o", "size=8k", "none", "/tmp"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if probe.returncode != 0:
        return ("no private mount namespace with a tmpfs (needs root, and / a mount point, "
                "which a plain chroot lacks)")
    return ""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--driver", required=True)
    parser.add_argument("--settle", required=True, help="the settle program")
    parser.add_argument("--examples", required=True)
    parser.add_argument("--brief", action="store_true",
                        help="every commit-relevant call and a sample of the writes")
    parser.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    parser.add_argument("--scenario", action="append", choices=[s for s, _ in SCENARIOS])
    parser.add_argument("--keep", action="store_true", help="keep the work directory")
    parser.add_argument("--fail", action="store_true",
                        help="fail each commit call (EIO, EROFS, EBUSY) instead of killing")
    args = parser.parse_args()

    why = missing_tools()
    if why:
        print(f"kill sweep skipped: {why}", file=sys.stderr)
        return 77
    chosen = [s for s, _ in SCENARIOS if not args.scenario or s in args.scenario]
    sweep = Sweep(args)
    lock = threading.Lock()

    def say(text, problem=False):
        with lock:
            print(text, file=sys.stderr if problem else sys.stdout, flush=True)

    started = time.monotonic()
    rows = []
    failed = False
    try:
        if args.fail:
            counts = [fail_scenario(sweep, s, say) for s in chosen]
            say(f"\n{sum(len(p) for p, _ in counts)} failed calls in "
                f"{time.monotonic() - started:.0f} s, {sum(b for _, b in counts)} bad.")
            return 1 if any(b for _, b in counts) else 0
        for scenario in chosen:
            say(f"{scenario}: {dict(SCENARIOS)[scenario]}")
            points, results, bad, cuts = sweep_scenario(sweep, scenario, args.brief, say)
            rows.append((scenario, points, results, cuts))
            failed = failed or bad > 0
    except SweepError as error:
        print("kill sweep could not run: " + sweep.secrets.scrub(str(error)), file=sys.stderr)
        return 2
    finally:
        if args.keep:
            say(f"work directory kept: {sweep.root}")
        sweep.close()
    say(summary(rows))
    say(f"\n{sum(len(r[1]) for r in rows)} kill points and {sum(r[3] for r in rows)} inside "
        f"the settle program in {time.monotonic() - started:.0f} s"
        f", {args.jobs} at a time; every kill landed on its intended call."
        + (f" {sweep.display_retries} runs found no display and were run again."
           if sweep.display_retries else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
