#!/usr/bin/env python3
"""Runs every benchmark and prints one table: figure | ours | reference | ratio.

Each figure is set against a reference measured in the same run, so that the
ratios hold on a noisy machine. Expects an X server ($DISPLAY) and a session
bus; scripts/bench provides both.
"""

import argparse
import json
import os
import platform
import re
import select
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# A brief run only shows that everything still works: its figures are too
# rough to be judged against the targets.
VERDICTS = True


def log(text):
    print(text, file=sys.stderr, flush=True)


class BenchError(Exception):
    pass


class Table:
    def __init__(self):
        self.rows = []

    def add(self, figure, ours, reference, ratio):
        self.rows.append((figure, ours, reference, ratio))

    def print(self, out=sys.stdout):
        head = ("figure", "ours", "reference", "ratio")
        widths = [max(len(str(r[i])) for r in self.rows + [head]) for i in range(4)]

        def line(cells):
            return "| " + " | ".join(
                str(c).ljust(w) if i == 0 else str(c).rjust(w)
                for i, (c, w) in enumerate(zip(cells, widths))) + " |"

        print(line(head), file=out)
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|", file=out)
        for row in self.rows:
            print(line(row), file=out)


def ratio_text(ours, reference, limit=None, better_below=True):
    if not reference:
        return "-"
    value = ours / reference
    text = "%.2f" % value
    if limit is not None and VERDICTS:
        ok = value <= limit if better_below else value >= limit
        text += " ok" if ok else " MISSED"
    return text


def growth_text(large, small):
    # Ten times the input: linear costs about ten times as much; fixed costs
    # per call make it less; quadratic would be about a hundred.
    value = large / small
    if not VERDICTS:
        return "%.1f" % value
    return "%.1f %s" % (value, "linear" if value <= 13 else "SUPERLINEAR")


# ---------------------------------------------------------------- start-up

def copy_samples(samples, into):
    target = os.path.join(into, "Ethernet_Test_Connections")
    os.makedirs(target)
    for name in sorted(os.listdir(samples)):
        source = os.path.join(samples, name)
        if os.path.isfile(source):
            shutil.copyfile(source, os.path.join(target, name))
            os.chmod(os.path.join(target, name), 0o600)
    return target


# The toolkit's own switches for the renderer and OpenGL: every run starts
# without them and gets exactly those of its setting.
TOOLKIT_VARIABLES = ("GSK_RENDERER", "GDK_DEBUG", "GDK_DISABLE")


def gl_off_variable():
    """How this GTK is told not to set up OpenGL (renamed in 4.16)."""
    version = subprocess.run(["pkg-config", "--modversion", "gtk4"], capture_output=True,
                             text=True).stdout.strip().split(".")
    if len(version) >= 2 and (int(version[0]), int(version[1])) < (4, 16):
        return {"GDK_DEBUG": "gl-disable"}
    return {"GDK_DISABLE": "gl"}


def desktop_entry_variables(path):
    """The variables the desktop entry's Exec line sets (env NAME=VALUE ... program)."""
    with open(path) as f:
        exec_line = next(line.split("=", 1)[1].strip() for line in f
                         if line.startswith("Exec="))
    words = shlex.split(exec_line)
    variables = {}
    if words and words[0] == "env":
        for word in words[1:]:
            if "=" not in word:
                break
            name, value = word.split("=", 1)
            variables[name] = value
    return variables


def settings():
    """name -> (description, toolkit variables)."""
    entry = os.path.join(ROOT, "app", "io.orvik.NetworkManager.desktop")
    return {
        "device": ("as the device starts it", desktop_entry_variables(entry)),
        "defaults": ("toolkit defaults (GL renderer)", {}),
        "cairo": ("cairo renderer, OpenGL set up by the toolkit", {"GSK_RENDERER": "cairo"}),
        "software": ("cairo renderer, no OpenGL", dict({"GSK_RENDERER": "cairo"},
                                                       **gl_off_variable())),
        "gl": ("GL renderer", {"GSK_RENDERER": "gl"}),
    }


# What a session on the device gives every program it starts; nothing else of
# this process's environment reaches the programs measured.
SESSION_VARIABLES = ("DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR",
                     "DBUS_SESSION_BUS_ADDRESS", "HOME", "PATH")


def environment(variables, debug_dir):
    env = {name: os.environ[name] for name in SESSION_VARIABLES if name in os.environ}
    env.update(variables)
    # Debug mode's profiles; the floors read nothing.
    env["ORVIK_NETWORKMANAGER_DEBUG_PATH"] = debug_dir
    return env


# Preloaded into every program measured: it reports the first painted frame
# (and, unless told to hold, ends the process there). Set by main().
PROBE = None


def launch(program, env, hold=False, timeout=30.0, wrapper=(), then=None):
    """Starts program = (exe, args) with the first-frame probe and waits for
    its report. then="switch": the probe turns the window to the Wi-Fi tab
    right after the first frame and reports the frame after that too.

    Returns (process, milliseconds from just before exec to the first frame),
    and for "switch" a third value: milliseconds from the switch to the first
    frame painted after it.
    """
    exe, args = program
    then = then or ("run" if hold else "exit")
    lines = 3 if then == "switch" else 1
    read_end, write_end = os.pipe()
    env = dict(env, LD_PRELOAD=PROBE, ORVIK_FIRST_FRAME_FD=str(write_end),
               ORVIK_FIRST_FRAME_THEN=then)
    errors = tempfile.TemporaryFile()
    start = time.monotonic_ns()
    process = subprocess.Popen(list(wrapper) + [exe] + list(args), env=env,
                               pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=errors)
    os.close(write_end)
    data = b""
    deadline = time.monotonic() + timeout
    with os.fdopen(read_end, "rb", buffering=0) as pipe:
        while data.count(b"\n") < lines:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([pipe], [], [], left)[0]:
                process.kill()
                process.wait()
                raise BenchError("%s drew no frame within %.0f s" % (exe, timeout))
            chunk = pipe.read(64)
            if not chunk:
                break
            data += chunk
    stamps = [int(line) for line in data.split()]
    if len(stamps) < lines:
        process.wait()
        errors.seek(0)
        raise BenchError("%s ended without a frame (status %s): %s" % (
            exe, process.returncode, errors.read().decode(errors="replace")[-2000:]))
    first = (stamps[0] - start) / 1e6
    if then == "switch":
        return process, first, (stamps[2] - stamps[1]) / 1e6
    return process, first


def run_to_first_frame(program, env):
    process, ms = launch(program, env)
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = status
    if status != 0:
        raise BenchError("%s exited with status %d" % (program[0], status))
    return ms, usage.ru_maxrss / 1024.0


def switch_to_wifi(program, env):
    """Milliseconds from the first switch to the Wi-Fi tab, made right after
    the first frame, to the first frame painted after it."""
    process, _, ms = launch(program, env, then="switch")
    _, status, _ = os.wait4(process.pid, 0)
    process.returncode = status
    if status != 0:
        raise BenchError("%s exited with status %d" % (program[0], status))
    return ms


def instructions_to_first_frame(program, env, out_dir, tag, then="exit"):
    """Instructions from exec to the first painted frame, counted by callgrind
    (the probe ends the process at that frame); with then="switch", to the
    frame painted after the first switch to the Wi-Fi tab."""
    out = os.path.join(out_dir, "callgrind-%s.out" % tag)
    process = launch(program, env, timeout=600.0, then=then, wrapper=(
        "valgrind", "--tool=callgrind", "--callgrind-out-file=" + out))[0]
    if process.wait() != 0:
        raise BenchError("%s under callgrind exited with status %d" % (program[0],
                                                                      process.returncode))
    with open(out) as f:
        for line in f:
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1])
    raise BenchError("no instruction count in " + out)


# Which program runs under which setting. Ours runs as the device starts it,
# and, for the comparison of like with like, with the floor's own setting.
TIMED = (("ours", "device"), ("plain", "defaults"), ("plain", "cairo"), ("bare", "defaults"),
         ("bare", "cairo"), ("ours", "software"), ("plain", "software"), ("bare", "software"),
         ("ours", "gl"), ("bare", "gl"))
# The toolkit's GL renderer on a software rasteriser takes a minute under
# callgrind; a brief run leaves those out.
COUNTED = (("ours", "device"), ("plain", "cairo"), ("bare", "cairo"), ("ours", "software"),
           ("plain", "software"), ("bare", "software"), ("plain", "defaults"),
           ("bare", "defaults"))
COUNTED_BRIEF = (("ours", "device"), ("plain", "software"))
# The first switch to the Wi-Fi tab: ours makes the tab's panels then, the
# floor made them at start.
SWITCHED = (("ours", "device"), ("plain", "software"))


def startup(build, samples, runs, brief, table, results):
    # Ours is the program itself, in debug mode over the sample profiles.
    programs = {"ours": (os.path.join(build, "app", "orvik-network-manager"), ["1"]),
                "plain": (os.path.join(build, "bench", "bench_plain_window"), []),
                "bare": (os.path.join(build, "bench", "bench_bare_window"), [])}
    setting = settings()
    scratch = tempfile.mkdtemp(prefix="orvik-bench-start-")
    try:
        debug_dir = copy_samples(samples, scratch)
        env = {s: environment(v, debug_dir) for s, (_, v) in setting.items()}
        # The first start of each pays for cold caches and for starting the
        # accessibility bus; it is not counted.
        for who, how in TIMED:
            run_to_first_frame(programs[who], env[how])
        log("start-up: %d alternating runs of %d program and setting pairs" % (runs, len(TIMED)))
        timed = {pair: [] for pair in TIMED}
        for i in range(runs):
            for pair in (TIMED if i % 2 == 0 else TIMED[::-1]):
                timed[pair].append(run_to_first_frame(programs[pair[0]], env[pair[1]]))
        ms = {p: statistics.median(r[0] for r in timed[p]) for p in TIMED}
        rss = {p: statistics.median(r[1] for r in timed[p]) for p in TIMED}
        log("first switch to the Wi-Fi tab: %d alternating runs of %d pairs"
            % (runs, len(SWITCHED)))
        switched = {pair: [] for pair in SWITCHED}
        for i in range(runs):
            for pair in (SWITCHED if i % 2 == 0 else SWITCHED[::-1]):
                switched[pair].append(switch_to_wifi(programs[pair[0]], env[pair[1]]))
        switch_ms = {p: statistics.median(v) for p, v in switched.items()}

        counted = COUNTED_BRIEF if brief else COUNTED
        repeat = 1 if brief else 3
        log("instructions to the first frame: callgrind, %d run(s) of %d pairs"
            % (repeat, len(counted)))
        instructions = {}
        for who, how in counted:
            # Over a minute each under the GL renderer, and as steady as the
            # others: counted once.
            n = 1 if how == "defaults" else repeat
            instructions[who, how] = statistics.median(
                instructions_to_first_frame(programs[who], env[how], results["out_dir"],
                                            "%s-%s-%d" % (who, how, i)) for i in range(n))
        # The switch's own instructions: to the frame after it, less those to
        # the first frame.
        switch_instructions = {}
        for who, how in SWITCHED:
            if (who, how) not in instructions:
                continue
            switch_instructions[who, how] = statistics.median(
                instructions_to_first_frame(programs[who], env[how], results["out_dir"],
                                            "%s-%s-switch-%d" % (who, how, i), then="switch")
                for i in range(repeat)) - instructions[who, how]

        def mi(value):
            return "%.1f" % (value / 1e6)

        def described(pair):
            return "%s, %s" % (pair[0], setting[pair[1]][0])

        ours = ("ours", "device")
        floor = ("plain", "cairo")
        same = ("ours", "software"), ("plain", "software")
        # The goal: as the device starts it, against the floor as the toolkit
        # sets itself up for the same renderer; and like with like.
        rows = [("instructions to first frame [M]", instructions, mi, ours, ("bare", "software"),
                 1.10),
                ("peak RSS [MB]", rss, "%.1f".__mod__, ours, floor, 0.40),
                ("instructions to first frame [M]", instructions, mi, ours, floor, 0.60),
                ("instructions to first frame [M]", instructions, mi, same[0], same[1], 0.97),
                ("peak RSS [MB]", rss, "%.1f".__mod__, same[0], same[1], None),
                ("start-up to first frame [ms]", ms, "%.1f".__mod__, ours, floor, None),
                ("instructions to first frame [M]", instructions, mi, ours, ("plain", "defaults"),
                 None),
                ("peak RSS [MB]", rss, "%.1f".__mod__, ours, ("plain", "defaults"), None),
                ("instructions to first frame [M]", instructions, mi, ours, ("bare", "cairo"), None),
                ("peak RSS [MB]", rss, "%.1f".__mod__, ours, ("bare", "cairo"), None),
                ("instructions to first frame [M]", instructions, mi, same[0],
                 ("bare", "software"), None),
                ("start-up to first frame [ms]", ms, "%.1f".__mod__, same[0],
                 ("bare", "software"), 1.15),
                ("peak RSS [MB]", rss, "%.1f".__mod__, same[0], ("bare", "software"), 1.15),
                ("start-up to first frame [ms]", ms, "%.1f".__mod__, ("ours", "gl"),
                 ("bare", "gl"), 1.15),
                ("peak RSS [MB]", rss, "%.1f".__mod__, ("ours", "gl"), ("bare", "gl"), 1.15)]
        rows += [("first switch to the Wi-Fi tab, to its first frame [ms]", switch_ms,
                  "%.1f".__mod__, ours, same[1], None),
                 ("instructions of the first switch to the Wi-Fi tab [M]", switch_instructions,
                  mi, ours, same[1], None)]
        for what, figures, text, mine, theirs, limit in rows:
            if mine not in figures or theirs not in figures:
                continue
            note = " (<= %.2fx)" % limit if limit is not None else ""
            table.add("%s: %s vs %s%s" % (what, described(mine), described(theirs), note),
                      text(figures[mine]), text(figures[theirs]),
                      ratio_text(figures[mine], figures[theirs], limit))
        key = "%s/%s".__mod__
        results["startup_ms"] = {key(p): v for p, v in ms.items()}
        results["startup_rss_mb"] = {key(p): v for p, v in rss.items()}
        results["startup_instructions"] = {key(p): v for p, v in instructions.items()}
        results["startup_runs"] = {key(p): v for p, v in timed.items()}
        results["switch_ms"] = {key(p): v for p, v in switch_ms.items()}
        results["switch_runs"] = {key(p): v for p, v in switched.items()}
        results["switch_instructions"] = {key(p): v for p, v in switch_instructions.items()}
        results["settings"] = {name: variables for name, (_, variables) in setting.items()}

        screenshots(programs, env, table, results)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def loaded_gl_driver(pid):
    try:
        with open("/proc/%d/maps" % pid) as maps:
            found = sorted({os.path.basename(line.split()[-1]) for line in maps
                            if "_dri.so" in line or "libGLX_mesa" in line or "libEGL_mesa" in line})
        return ", ".join(found) or "none"
    except OSError:
        return "unknown"


def screenshot(program, env, path):
    """Starts the program, photographs the screen once the window is up, ends it.

    Returns the GL libraries loaded in the process."""
    process = launch(program, env, hold=True)[0]
    try:
        time.sleep(1.0)  # let the frame settle on the server
        libraries = loaded_gl_driver(process.pid)
        subprocess.run(["import", "-window", "root", path], check=True)
    finally:
        process.send_signal(signal.SIGTERM)
        process.wait()
    return libraries


def differing_pixels(a, b, diff):
    compare = subprocess.run(["compare", "-metric", "AE", a, b, diff],
                             capture_output=True, text=True)
    if compare.returncode not in (0, 1):
        raise BenchError("compare failed: " + compare.stderr)
    return float(compare.stderr.split()[0])


def screenshots(programs, env, table, results):
    out_dir = results["out_dir"]
    shot = {name: os.path.join(out_dir, "window-%s.png" % name)
            for name in ("device", "gl", "gl-again", "plain")}
    results["gl_libraries"] = {
        "ours, as the device starts it": screenshot(programs["ours"], env["device"],
                                                    shot["device"]),
        "ours, GL renderer": screenshot(programs["ours"], env["gl"], shot["gl"]),
    }
    screenshot(programs["ours"], env["gl"], shot["gl-again"])
    screenshot(programs["plain"], env["software"], shot["plain"])
    # Two starts with the same renderer show the noise floor of the comparison.
    cairo = differing_pixels(shot["gl"], shot["device"], os.path.join(out_dir, "diff-cairo.png"))
    again = differing_pixels(shot["gl"], shot["gl-again"], os.path.join(out_dir, "diff-gl.png"))
    plain = differing_pixels(shot["device"], shot["plain"], os.path.join(out_dir, "diff-plain.png"))
    results["screenshot_ae"] = {"device_vs_gl": cairo, "gl_vs_gl": again,
                                "device_vs_plain": plain}
    table.add("our window: pixels differing from a GL screenshot, as the device starts it vs "
              "GL again", "%d" % cairo, "%d" % again, "-")
    table.add("first frame: pixels differing, ours as the device starts it vs the plain floor "
              "(cairo, no OpenGL)", "%d" % plain, "0", "-")


# ---------------------------------------------------------------- keyfile store

def store(build, brief, table, results):
    exe = os.path.join(build, "bench", "bench_store")
    out = os.path.join(results["out_dir"], "store.json")
    command = [exe, "--benchmark_out=" + out, "--benchmark_out_format=json"]
    if brief:
        command += ["--benchmark_min_time=0.001"]
    else:
        command += ["--benchmark_min_time=0.5", "--benchmark_repetitions=7",
                    "--benchmark_enable_random_interleaving=true",
                    "--benchmark_report_aggregates_only=true"]
    log("keyfile engine and locator: " + " ".join(command[1:]))
    with tempfile.TemporaryFile() as errors:
        done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=errors)
        if done.returncode != 0:
            errors.seek(0)
            raise BenchError("bench_store failed: " + errors.read().decode(errors="replace"))
    with open(out) as f:
        data = json.load(f)
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
    times = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        if "error_occurred" in b and b["error_occurred"]:
            raise BenchError("%s: %s" % (b["name"], b.get("error_message")))
        name = b["run_name"].replace("/real_time", "")
        times[name] = b["real_time"] * scale[b["time_unit"]]
        if "engine_us" in b:
            lines = name.split("/")[1]
            times["BM_Rewrite_Engine/" + lines] = b["engine_us"]
            times["BM_Rewrite_GKeyFile/" + lines] = b["gkeyfile_us"]
    results["store_us"] = times

    def t(kind, who, n):
        return times["BM_%s_%s/%d" % (kind, who, n)]

    def us(value):
        return "%.2f" % value if value < 100 else "%.0f" % value

    limits = {"Read": (0.5, "<= 0.5x GKeyFile"), "Rewrite": (1.0, "<= 1x GKeyFile")}
    labels = {"Read": "read one value", "Rewrite": "change one value, file rewritten",
              "RewriteRam": "the same rewrite in RAM (tmpfs)",
              "InPlace": "change one value in place", "Unchanged": "write the value it has"}
    for kind, sizes in (("Read", (30, 300, 3000)), ("Rewrite", (30, 300, 3000)),
                        ("RewriteRam", (30, 300, 3000)), ("InPlace", (30,)),
                        ("Unchanged", (30,))):
        limit, note = limits.get(kind, (None, "vs load-set-save"))
        for n in sizes:
            o, r = t(kind, "Engine", n), t(kind, "GKeyFile", n)
            table.add("keyfile: %s, %d lines [us] (%s)" % (labels[kind], n, note),
                      us(o), us(r), ratio_text(o, r, limit))
    for kind in ("Read", "Rewrite", "RewriteRam"):
        for small, large in ((30, 300), (300, 3000)):
            lo, hi = t(kind, "Engine", small), t(kind, "Engine", large)
            table.add("growth, %s: %d vs %d lines [us]" % (labels[kind], large, small),
                      us(hi), us(lo), growth_text(hi, lo))
    for small, large in ((10, 100), (100, 1000)):
        lo, hi = times["BM_Init_Directory/%d" % small], times["BM_Init_Directory/%d" % large]
        table.add("growth, locating keyfiles at start-up: %d vs %d files [us]" % (large, small),
                  us(hi), us(lo), growth_text(hi, lo))
    for small, large in ((10, 100), (100, 1000)):
        lo, hi = times["BM_Init_ShortLines/%d" % small], times["BM_Init_ShortLines/%d" % large]
        table.add("growth, locating keyfiles over three files of short lines: %d vs %d KiB [us]"
                  % (large, small), us(hi), us(lo), growth_text(hi, lo))


# ---------------------------------------------------------------- whole save

TRACED = "fsync,fdatasync,rename,renameat,renameat2,open,openat,nanosleep,clock_nanosleep"
GROUPS = {"fsync": ("fsync", "fdatasync"), "rename": ("rename", "renameat", "renameat2"),
          "open": ("open", "openat"), "sleep": ("nanosleep", "clock_nanosleep")}
START = re.compile(r"^(\d+)\s+(\w+)\(")
RESUMED = re.compile(r"^(\d+)\s+<\.\.\. (\w+) resumed>")
DURATION = re.compile(r"<(\d+\.\d+)>\s*$")


def parse_trace(path):
    """System calls of the main thread between the begin and end markers."""
    with open(path) as f:
        lines = f.read().splitlines()
    main = None
    for line in lines:
        if "orvik-bench-begin" in line:
            main = line.split()[0]
            break
    if main is None:
        raise BenchError("no marker in the system-call trace")
    counts = {group: 0 for group in GROUPS}
    sleep_seconds = 0.0
    inside = False
    saves = 0
    for line in lines:
        if line.split(None, 1)[0] != main:
            continue
        if "orvik-bench-begin" in line:
            inside = True
            saves += 1
            continue
        if "orvik-bench-end" in line:
            inside = False
            continue
        if not inside:
            continue
        start, resumed = START.match(line), RESUMED.match(line)
        name = (start or resumed).group(2) if (start or resumed) else None
        if start:
            for group, names in GROUPS.items():
                if name in names:
                    counts[group] += 1
        duration = DURATION.search(line)
        if duration and name in GROUPS["sleep"]:
            sleep_seconds += float(duration.group(1))
    if saves == 0:
        raise BenchError("no save between the markers")
    if counts["open"] == 0:
        raise BenchError("no file opened between the markers in %s: has the trace format changed?"
                         % path)
    per_save = {g: c / saves for g, c in counts.items()}
    per_save["sleep_ms"] = sleep_seconds * 1000.0 / saves
    return per_save


def save_runs(exe, mode, samples, repeat, out_dir):
    result = os.path.join(out_dir, "save-%s.txt" % mode)
    subprocess.run([exe, mode, samples, str(repeat), result], check=True)
    with open(result) as f:
        values = [float(v) for v in f.read().split()]
    if len(values) != repeat:
        raise BenchError("bench_save %s gave %d results, expected %d" % (mode, len(values), repeat))
    return values


def save_trace(exe, mode, samples, repeat, out_dir):
    trace = os.path.join(out_dir, "save-%s.strace" % mode)
    result = os.path.join(out_dir, "save-%s-traced.txt" % mode)
    subprocess.run(["strace", "-f", "-T", "-o", trace, "-e", "trace=" + TRACED,
                    exe, mode, samples, str(repeat), result], check=True)
    return parse_trace(trace)


def whole_save(build, samples, brief, table, results):
    exe = os.path.join(build, "bench", "bench_save")
    repeat, traced = (1, 1) if brief else (16, 3)
    log("whole save: %d timed and %d traced saves per case" % (repeat, traced))
    for label, ours_mode, ref_mode in (("Ethernet static", "ethernet", "gkeyfile-ethernet"),
                                       ("Wi-Fi access point from the template", "wifi-ap",
                                        "gkeyfile-wifi-ap")):
        ours, ref = [], []
        for _ in range(2 if not brief else 1):  # alternate the two, in halves
            ours += save_runs(exe, ours_mode, samples, repeat // 2 or 1, results["out_dir"])
            ref += save_runs(exe, ref_mode, samples, repeat // 2 or 1, results["out_dir"])
        ours_ms, ref_ms = statistics.median(ours), statistics.median(ref)
        ours_calls = save_trace(exe, ours_mode, samples, traced, results["out_dir"])
        ref_calls = save_trace(exe, ref_mode, samples, traced, results["out_dir"])
        pause = ours_calls["sleep_ms"]
        work = ours_ms - pause
        results["save_" + ours_mode] = {"ms": ours, "calls": ours_calls}
        results["save_" + ref_mode] = {"ms": ref, "calls": ref_calls}
        table.add("save, %s: total [ms] (vs GKeyFile load-set-save)" % label,
                  "%.1f" % ours_ms, "%.1f" % ref_ms, ratio_text(ours_ms, ref_ms))
        table.add("save, %s: fix-up pause [ms]" % label, "%.1f" % pause,
                  "%.1f" % ref_calls["sleep_ms"], "-")
        table.add("save, %s: work without the pause [ms]" % label,
                  "%.1f" % work, "%.1f" % ref_ms, ratio_text(work, ref_ms))
        for group, what in (("fsync", "fsync/fdatasync"), ("rename", "rename"),
                            ("open", "open/openat")):
            table.add("save, %s: %s calls" % (label, what), "%g" % ours_calls[group],
                      "%g" % ref_calls[group], ratio_text(ours_calls[group], ref_calls[group]))


# ---------------------------------------------------------------- machine

def machine_facts():
    def first(path, key):
        try:
            with open(path) as f:
                for line in f:
                    if line.startswith(key):
                        return line.split(":", 1)[1].strip()
        except OSError:
            pass
        return "unknown"

    def command(*args):
        try:
            return subprocess.run(args, capture_output=True, text=True).stdout.strip()
        except OSError:
            return "unknown"

    memory_kb = first("/proc/meminfo", "MemTotal").split()[0]
    debian = "unknown"
    try:
        with open("/etc/debian_version") as f:
            debian = f.read().strip()
    except OSError:
        pass
    return [
        "cores: %d" % os.cpu_count(),
        "CPU: " + first("/proc/cpuinfo", "model name"),
        "RAM: %.1f GiB" % (int(memory_kb) / 1024 / 1024),
        "Debian: " + debian + ", kernel " + platform.release(),
        "X server: Xvfb " + command("dpkg-query", "-W", "-f=${Version}", "xvfb"),
        "GTK: " + command("pkg-config", "--modversion", "gtk4") +
        ", gtkmm " + command("pkg-config", "--modversion", "gtkmm-4.0") +
        ", GLib " + command("pkg-config", "--modversion", "glib-2.0"),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True, help="configured and built build directory")
    parser.add_argument("--samples", default=os.path.join(ROOT, "examples",
                                                          "Ethernet_Test_Connections"))
    parser.add_argument("--brief", action="store_true",
                        help="run each benchmark once, minimally, to show that it still works")
    parser.add_argument("--runs", type=int, default=20, help="start-up runs of each program")
    parser.add_argument("--out", help="directory for screenshots, traces and raw results")
    parser.add_argument("--only", default="startup,store,save",
                        help="comma-separated subset of startup, store, save")
    args = parser.parse_args()
    global VERDICTS, PROBE
    VERDICTS = not args.brief
    PROBE = os.path.join(os.path.abspath(args.build), "bench", "libfirst_frame_probe.so")
    if not os.path.isfile(PROBE):
        raise BenchError("no first-frame probe at " + PROBE)

    if not os.environ.get("DISPLAY"):
        raise BenchError("no X server: run under xvfb-run (scripts/bench does)")
    if not os.path.isdir(args.samples) or not os.listdir(args.samples):
        raise BenchError("no sample profiles in " + args.samples)
    out_dir = args.out or os.path.join(args.build, "bench-results")
    os.makedirs(out_dir, exist_ok=True)
    results = {"out_dir": out_dir}
    table = Table()
    runs = 2 if args.brief else args.runs

    parts = set(args.only.split(","))
    if "startup" in parts:
        startup(args.build, args.samples, runs, args.brief, table, results)
    if "store" in parts:
        store(args.build, args.brief, table, results)
    if "save" in parts:
        whole_save(args.build, args.samples, args.brief, table, results)

    facts = machine_facts()
    for how, libraries in results.get("gl_libraries", {}).items():
        facts.append("GL libraries loaded (%s): %s" % (how, libraries))
    with open(os.path.join(out_dir, "results.json"), "w") as f:
        json.dump({"facts": facts, "results": results, "table": table.rows}, f, indent=1)
    for fact in facts:
        print(fact)
    print()
    table.print()
    print("\n%s mode; raw results in %s" % ("brief" if args.brief else "full", out_dir))


if __name__ == "__main__":
    try:
        main()
    except (BenchError, subprocess.CalledProcessError, OSError) as error:
        log("bench: " + str(error))
        sys.exit(1)
