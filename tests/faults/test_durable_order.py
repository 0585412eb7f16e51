"""The order of a save's durable steps, as the kernel sees it: every file that
takes a keyfile's (or the record's) name by rename was synced after its last
change, its directory is synced after the rename and after every unlink, and
all of it happens before the permissions handler is started."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

from strace_calls import split_args

SAVE_TESTS = os.environ["ORVIK_SAVE_TESTS"]
HANDLER = "orvik-network-permissions-handler"

# One save of each kind: a single file edited in place, a mode change that
# replaces one profile by another of a different name (Ethernet and Wi-Fi),
# and a removed profile.
SAVES = [
    "SaveFlow.StaticSaveKeepsEverythingElseOfAnExistingProfile",
    "SaveFlow.DhcpSaveFromAStaticProfile",
    "SaveFlow.ClientSaveFromAnAccessPointProfile",
    "SaveFlow.DisabledWifiRemovesTheProfileAndFinalizesWithoutAnId",
]

LINE = re.compile(r"^(\d+)\s+(\w+)\((.*)\)\s+=\s+(-?\d+)")
UNFINISHED = re.compile(r"^(\d+)\s+(\w+)\((.*) <unfinished \.\.\.>$")
RESUMED = re.compile(r"^(\d+)\s+<\.\.\. (\w+) resumed>(.*)\)\s+=\s+(-?\d+)")




def unquote(arg):
    if arg.startswith('"'):
        return bytes(arg[1:arg.rindex('"')], "utf-8").decode("unicode_escape")
    return arg


def events(trace_path):
    """(call, [paths...]) in the order the calls returned successfully.

    A descriptor stands for the path its openat named. strace's own rendering
    of a descriptor's path (-y) is walked up to the root of the traced
    process's mount namespace: in a chroot whose saves have a /tmp of their
    own, that is the path from outside the chroot, not the one the calls
    name."""
    out = []
    pending = {}  # pid -> the start of a call another process interrupted
    opened = {}   # descriptor -> the path that opened it
    with open(trace_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            started = UNFINISHED.match(line)
            if started:
                pending[started.group(1)] = started.group(3)
                continue
            resumed = RESUMED.match(line)
            if resumed:
                head = pending.pop(resumed.group(1), "")
                if int(resumed.group(4)) < 0:
                    continue
                call, args = resumed.group(2), split_args(head + resumed.group(3))
                result = int(resumed.group(4))
            else:
                m = LINE.match(line)
                if not m or int(m.group(4)) < 0:
                    continue
                call, args, result = m.group(2), split_args(m.group(3)), int(m.group(4))
            if call in ("rename", "renameat", "renameat2"):
                paths = [unquote(a) for a in args]
                if call != "rename":  # dirfd, old, dirfd, new
                    paths = [paths[1], paths[3]]
                out.append(("rename", paths[:2]))
            elif call in ("unlink", "unlinkat"):
                paths = [unquote(a) for a in args]
                out.append(("unlink", [paths[0] if call == "unlink" else paths[1]]))
            elif call in ("fsync", "fdatasync"):
                out.append(("fsync", [opened.get(int(args[0]), "fd " + args[0])]))
            elif call == "openat":
                path = unquote(args[1])
                opened[result] = path
                if "O_WRONLY" in args[2] or "O_RDWR" in args[2]:
                    out.append(("write-open", [path]))
            elif call == "execve":
                out.append(("execve", [unquote(args[0])]))
            elif call == "execveat":
                # The handler is started through the descriptor of the file
                # that was checked: its name is its argv[0].
                argv = split_args(args[2].strip()[1:-1])
                out.append(("execve", [unquote(argv[0]) if argv else ""]))
    return out


def check_order(evs):
    """Problems with the durable order, as readable lines; none when sound."""
    problems = []
    # The directories the save works in: where its working copies live, and
    # those it syncs (a removal alone renames nothing). Only the record is
    # ever written in /tmp itself, so removals there are the test runner's own.
    ours = {os.path.dirname(p) for call, paths in evs if call == "rename"
            for p in paths if os.path.basename(p).startswith(".orvik-")}
    ours |= {paths[0].rstrip("/") for call, paths in evs if call == "fsync"}
    dirty = set()         # files changed since their last sync
    unsynced_dirs = {}    # directory -> the step that still needs its sync
    commits = 0
    for call, paths in evs:
        if call == "write-open":
            dirty.add(paths[0])
        elif call == "fsync":
            dirty.discard(paths[0])
            unsynced_dirs.pop(paths[0].rstrip("/"), None)
        elif call == "rename":
            src, dst = paths
            name = os.path.basename(dst)
            if name.startswith(".orvik-") or name.endswith("~"):
                # Editing a private working copy: its sync comes at the commit.
                if src in dirty:
                    dirty.add(dst)
                dirty.discard(src)
                continue
            commits += 1
            if src in dirty:
                problems.append(f"{dst} replaced by {src} before that was synced")
            unsynced_dirs[os.path.dirname(dst)] = f"rename to {dst}"
        elif call == "unlink":
            path = paths[0]
            if (os.path.basename(path).startswith(".orvik-") or path.endswith("~")
                    or os.path.dirname(path) not in ours or os.path.dirname(path) == "/tmp"):
                continue
            commits += 1
            unsynced_dirs[os.path.dirname(path)] = f"unlink of {path}"
        elif call == "execve" and os.path.basename(paths[0]) == HANDLER:
            for step in unsynced_dirs.values():
                problems.append(f"handler started before the directory sync after the {step}")
            return problems, commits, True
    for step in unsynced_dirs.values():
        problems.append(f"no directory sync after the {step}")
    return problems, commits, False


class DurableOrder(unittest.TestCase):
    def test_every_save_kind(self):
        for save in SAVES:
            with self.subTest(save=save), tempfile.TemporaryDirectory() as work:
                trace = os.path.join(work, "trace")
                run = subprocess.run(
                    ["strace", "-f", "-qq", "-s", "4096", "-o", trace,
                     "-e", "trace=openat,fsync,fdatasync,rename,renameat,renameat2,"
                           "unlink,unlinkat,execve,execveat",
                     SAVE_TESTS, "--gtest_filter=" + save],
                    capture_output=True, text=True, timeout=120)
                if run.returncode == 77:
                    # The saves it would trace skipped (no private /tmp here).
                    self.skipTest("the save tests skipped: " + run.stderr.strip()[-300:])
                self.assertEqual(run.returncode, 0, run.stdout[-3000:] + run.stderr[-3000:])
                problems, commits, finalized = check_order(events(trace))
                self.assertTrue(finalized, "the handler was never started")
                self.assertGreater(commits, 0, "no keyfile was replaced or removed")
                self.assertEqual(problems, [])

    def test_the_checker_sees_a_rename_before_its_sync(self):
        # The checker itself must catch the faults it is there for.
        bad = [("write-open", ["/d/.orvik-tmp-1"]), ("rename", ["/d/.orvik-tmp-1", "/d/k"]),
               ("unlink", ["/tmp/runner-file"]),
               ("fsync", ["/d"]), ("unlink", ["/d/old"]), ("execve", ["/b/" + HANDLER])]
        problems, _, _ = check_order(bad)
        self.assertEqual(problems, ["/d/k replaced by /d/.orvik-tmp-1 before that was synced",
                                    "handler started before the directory sync after the "
                                    "unlink of /d/old"])


if __name__ == "__main__":
    if subprocess.run(["which", "strace"], capture_output=True).returncode != 0:
        print("strace is not installed", file=sys.stderr)
        sys.exit(77)
    unittest.main()
