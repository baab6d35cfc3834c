"""Times dvxku against the work itself and against `cat users.dvx`, and checks what it wrote.

  python3 -m bench.bench [--binary build/dvxku] [--records 1000000] [--runs 7] [--check]

The job is bound by reading users.dvx and writing its lines, so every figure
is a ratio to plain tools doing that much, measured in the same session, run
for run. Two yardsticks stand beside each case:

  floor     the work itself: reading users.dvx and writing the bytes the run
            writes, its console and its dvxku.imp (copies of the case's own
            verified output), with plain tools:
              sh -c 'cat users.dvx >/dev/null; cat CASE.console >floor.console;
                     cat CASE.import >floor.import'
  cat       reading users.dvx alone: cat users.dvx > /dev/null

Each run of the tool is paired with a run of each yardstick, every file in
the page cache, and the ratio of a case is the median of its runs' ratios, so
a machine whose speed drifts still gives a fair figure.

  all       dvxku ALL, every user has a home mailbox: one import line each
  one_pct   dvxku Q1BOX, 1% of the users are at home in Q1BOX
  every     dvxku Q1BOX, every user is at home in Q1BOX: a progress line each
  start-up  dvxku Q1BOX on an empty mailbox, against `true`
  memory    the peak resident size of dvxku Q1BOX (1% selected) at several
            sizes of users.dvx, as GNU time has it from the kernel (rusage)

The console goes to a file, as on a mailbox that logs its runs. Before it is
timed, each case's console and dvxku.imp are compared byte for byte with what
the tool must write (worked out from the records, tests/helpers/expected.py);
a mismatch fails the benchmark (status 1). With --check it fails as well when
a ratio is past its goal (each case at most FLOOR_GOAL times the floor and
within its cat goal, start-up within its goal against `true`) or the peak
memory is not flat and small. The benchmark is one test of
tests/helpers/harness.py: the table, then its PASS or FAIL line.

The databases are synthetic users.dvx files (tests/helpers/users.py); --data
DIR keeps them between runs (they are large). --records 3000 --runs 3 makes a
smoke run.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from tests.helpers import ROOT, expected, files, harness, users
from tests.helpers.harness import Failure, test

TIME = shutil.which("time", path="/usr/bin:/bin") or ""

# Goals, as ratios to the yardstick (cat, or `true` for the start-up); memory
# in MiB.
GOALS = {"all": 2.0, "one_pct": 1.3, "every": 4.0, "start-up": 1.5}
# Every case at most this many times the floor, the work itself.
FLOOR_GOAL = 1.3
MEMORY_GOAL_MIB = 16.0
# Peak memory counts as flat when the largest database costs at most this
# much more than the smallest.
MEMORY_SPREAD_MIB = 1.0

MIXED = [("Q1BOX", 0.01), ("Q2BOX", 0.99)]
EVERY = [("Q1BOX", 1.0)]


# ---------------------------------------------------------------------------
# What the tool must write

def verify(name, directory, binary, args, author):
    """Runs the case once and checks its console and dvxku.imp; keeps copies
    of both as NAME.console and NAME.import, what the case's floor writes."""
    run_tool(binary, args, directory)
    data = files.read(os.path.join(directory, "users.dvx"))
    console_expected, import_expected = expected.run_output(author, data, args[0].upper().encode())
    for what, want, copy in (("console.out", console_expected, "console"),
                             ("dvxku.imp", import_expected, "import")):
        actual = files.read(os.path.join(directory, what))
        harness.same(want, actual, f"{name}: {what}")
        files.write(os.path.join(directory, f"{name}.{copy}"), actual)


def floor_command(name):
    """Reading users.dvx and writing the case's own console and import bytes."""
    return ["sh", "-c", f"cat users.dvx >/dev/null; cat {name}.console >floor.console; "
                        f"cat {name}.import >floor.import"]


# ---------------------------------------------------------------------------
# Running and timing

def run_tool(binary, args, directory):
    """Runs dvxku with its console to console.out; gives the wall seconds."""
    with open(os.path.join(directory, "console.out"), "wb") as out:
        return timed([binary] + args, directory, out)


def timed(command, directory, out):
    start = time.perf_counter()
    status = subprocess.run(command, cwd=directory, stdin=subprocess.DEVNULL, stdout=out,
                            check=False).returncode
    elapsed = time.perf_counter() - start
    if status != 0:
        raise Failure(f"{' '.join(command)} in {directory} ended with status {status}")
    return elapsed


def peak_memory(binary, args, directory):
    """Peak resident KiB of one run, as GNU time reads it from the kernel.

    The rusage that this script could read itself would start from its own
    size: a child forked from Python carries Python's pages until its exec.
    time forks the tool from a process of a megabyte or so."""
    with tempfile.NamedTemporaryFile(mode="r") as report, \
            open(os.path.join(directory, "console.out"), "wb") as out:
        timed([TIME, "-f", "%M", "-o", report.name, binary] + args, directory, out)
        return int(report.read().split()[-1])


def yardstick(command, directory):
    with open(os.devnull, "wb") as out:
        return timed(command, directory, out)


def measure(binary, args, directory, yardsticks, runs):
    """Runs of the tool, each with a run of every yardstick, interleaved;
    gives the tool's seconds and each yardstick's."""
    tool, bases = [], [[] for _ in yardsticks]
    for _ in range(runs):
        for command, base in zip(yardsticks, bases):
            base.append(yardstick(command, directory))
        tool.append(run_tool(binary, args, directory))
    return tool, bases


def ratio_to(tool, base, goal):
    ratios = [t / b for t, b in zip(tool, base)]
    return {"base": statistics.median(base), "ratio": statistics.median(ratios),
            "best_ratio": min(tool) / min(base), "goal": goal}


def summary(name, tool, cat, goal, floor=None):
    """A case's figures: against cat (or `true`) and, where there is one,
    against its floor."""
    return {"name": name, "median": statistics.median(tool), "best": min(tool),
            "cat": ratio_to(tool, cat, goal),
            "floor": ratio_to(tool, floor, FLOOR_GOAL) if floor else None}


# ---------------------------------------------------------------------------
# Databases

def make_database(data, records, shares):
    """users.dvx of `records` synthetic users in its own directory under `data`."""
    label = "-".join(f"{box}{fraction}" for box, fraction in shares)
    directory = os.path.join(data, f"{records}-{label}")
    path = os.path.join(directory, "users.dvx")
    if os.path.exists(path) and os.path.getsize(path) == records * users.RECORD:
        return directory
    os.makedirs(directory, exist_ok=True)
    users.write_synthetic(path, records, shares)
    return directory


def warm(directory, names=("users.dvx",)):
    """Reads the files once, so that every run finds them in the page cache, and
    finds them there alike, however they came there: what the cache holds of them
    is written out and dropped first (where the system can say so), so that they
    are read in as a read from the disk puts them there. The kernel keeps a file
    it was handed in small writes in small pieces of memory, as many as a mapping
    of it then pays for one by one (the 1% case took some five times as long that
    way, `cat` nearly three times as long), and whether a file made by an earlier
    run of the benchmark is still held so is anybody's guess."""
    for name in names:
        if hasattr(os, "posix_fadvise"):
            fd = os.open(os.path.join(directory, name), os.O_RDONLY)
            try:
                os.fsync(fd)
                os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            finally:
                os.close(fd)
    subprocess.run(["cat", *names], cwd=directory, stdout=subprocess.DEVNULL, check=True)


# ---------------------------------------------------------------------------

def report_goals(past, check):
    """Fails, with --check, when a figure is past its goal: `past` says which."""
    if check and past:
        raise Failure("past the goal: " + "; ".join(past))


@test
def test_benchmark():
    options = harness.options
    binary = options.binary
    author = options.author
    scratch = tempfile.mkdtemp(prefix="dvxku-bench-")
    data = os.path.abspath(options.data) if options.data else scratch
    try:
        mixed = make_database(data, options.records, MIXED)
        every = make_database(data, options.records, EVERY)
        empty = os.path.join(scratch, "empty")
        os.makedirs(empty)
        open(os.path.join(empty, "users.dvx"), "wb").close()

        cases = [("all", mixed, ["ALL"]), ("one_pct", mixed, ["Q1BOX"]),
                 ("every", every, ["Q1BOX"]), ("start-up", empty, ["Q1BOX"])]
        for name, directory, args in cases:
            verify(name, directory, binary, args, author)

        results = []
        cat = ["cat", "users.dvx"]
        for name, directory, args in cases[:3]:
            warm(directory, ("users.dvx", f"{name}.console", f"{name}.import"))
            tool, (floor, base) = measure(binary, args, directory, [floor_command(name), cat],
                                          options.runs)
            results.append(summary(name, tool, base, GOALS[name], floor))
        tool, (base,) = measure(binary, ["Q1BOX"], empty, [["true"]], options.startup_runs)
        results.append(summary("start-up", tool, base, GOALS["start-up"]))

        peaks = []
        for records in (int(n) for n in options.memory_records.split(",")) if TIME else ():
            directory = make_database(data, records, MIXED)
            peak_kib = max(peak_memory(binary, ["Q1BOX"], directory) for _ in range(2))
            peaks.append((records, peak_kib / 1024))
            if not options.data and directory not in (mixed, every):
                shutil.rmtree(directory)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    size = options.records * users.RECORD
    print(f"{options.records} records ({size} bytes), {options.runs} runs a case, "
          f"page cache warm, console to a file; seconds are medians, ratios medians of "
          f"the runs' ratios (best: best time over best time)")
    print(f"{'case':9} {'dvxku s':>8} {'best s':>8} | {'floor s':>8} {'ratio':>6} {'best':>6} "
          f"{'goal':>5} | {'yardstick':>12} {'ratio':>6} {'best':>6} {'goal':>5}")
    past = []
    for r in results:
        floor = r["floor"]
        if floor:
            against_floor = (f"{floor['base']:8.4f} {floor['ratio']:6.2f} "
                             f"{floor['best_ratio']:6.2f} {floor['goal']:5.1f}")
        else:
            against_floor = f"{'-':>8} {'':6} {'':6} {'':5}"
        cat = r["cat"]
        yard = "true" if r["name"] == "start-up" else "cat"
        print(f"{r['name']:9} {r['median']:8.4f} {r['best']:8.4f} | {against_floor} | "
              f"{yard:>4} {cat['base']:7.4f} {cat['ratio']:6.2f} {cat['best_ratio']:6.2f} "
              f"{cat['goal']:5.1f}")
        for what, figures in ((yard, cat), ("floor", floor)):
            if figures and figures["ratio"] > figures["goal"]:
                past.append(f"{r['name']} {figures['ratio']:.2f} times the {what} > "
                            f"{figures['goal']}")
    if peaks:
        print("peak memory: " + ", ".join(f"{n} records {mib:.1f} MiB" for n, mib in peaks))
        largest = max(mib for _, mib in peaks)
        if largest > MEMORY_GOAL_MIB:
            past.append(f"peak memory {largest:.1f} MiB > {MEMORY_GOAL_MIB}")
        if largest - min(mib for _, mib in peaks) > MEMORY_SPREAD_MIB:
            past.append("peak memory grows with the database")
    else:
        print("peak memory: not measured (it needs GNU time, /usr/bin/time)")
    print("all verified: console and dvxku.imp as the tool must write them")
    report_goals(past, options.check)


def arguments(parser):
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "dvxku"),
                        type=os.path.abspath)
    parser.add_argument("--records", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=7, help="timed runs of each case")
    parser.add_argument("--startup-runs", type=int, default=200)
    parser.add_argument("--memory-records", default="10000,1000000,4000000",
                        help="sizes of users.dvx for the peak memory, comma-separated")
    expected.author_argument(parser)
    parser.add_argument("--data", help="keep the databases in this directory")
    parser.add_argument("--check", action="store_true",
                        help="fail when a figure is past its goal")


if __name__ == "__main__":
    sys.exit(harness.main(__doc__, arguments))
