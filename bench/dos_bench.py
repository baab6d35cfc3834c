#!/usr/bin/env python3
"""Times DVXKU.COM against a bare record loop under DOSBox, at fixed cycles.

  bench/dos_bench.py [--com build/DVXKU.COM] [--bare build/realmode/BARELOOP.COM]
                     [--records 10000] [--cycles 20000,3000] [--runs 3] [--check]
  bench/dos_bench.py --smoke      (the bytes alone, a few records, no timing)

The floor is BARELOOP.COM (bench/bare_loop.S): the work of the run and
nothing more, one call of function 3Fh per record and one of 40h per line
written. Both programs run on the same users.dvx under DOSBox with an
emulated 386 at a fixed number of cycles a millisecond (core=normal,
cputype=386, cycles=fixed N), so that a figure says how the programs fare
on a machine of that speed, whatever the host does meanwhile; 3000 cycles
are about a 386SX of the kind DOS mailboxes ran on.

  one_pct   DVXKU Q1BOX, 1% of the users at home in Q1BOX
  every     DVXKU Q1BOX, every user at home in Q1BOX: a progress line each

Each run is DOSBox's whole process, timed by the wall clock: start, a batch
file that runs the program with its output redirected to a file, exit. A
third program, one that ends at once, measures what DOSBox itself takes
(its start, the batch file, its exit), and that is taken off both times
before they are compared: the ratio is that of the two programs' own work,
(DVXKU.COM - empty) / (bare loop - empty), run for run, the median of the
runs. The ratio of the whole processes is printed beside it.

Before any figure is taken, DVXKU.COM's console and DVXKU.IMP are compared
byte for byte with what the tool must write (worked out from the records,
as bench/bench.py does), and the bare loop's with the same progress lines
and import file; a mismatch ends the benchmark with status 1. With --check
the status is also 1 when a ratio is past its goal (GOAL).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import bench  # noqa: E402  (what the tool must write, the databases)

# DVXKU.COM's own work at most this many times the bare loop's.
GOAL = 1.5
# What ctest takes for "skipped".
SKIPPED = 77

# A program that ends at once: mov ax, 4C00h; int 21h.
EMPTY_PROGRAM = b"\xb8\x00\x4c\xcd\x21"

CASES = [("one_pct", bench.MIXED), ("every", bench.EVERY)]

CONFIG = """\
[sdl]
output=surface
[dosbox]
machine=svga_s3
memsize=16
[cpu]
core={core}
cputype={cputype}
cycles={cycles}
[mixer]
nosound=true
[midi]
mpu401=none
mididevice=none
[sblaster]
sbtype=none
[gus]
gus=false
[speaker]
pcspeaker=false
tandy=off
disney=false
[joystick]
joysticktype=none
[serial]
serial1=disabled
serial2=disabled
serial3=disabled
serial4=disabled
[dos]
xms=true
ems=true
umb=true
keyboardlayout=none
[ipx]
ipx=false
[autoexec]
"""

PROGRAM = "_BENCH.COM"
BATCH = "_BENCH.BAT"
CONSOLE = "_BENCHO.TXT"
STATUS = "_BENCHRC.TXT"
IMPORT = "DVXKU.IMP"


class Mismatch(Exception):
    pass


def find_entry(directory, name):
    for entry in os.listdir(directory):
        if entry.upper() == name:
            return os.path.join(directory, entry)
    return None


def remove(directory, name):
    path = find_entry(directory, name)
    if path is not None:
        os.remove(path)


def batch(tail):
    # The status is found by jumps alone: DOSBox applies a redirection on
    # an IF line even when its condition is false.
    lines = ["@ECHO OFF", f"{PROGRAM} {tail} >{CONSOLE}", "IF ERRORLEVEL 1 GOTO BAD",
             f"ECHO 0 >{STATUS}", "GOTO END", ":BAD", f"ECHO 1 >{STATUS}", ":END", "EXIT"]
    return ("\r\n".join(lines) + "\r\n").encode("ascii")


def run_dosbox(program, directory, tail, cycles, timeout, home):
    """Runs `program` (bytes of a .COM) in `directory` under DOSBox with
    `cycles` ("max" or a number); gives (wall seconds, console, import)."""
    for name in (CONSOLE, STATUS, IMPORT):
        remove(directory, name)
    with open(os.path.join(directory, PROGRAM), "wb") as f:
        f.write(program)
    with open(os.path.join(directory, BATCH), "wb") as f:
        f.write(batch(tail))
    config = os.path.join(home, "dosbox.conf")
    with open(config, "w") as f:
        if cycles == "max":
            f.write(CONFIG.format(core="auto", cputype="auto", cycles="max"))
        else:
            f.write(CONFIG.format(core="normal", cputype="386", cycles=f"fixed {cycles}"))
    argv = [shutil.which("dosbox"), "-conf", config, "-c", f'mount c "{directory}"', "-c", "c:",
            "-c", BATCH]
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=home)
    start = time.perf_counter()
    try:
        subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=timeout, check=False)
    except subprocess.TimeoutExpired:
        raise Mismatch(f"DOSBox did not finish within {timeout} s")
    elapsed = time.perf_counter() - start
    status = find_entry(directory, STATUS)
    if status is None:
        raise Mismatch("DOSBox ended without running the batch file to its end")
    with open(status, "rb") as f:
        if f.read().strip() != b"0":
            raise Mismatch(f"the program ended with a status other than 0 in {directory}")
    outputs = []
    for name in (CONSOLE, IMPORT):
        path = find_entry(directory, name)
        with open(path, "rb") if path else open(os.devnull, "rb") as f:
            outputs.append(f.read())
    for name in (PROGRAM, BATCH, CONSOLE, STATUS):
        remove(directory, name)
    return elapsed, outputs[0], outputs[1]


def progress_lines(console):
    """The progress lines of a console: what the bare loop writes."""
    lines = console.split(b"\r\n")
    return b"".join(line + b"\r\n" for line in lines if line.startswith(b" User-Eintrag "))


def compare(what, expected, actual):
    if actual != expected:
        at = bench.first_difference(expected, actual)
        raise Mismatch(f"{what} differs at byte {at} (expected {len(expected)} bytes, got "
                       f"{len(actual)}): expected {expected[at:at + 40]!r}, "
                       f"got {actual[at:at + 40]!r}")


class Case:
    def __init__(self, name, directory, author):
        self.name = name
        self.directory = directory
        with open(os.path.join(directory, "users.dvx"), "rb") as f:
            users = f.read()
        self.console, self.imported = bench.expected_output(users, b"Q1BOX", author)

    def check(self, program, console, imported):
        if program == "DVXKU.COM":
            compare(f"{self.name}: DVXKU.COM's console", self.console, console)
        else:
            compare(f"{self.name}: the bare loop's console", progress_lines(self.console), console)
        compare(f"{self.name}: {program}'s DVXKU.IMP", self.imported, imported)


def measure(programs, case, cycles, runs, timeout, home):
    """Seconds of each program, runs interleaved, outputs checked each time."""
    seconds = {name: [] for name in programs}
    for _ in range(runs):
        for name, program in programs.items():
            elapsed, console, imported = run_dosbox(program, case.directory, "Q1BOX", cycles,
                                                    timeout, home)
            if name != "empty":
                case.check(name, console, imported)
            seconds[name].append(elapsed)
    return seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--com", default=os.path.join(ROOT, "build", "DVXKU.COM"))
    parser.add_argument("--bare", default=os.path.join(ROOT, "build", "realmode", "BARELOOP.COM"))
    parser.add_argument("--records", type=int, default=10_000)
    parser.add_argument("--cycles", default="20000,3000",
                        help="fixed cycles a millisecond, comma-separated")
    parser.add_argument("--runs", type=int, default=3, help="timed runs of each program a case")
    parser.add_argument("--author", default=bench.DEFAULT_AUTHOR,
                        help="the author's address the build puts in the banner")
    parser.add_argument("--timeout", type=float, default=600, help="seconds a DOSBox run may take")
    parser.add_argument("--check", action="store_true",
                        help="exit with 1 when a ratio is past its goal")
    parser.add_argument("--smoke", action="store_true",
                        help="check the bytes of both programs on a few records, time nothing")
    options = parser.parse_args()
    if shutil.which("dosbox") is None:
        print("SKIP dosbox is not installed")
        return SKIPPED
    for path in (options.com, options.bare):
        if not os.path.isfile(path):
            print(f"FAIL {path} is not built")
            return 1
    if options.smoke:
        options.records, options.cycles, options.runs = 300, "max", 1
    programs = {}
    for name, path in (("empty", None), ("DVXKU.COM", options.com), ("bare", options.bare)):
        if path is None:
            programs[name] = EMPTY_PROGRAM
        else:
            with open(path, "rb") as f:
                programs[name] = f.read()
    cycle_settings = [c.strip() for c in options.cycles.split(",")]

    scratch = tempfile.mkdtemp(prefix="dvxku-dos-bench-")
    results = []
    try:
        home = os.path.join(scratch, "home")
        os.makedirs(home)
        cases = []
        for name, shares in CASES:
            directory = bench.make_database(scratch, options.records, shares)
            cases.append(Case(name, directory, options.author.encode("latin-1")))
        for cycles in cycle_settings:
            for case in cases:
                seconds = measure(programs, case, cycles, options.runs, options.timeout, home)
                results.append((cycles, case.name, seconds))
    except Mismatch as e:
        print(f"FAIL {e}")
        return 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    if options.smoke:
        print(f"{options.records} records, 1% and every user at home: DVXKU.COM and the bare "
              "loop wrote what they must (no timing)")
        return 0
    print(f"{options.records} records, {options.runs} runs a case, DOSBox with core=normal, "
          f"cputype=386, fixed cycles; seconds are medians of whole DOSBox runs")
    print(f"{'cycles':>6} {'case':8} {'empty':>7} {'bare':>7} {'DVXKU':>7} {'whole':>6} "
          f"{'ratio':>6} {'goal':>5}")
    past = []
    for cycles, name, s in results:
        empty, bare, tool = (statistics.median(s[k]) for k in ("empty", "bare", "DVXKU.COM"))
        ratios = [(t - e) / (b - e) for e, b, t in zip(s["empty"], s["bare"], s["DVXKU.COM"])]
        ratio = statistics.median(ratios)
        print(f"{cycles:>6} {name:8} {empty:7.2f} {bare:7.2f} {tool:7.2f} {tool / bare:6.2f} "
              f"{ratio:6.2f} {GOAL:5.1f}")
        if ratio > GOAL:
            past.append(f"{name} at {cycles} cycles: {ratio:.2f} > {GOAL}")
    print("whole: DVXKU.COM / bare loop, whole DOSBox runs; "
          "ratio: the same less the empty program's run (the goal's figure)")
    print("all verified: DVXKU.COM's console and DVXKU.IMP as the tool must write them, "
          "the bare loop's the same progress lines and import file")
    if options.check and past:
        print("past the goal: " + "; ".join(past))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
