"""Power cuts that reorder the disk: a save's calls are recorded once with
strace (data and all), then replayed on a model of the connection directory.
At every point of the save, a power cut keeps what a sync covered, and of the
directory operations no sync covered yet (creations, renames, removals) any
subset, in any order of arrival; a file's bytes no sync covered may be the
last synced ones (none for a new file) or the latest. Each distinct state
that can leave is built in a fresh directory and judged:

1. before the program runs again (NetworkManager at boot): every keyfile it
   would load is the old or the new file, with a mode it loads, accepted by
   `nmcli --offline`, and each interface keeps a profile unless the save
   removes it;
2. after one run of the settle program, as at the next boot: nothing stray,
   wholly old or wholly new, one profile per interface; wholly new once the
   permissions handler had been started, since the operator was then told
   it was saved.

A second power cut may fall inside that settle run: it is traced too (data
and all) and replayed on a model that starts from the state, all of it on
disk, and every new state a cut at any of its calls can leave, in every
reordering of its unsynced operations, is judged the same way (wholly new
when the state it came from had to end so). To these the model adds two
cut-off saves of other forms after which the settle program both moves a
new profile into place and removes an old one, which no save of this
version leaves: the same save recorded as the version before recorded it,
and its record with one more old profile to remove that is gone already.

    reorder_model.py --driver PATH --settle PATH --examples DIR [--brief]
                     [--jobs N] [--scenario NAME]... [--keep]

The brief form judges the states of the scenarios that touch two names.
Exit status as for kill_sweep.py: 0 every state passed, 1 some failed, 2 the
model could not do its work, 77 skipped."""

import argparse
import concurrent.futures
import itertools
import os
import re
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kill_sweep as ks  # noqa: E402
from strace_calls import split_args  # noqa: E402

TRACE = ks.TRACED + ["read", "pread64", "lseek", "clone", "clone3", "fork", "vfork"]
OPTIONS = ("-s", "1048576", "-xx", "-y")
BRIEF = ["static-to-dhcp", "ap-to-client", "wifi-disabled"]

_LINE = re.compile(r"^(\w+)\((.*)\)\s+=\s+(-?\d+)(?:<(.*)>)?")
_HEX = re.compile(r"(?:\\x[0-9a-f]{2})+")


class ModelError(ks.SweepError):
    pass


def decode(text):
    return bytes.fromhex(text.replace("\\x", "")) if text else b""


def string_arg(arg):
    """The bytes of a quoted argument."""
    if not arg.startswith('"') or not arg.endswith('"'):
        raise ModelError(f"not a whole string: {arg[:80]}")
    return decode(arg[1:-1])


def fd_arg(arg):
    """(number or 'AT_FDCWD', path) of a descriptor argument under -y."""
    m = re.match(r"^(-?\d+|AT_FDCWD)(?:<(.*)>)?$", arg)
    if not m:
        raise ModelError(f"not a descriptor: {arg[:80]}")
    return m.group(1), (decode(m.group(2)).decode("utf-8", "surrogateescape")
                        if m.group(2) else None)




class Inode:
    def __init__(self, data, synced, mode):
        self.data = bytearray(data)
        self.synced = synced  # bytes at the last sync; None: never synced
        self.mode = mode


class Model:
    """The connection directory as the kernel holds it (live) and as the disk
    surely holds it (durable), with the directory operations in between."""

    def __init__(self, directory, files, modes=None):
        self.directory = os.path.normpath(directory)
        self.inodes = []
        self.live = {}
        for name, data in files.items():
            self.live[name] = self._new(data, bytes(data), (modes or {}).get(name, 0o600))
        self.durable = dict(self.live)
        self.pending = []  # ("link", name, ino) | ("unlink", name, ino) | ("rename", old, new, ino)
        self.fds = {}      # fd -> [ino or "dir", position]

    def _new(self, data, synced, mode):
        self.inodes.append(Inode(data, synced, mode))
        return len(self.inodes) - 1

    def name_in(self, path):
        """The bare name when path lies right in the directory."""
        if path is None:
            return None
        path = os.path.normpath(path)
        if os.path.dirname(path) == self.directory:
            return os.path.basename(path)
        return None

    def resolve(self, dirfd, path):
        path = path.decode("utf-8", "surrogateescape")
        if path.startswith("/"):
            return path
        base = dirfd[1]
        if base is None:
            raise ModelError(f"a relative name without its directory: {path}")
        return os.path.join(base, path)

    def apply(self, call, args, result, opened):
        if call in ("open", "openat", "creat"):
            if result < 0:
                return
            if call == "openat":
                full = self.resolve(fd_arg(args[0]), string_arg(args[1]))
                flags = args[2]
            else:
                full = string_arg(args[0]).decode("utf-8", "surrogateescape")
                flags = args[1] if call == "open" else "O_CREAT|O_WRONLY|O_TRUNC"
            if os.path.normpath(full) == self.directory:
                self.fds[result] = ["dir", 0]
                return
            name = self.name_in(full)
            if name is None:
                return
            if name in self.live:
                ino = self.live[name]
                if "O_TRUNC" in flags:
                    del self.inodes[ino].data[:]
            elif "O_CREAT" in flags:
                mode = int(args[-1], 8) if args[-1].startswith("0") else 0o600
                ino = self._new(b"", None, mode)
                self.live[name] = ino
                self.pending.append(("link", name, ino))
            else:
                raise ModelError(f"opened {name}, which the model does not have")
            self.fds[result] = [ino, 0]
            return
        fd = None
        if args and re.match(r"^-?\d+", args[0]):
            fd = int(fd_arg(args[0])[0])
        entry = self.fds.get(fd)
        if call in ("read", "pread64", "lseek", "write", "pwrite64", "writev", "ftruncate",
                    "fchmod", "fsync", "fdatasync", "close"):
            if entry is None or result < 0:
                return
            if call == "close":
                del self.fds[fd]
            elif call in ("fsync", "fdatasync"):
                if entry[0] == "dir":
                    self.durable = self.replay(self.durable, self.pending)
                    self.pending = []
                else:
                    inode = self.inodes[entry[0]]
                    inode.synced = bytes(inode.data)
            elif entry[0] == "dir":
                return
            elif call == "read":
                entry[1] += result
            elif call == "lseek":
                entry[1] = result
            elif call in ("write", "pwrite64", "writev"):
                if call == "writev":
                    data = b"".join(decode(m) for m in re.findall(
                        r'iov_base="((?:\\x[0-9a-f]{2})*)"', args[1]))
                else:
                    data = string_arg(args[1])
                data = data[:result]
                at = int(args[3]) if call == "pwrite64" else entry[1]
                buf = self.inodes[entry[0]].data
                if len(buf) < at:
                    buf.extend(b"\0" * (at - len(buf)))
                buf[at:at + len(data)] = data
                if call != "pwrite64":
                    entry[1] += len(data)
            elif call == "ftruncate":
                buf = self.inodes[entry[0]].data
                size = int(args[1])
                del buf[size:]
                buf.extend(b"\0" * (size - len(buf)))
            elif call == "fchmod":
                self.inodes[entry[0]].mode = int(args[1], 8)
            return
        if result < 0:
            return
        if call in ("rename", "renameat", "renameat2"):
            if call == "rename":
                old, new = (string_arg(a).decode("utf-8", "surrogateescape") for a in args[:2])
            else:
                old = self.resolve(fd_arg(args[0]), string_arg(args[1]))
                new = self.resolve(fd_arg(args[2]), string_arg(args[3]))
            a, b = self.name_in(old), self.name_in(new)
            if a is None and b is None:
                return
            if a is None or b is None or a not in self.live:
                raise ModelError(f"a rename the model cannot follow: {old} -> {new}")
            ino = self.live.pop(a)
            self.live[b] = ino
            self.pending.append(("rename", a, b, ino))
        elif call in ("unlink", "unlinkat"):
            path = (string_arg(args[0]).decode("utf-8", "surrogateescape") if call == "unlink"
                    else self.resolve(fd_arg(args[0]), string_arg(args[1])))
            name = self.name_in(path)
            if name is None:
                return
            if name not in self.live:
                raise ModelError(f"removed {name}, which the model does not have")
            self.pending.append(("unlink", name, self.live.pop(name)))
        elif call in ("link", "linkat", "symlink", "symlinkat", "mkdir", "mkdirat"):
            if any(self.name_in(p) for p in re.findall(r'"([^"]*)"', ",".join(args))):
                raise ModelError(f"{call} is not modelled")

    @staticmethod
    def replay(state, ops):
        state = dict(state)
        for op in ops:
            Model.step(state, op)
        return state

    @staticmethod
    def step(state, op):
        """Applies op as it reached the disk: each names the file it moved or
        removed, so a rename that arrives gives the new name that file even
        where an earlier step that gave the old name that file did not."""
        if op[0] == "link":
            state[op[1]] = op[2]
        elif op[0] == "unlink":
            if state.get(op[1]) != op[2]:
                return False
            del state[op[1]]
        elif op[0] == "rename":
            if state.get(op[1]) == op[3]:
                del state[op[1]]
            state[op[2]] = op[3]
        return True

    def disk_states(self):
        """Every directory the disk can hold after a power cut now."""
        states = {frozenset(self.durable.items())}
        for op in self.pending:
            grown = set(states)
            for state in states:
                changed = dict(state)
                if Model.step(changed, op):
                    grown.add(frozenset(changed.items()))
            states = grown
        out = set()
        for state in states:
            names = sorted(state)
            choices = []
            for name, ino in names:
                inode = self.inodes[ino]
                current = bytes(inode.data)
                synced = inode.synced if inode.synced is not None else b""
                versions = {current, synced}
                choices.append([(name, v, inode.mode) for v in sorted(versions)])
            for combination in itertools.product(*choices):
                out.add(frozenset(combination))
        return out


def record(sweep, scenario):
    """The new state and the save's calls, data and all, from one traced run."""
    new, _ = ks.reference(sweep, scenario)
    work, directory = sweep.fresh_directory(scenario + "-recorded")
    # Spelled with a trailing slash here (the kill sweep spells it without):
    # every path the save and the start make must still mean the one directory.
    status, text = sweep.traced_save(work, scenario, directory + "/", trace=TRACE,
                                     options=OPTIONS)
    if status != 0 or ks.read_state(directory) != new:
        raise ModelError(f"{scenario}: the recorded save differs from the reference "
                         f"(status {status})")
    return new, directory, text


def states_of(sweep, directory, text):
    """state -> True when a power cut after the handler started can leave it."""
    model = Model(directory, sweep.old)
    found = {}
    told = False
    for line in text.splitlines():
        if ks.MARKER in line:
            break
        m = _LINE.match(line)
        if not m:
            continue
        call, args, result = m.group(1), split_args(m.group(2)), int(m.group(3))
        if call in ("clone", "clone3", "fork", "vfork") and result > 0:
            told = True
        model.apply(call, args, result, m.group(4))
        for state in model.disk_states():
            found[state] = found.get(state, False) or told
    if not told:
        raise ModelError("the trace shows no start of the permissions handler")
    return found


def start_at(sweep, work, directory, recorded, trace=None):
    """One run of the settle program over directory, seen at the path the
    save worked in (bound there in the run's own mount namespace): a record
    that names paths then means what it meant. With trace, a path, its calls
    are recorded there, data and all."""
    os.makedirs(os.path.join(work, "tmp"), exist_ok=True)
    command = sweep.command(work, recorded + "/")
    driver = command.index(sweep.driver)
    tracer = (["strace", "-o", trace] + list(OPTIONS) + ["-e", "trace=" + ",".join(TRACE)]
              if trace else [])
    command[driver:] = (["/bin/sh", "-c", 'mount --bind "$0" "$1" && '
                         'mount -t tmpfs -o mode=0755,size=1m orvik-reorder-run /run && '
                         'shift && exec "$@"', directory, recorded] + tracer
                        + [sweep.settle, recorded + "/"])
    with open(os.path.join(work, "start.out"), "wb") as out:
        return subprocess.run(command, env=sweep.env, stdout=out, stderr=subprocess.STDOUT,
                              timeout=ks.RUN_TIMEOUT_S).returncode


def settle_states(recorded, state, text):
    """Every state a power cut inside the settle program's run over state can
    leave: its calls replayed on a model that starts from state, all of it
    on disk."""
    model = Model(recorded, {name: data for name, data, _ in state},
                  {name: mode for name, _, mode in state})
    found = set()
    for line in text.splitlines():
        m = _LINE.match(line)
        if not m:
            continue
        model.apply(m.group(1), split_args(m.group(2)), int(m.group(3)), m.group(4))
        found |= model.disk_states()
    return found


def has_ours(state):
    """Whether the settle program finds anything to do in state."""
    return any(ks.ignored_by_nm(name) for name, _, _ in state)


def judge(sweep, scenario, number, state, told, new, recorded, inside=False):
    """The problems of one state; with inside, also every state a second power
    cut inside the settle program's run over it can leave."""
    work = os.path.join(sweep.root, f"{number:05d}-{scenario}-state")
    directory = os.path.join(work, "connections")
    os.makedirs(directory)
    for name, data, mode in state:
        path = os.path.join(directory, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)
    problems = {"cut": ks.check_after_kill(directory, sweep.old, new, sweep.nmcli)}
    trace = os.path.join(work, "settle.trace") if inside and has_ours(state) else None
    status = start_at(sweep, work, directory, recorded, trace)
    nested = set()
    if trace:
        with open(trace) as f:
            nested = settle_states(recorded, state, f.read())
    problems["start"] = ks.check_after_start(directory, sweep.old, new)
    if status != 0:
        problems["start"].insert(0, ("start", f"the settle program failed (status {status}): "
                                              f"{sweep.output(work, 'start')}"))
    if told and not problems["start"]:
        after = {n: d for n, d in ks.read_state(directory).items()}
        if after != new:
            problems["start"].append(("undone", "the save was reported done, but the start "
                                                 "left " + ks.describe_mix(after, sweep.old, new)))
    if not sweep.keep:
        shutil.rmtree(work, ignore_errors=True)
    return problems, nested


def describe(state, old, new):
    parts = []
    for name, data, _ in sorted(state):
        what = ("old" if data == old.get(name) else "new" if data == new.get(name)
                else "empty" if not data else f"{len(data)} other bytes")
        parts.append(f"{name} {what}")
    return ", ".join(parts) or "empty directory"


def fnv(data):
    h = 14695981039346656037
    for byte in data:
        h = ((h ^ byte) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return h


def planted_states(states, recorded):
    """Cut-off saves that no save of this version leaves, but after which the
    settle program both moves a new profile into place and removes an old
    one (a save's own renames are on disk before its first removal): from
    the state where the record of a save that touches two names is on disk
    and nothing else has moved, the same save as the version before recorded
    it (whole paths, no fingerprints), and the record with one more old
    profile to remove that is gone already."""
    for state in sorted(states, key=str):
        files = {name: data for name, data, _ in state}
        record = files.get(ks.INTENT, b"")
        lines = record.decode(errors="replace").split("\n")
        if not record.endswith(b"end\n"):
            continue
        replaces = [line.split("\t")[1:3] for line in lines if line.startswith("replace\t")]
        removals = [line.split("\t")[1] for line in lines if line.startswith("remove\t")]
        if not all(w in files and t not in files for w, t in replaces) or \
                not all(r in files for r in removals):
            continue
        base = {entry for entry in state if entry[0] != ks.INTENT}
        earlier = "".join(f"replace\t{recorded}/{w}\t{recorded}/{t}\n" for w, t in replaces) + \
            "".join(f"remove\t{recorded}/{r}\n" for r in removals)
        gone = b"[connection]\nid=gone\n"
        more = record[:-len(b"end\n")] + (f"remove\tgone.nmconnection\tfile\t{len(gone)}\t"
                                          f"{fnv(gone):016x}\nend\n").encode()
        return [frozenset(base | {(ks.INTENT, earlier.encode(), 0o600)}),
                frozenset(base | {(ks.INTENT, more, 0o600)})]
    return []


def judge_all(sweep, scenario, states, new, directory, inside, say):
    """Judges every state (state -> told); the number that failed, and with
    inside the states a cut inside the settle leaves (state -> told)."""
    bad = 0
    nested = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=sweep.jobs) as pool:
        futures = {pool.submit(judge, sweep, scenario, sweep.next_number(), state, told, new,
                               directory, inside): (state, told)
                   for state, told in sorted(states.items(), key=str)}
        for future in concurrent.futures.as_completed(futures):
            state, told = futures[future]
            found, more = future.result()
            for cut in more:
                nested[cut] = nested.get(cut, False) or told
            if any(found.values()):
                bad += 1
                detail = "; ".join(f"{step}: {d}" for step in ("cut", "start")
                                   for _, d in found[step])
                say(sweep.secrets.scrub(f"  FAIL {scenario} [{describe(state, sweep.old, new)}]"
                                        f"{' (after it was reported saved)' if told else ''}"
                                        f"{' (cut inside the settle)' if not inside else ''}: "
                                        f"{detail}"), problem=True)
    return bad, nested


def run_scenario(sweep, scenario, say):
    new, directory, text = record(sweep, scenario)
    states = states_of(sweep, directory, text)
    planted = {state: False for state in planted_states(states, directory)
               if state not in states}
    say(f"{scenario}: {len(states)} distinct states a power cut can leave, and "
        f"{len(planted)} cut-off saves of other forms")
    bad, nested = judge_all(sweep, scenario, {**states, **planted}, new, directory, True, say)
    # A state the settle's own cut leaves is new, or owes more than it was
    # judged for: wholly new, once the save had been reported done.
    inside = {state: told for state, told in nested.items()
              if state not in states and state not in planted or (told and not states.get(state))}
    say(f"{scenario}: {len(nested)} states a second power cut inside the settle program can "
        f"leave, {len(inside)} of them not judged yet")
    more_bad, _ = judge_all(sweep, scenario, inside, new, directory, False, say)
    return len(states), len(planted), len(nested), len(inside), bad, more_bad


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--driver", required=True)
    parser.add_argument("--settle", required=True, help="the settle program")
    parser.add_argument("--examples", required=True)
    parser.add_argument("--brief", action="store_true")
    parser.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    parser.add_argument("--scenario", action="append", choices=[s for s, _ in ks.SCENARIOS])
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    why = ks.missing_tools()
    if why:
        print(f"reorder model skipped: {why}", file=sys.stderr)
        return 77
    chosen = [s for s, _ in ks.SCENARIOS
              if (s in args.scenario if args.scenario else not args.brief or s in BRIEF)]
    sweep = ks.Sweep(args)
    lock = threading.Lock()

    def say(text, problem=False):
        with lock:
            print(text, file=sys.stderr if problem else sys.stdout, flush=True)

    started = time.monotonic()
    rows = []
    try:
        for scenario in chosen:
            rows.append((scenario,) + run_scenario(sweep, scenario, say))
    except ks.SweepError as error:
        print("reorder model could not run: " + sweep.secrets.scrub(str(error)), file=sys.stderr)
        return 2
    finally:
        if args.keep:
            say(f"work directory kept: {sweep.root}")
        sweep.close()
    say("\n| scenario | states a power cut can leave | other cut-off saves | "
        "states a cut inside the settle leaves (not judged yet) | bad |\n|---|---|---|---|---|")
    for scenario, count, planted, nested, inside, bad, more_bad in rows:
        say(f"| {scenario} | {count} | {planted} | {nested} ({inside}) | {bad + more_bad} |")
    say(f"\n{sum(r[1] + r[2] + r[4] for r in rows)} states judged in "
        f"{time.monotonic() - started:.0f} s, {args.jobs} at a time.")
    return 1 if any(r[5] or r[6] for r in rows) else 0


if __name__ == "__main__":
    sys.exit(main())
