"""Times DVXKU.COM against two bare record loops under DOSBox, at fixed cycles.

  python3 -m bench.dos_bench [--com build/DVXKU.COM] [--bare build/realmode/BARELOOP.COM]
                             [--bare32k build/realmode/BARE32K.COM] [--records 10000,100000]
                             [--cycles 20000,3000] [--runs 3] [--check]
  python3 -m bench.dos_bench --smoke      (the bytes alone, a few records, no timing)

The floor is BARE32K.COM (bench/bare_loop_32k.S): the work of the run and
nothing more, done as a program written for speed does it, 32 KiB of
users.dvx per call of function 3Fh and the console and DVXKU.IMP written
512 bytes per call of 40h. Beside it runs BARELOOP.COM (bench/bare_loop.S),
the same work with one call of 3Fh per record and one of 40h per line.
Every program runs on the same users.dvx under DOSBox with an emulated 386
at a fixed number of cycles a millisecond (core=normal, cputype=386,
cycles=fixed N), so that a figure says how the programs fare on a machine
of that speed, whatever the host does meanwhile; 3000 cycles are about a
386SX of the kind DOS mailboxes ran on.

  one_pct   DVXKU Q1BOX, 1% of the users at home in Q1BOX
  every     DVXKU Q1BOX, every user at home in Q1BOX: a progress line each

Each run is DOSBox's whole process, timed by the wall clock: start, a batch
file that runs the program with its output redirected to a file, exit. A
program that ends at once measures what DOSBox itself takes (its start, the
batch file, its exit), and that is taken off every time before two are
compared: a ratio is that of the two programs' own work, (DVXKU.COM -
empty) / (bare loop - empty), run for run, the median of the runs.
"ratio32k" is the goal's figure (against BARE32K.COM), "ratio" the same
against BARELOOP.COM.

Before any figure is taken, DVXKU.COM's console and DVXKU.IMP are compared
byte for byte with what the tool must write (worked out from the records,
tests/helpers/expected.py), and each bare loop's with the same progress
lines and import file; a mismatch fails the benchmark (status 1). With
--check it fails as well when ratio32k is past its goal (GOAL). The
benchmark is one test of tests/helpers/harness.py, skipped without DOSBox.
"""
import os
import shutil
import statistics
import sys
import tempfile

from bench import bench  # the databases and their shares
from tests.helpers import ROOT, expected, files, harness
from tests.helpers.harness import Failure, Skip, same, test
from tests.helpers.launchers import dosbox

# DVXKU.COM's own work at most this many times BARE32K.COM's.
GOAL = 1.5

# A program that ends at once: mov ax, 4C00h; int 21h.
EMPTY_PROGRAM = b"\xb8\x00\x4c\xcd\x21"

CASES = [("one_pct", bench.MIXED), ("every", bench.EVERY)]

PROGRAM = "_BENCH.COM"
BATCH = "_BENCH.BAT"
CONSOLE = "_BENCHO.TXT"
STATUS = "_BENCHRC.TXT"
IMPORT = "DVXKU.IMP"


def remove(directory, name):
    path = dosbox.find_entry(directory, name)
    if path is not None:
        os.remove(path)


def batch(tail):
    # The status is found by jumps alone: DOSBox applies a redirection on
    # an IF line even when its condition is false.
    lines = ["@ECHO OFF", f"{PROGRAM} {tail} >{CONSOLE}", "IF ERRORLEVEL 1 GOTO BAD",
             f"ECHO 0 >{STATUS}", "GOTO END", ":BAD", f"ECHO 1 >{STATUS}", ":END", "EXIT"]
    return ("\r\n".join(lines) + "\r\n").encode("ascii")


def run_dosbox(program, directory, tail, cycles, timeout, home):
    """Runs `program` (bytes of a .COM) in `directory` under DOSBox with `cycles` ("max"
    or a number), DOSBox's home `home`; gives (wall seconds, console, import)."""
    for name in (CONSOLE, STATUS, IMPORT):
        remove(directory, name)
    files.write(os.path.join(directory, PROGRAM), program)
    files.write(os.path.join(directory, BATCH), batch(tail))
    try:
        elapsed = dosbox.run_dosbox(directory, [BATCH], timeout,
                                    None if cycles == "max" else cycles, home)
    except TimeoutError as e:
        raise Failure(str(e))
    status = dosbox.find_entry(directory, STATUS)
    if status is None:
        raise Failure("DOSBox ended without running the batch file to its end")
    if files.read(status).strip() != b"0":
        raise Failure(f"the program ended with a status other than 0 in {directory}")
    outputs = []
    for name in (CONSOLE, IMPORT):
        path = dosbox.find_entry(directory, name)
        outputs.append(files.read(path) if path else b"")
    for name in (PROGRAM, BATCH, CONSOLE, STATUS):
        remove(directory, name)
    return elapsed, outputs[0], outputs[1]


def progress_lines(console):
    """The progress lines of a console: what the bare loop writes."""
    lines = console.split(b"\r\n")
    return b"".join(line + b"\r\n" for line in lines if line.startswith(b" User-Eintrag "))


class Case:
    def __init__(self, name, directory, author):
        self.name = name
        self.directory = directory
        data = files.read(os.path.join(directory, "users.dvx"))
        self.console, self.imported = expected.run_output(author, data, b"Q1BOX")

    def check(self, program, console, imported):
        if program == "DVXKU.COM":
            same(self.console, console, f"{self.name}: DVXKU.COM's console")
        else:
            same(progress_lines(self.console), console, f"{self.name}: the bare loop's console")
        same(self.imported, imported, f"{self.name}: {program}'s DVXKU.IMP")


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


@test
def test_benchmark():
    options = harness.options
    for path in (options.com, options.bare, options.bare32k):
        harness.check(os.path.isfile(path), f"{path} is not built")
    if options.smoke:
        options.records, options.cycles, options.runs = "300", "max", 1
    programs = {"empty": EMPTY_PROGRAM, "DVXKU.COM": files.read(options.com),
                "bare": files.read(options.bare), "bare32k": files.read(options.bare32k)}
    cycle_settings = [c.strip() for c in options.cycles.split(",")]
    record_counts = [int(n) for n in options.records.split(",")]

    scratch = tempfile.mkdtemp(prefix="dvxku-dos-bench-")
    results = []
    try:
        home = os.path.join(scratch, "home")
        os.makedirs(home)
        cases = []
        for records in record_counts:
            for name, shares in CASES:
                directory = bench.make_database(scratch, records, shares)
                cases.append((records, Case(name, directory, options.author)))
        for cycles in cycle_settings:
            for records, case in cases:
                seconds = measure(programs, case, cycles, options.runs, options.timeout, home)
                results.append((cycles, records, case.name, seconds))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    if options.smoke:
        print(f"{options.records} records, 1% and every user at home: DVXKU.COM and both bare "
              "loops wrote what they must (no timing)")
        return
    print(f"{options.runs} runs a case, DOSBox with core=normal, cputype=386, fixed cycles; "
          "seconds are medians of whole DOSBox runs")
    print(f"{'cycles':>6} {'records':>7} {'case':8} {'empty':>7} {'bare':>7} {'bare32k':>7} "
          f"{'DVXKU':>7} {'ratio':>6} {'ratio32k':>8} {'goal':>5}")
    past = []

    def ratio_to(s, floor):
        return statistics.median((t - e) / (b - e)
                                 for e, b, t in zip(s["empty"], s[floor], s["DVXKU.COM"]))

    for cycles, records, name, s in results:
        empty, bare, bare32k, tool = (statistics.median(s[k])
                                      for k in ("empty", "bare", "bare32k", "DVXKU.COM"))
        ratio, ratio32k = ratio_to(s, "bare"), ratio_to(s, "bare32k")
        print(f"{cycles:>6} {records:>7} {name:8} {empty:7.2f} {bare:7.2f} {bare32k:7.2f} "
              f"{tool:7.2f} {ratio:6.2f} {ratio32k:8.2f} {GOAL:5.1f}")
        if ratio32k > GOAL:
            past.append(f"{name}, {records} records, at {cycles} cycles: {ratio32k:.2f} > {GOAL}")
    print("ratio, ratio32k: DVXKU.COM's time over BARELOOP.COM's and over BARE32K.COM's, "
          "each less the empty program's (ratio32k is the goal's figure)")
    print("all verified: DVXKU.COM's console and DVXKU.IMP as the tool must write them, "
          "each bare loop's the same progress lines and import file")
    bench.report_goals(past, options.check)


def arguments(parser):
    parser.add_argument("--com", default=os.path.join(ROOT, "build", "DVXKU.COM"))
    parser.add_argument("--bare", default=os.path.join(ROOT, "build", "realmode", "BARELOOP.COM"))
    parser.add_argument("--bare32k",
                        default=os.path.join(ROOT, "build", "realmode", "BARE32K.COM"))
    parser.add_argument("--records", default="10000,100000",
                        help="records of users.dvx, comma-separated for more than one size")
    parser.add_argument("--cycles", default="20000,3000",
                        help="fixed cycles a millisecond, comma-separated")
    parser.add_argument("--runs", type=int, default=3, help="timed runs of each program a case")
    expected.author_argument(parser)
    parser.add_argument("--timeout", type=float, default=600, help="seconds a DOSBox run may take")
    parser.add_argument("--check", action="store_true",
                        help="fail when a ratio is past its goal")
    parser.add_argument("--smoke", action="store_true",
                        help="check the bytes of both programs on a few records, time nothing")


def start(options):
    if dosbox.dosbox_program() is None:
        raise Skip("dosbox is not installed")


if __name__ == "__main__":
    sys.exit(harness.main(__doc__, arguments, start))
