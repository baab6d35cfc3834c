"""Times dvxku against a floor that does its job with the least work and against
`cat users.dvx`, and checks what both wrote.

  python3 -m bench.bench [--binary build/dvxku] [--floor build/bench/read_floor]
                         [--records 1000000] [--runs 7] [--data DIR] [--check]

The job is bound by reading users.dvx and writing its lines, so every figure
is a ratio to a yardstick measured in the same session, run for run:

  floor     bench/read_floor.c, the same job in a plain C loop: users.dvx read
            with read() in 256 KiB blocks, the records selected as the tool
            selects them, the console and dvxku.imp each written from one
            256 KiB buffer. It writes the same bytes as the tool; both are
            compared before anything is timed.
  cat       reading users.dvx alone: cat users.dvx > /dev/null

The cases, each with the console to a file (as on a mailbox that logs its
runs) and through a pipe (read by cat, as by a script that watches the run):

  all       dvxku ALL, every user has a home mailbox: one import line each
  one_pct   dvxku Q1BOX, 1% of the users are at home in Q1BOX
  every     dvxku Q1BOX, every user is at home in Q1BOX: a progress line each
  start-up  dvxku Q1BOX on an empty mailbox, against `true`
  memory    the peak resident size of dvxku Q1BOX (1% selected) at several
            sizes of users.dvx, as GNU time has it from the kernel (rusage)

Every case runs with users.dvx in the page cache in each of two states, as
the kernel holds a file by how it came there:

  read back   written in one piece, written out and dropped from the cache
              (posix_fadvise DONTNEED) and read back in: in large folios
  4k writes   written anew in 4 KiB pieces, as a mailbox writes record by
              record, and kept as written: a page a piece

Each run of the tool is paired with a run of each yardstick, and the ratio of
a case is the median of its runs' ratios, so a machine whose speed drifts
still gives a fair figure. Before it is timed, each case's console and
dvxku.imp, from the tool and from the floor, to a file and through a pipe,
are compared byte for byte with what the tool must write (worked out from the
records, tests/helpers/expected.py); a mismatch fails the benchmark (status
1). With --check it fails as well when a figure is past its goal (GOALS:
the tool against the floor, to a file and through a pipe, in both states;
start-up against `true`; the peak memory flat and small). The ratios to cat
are shown, not checked: the floor is the yardstick of the work. The
benchmark is one test of tests/helpers/harness.py: the table, then its PASS
or FAIL line.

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

# Goals: the tool at most so many times the floor, by where the console goes;
# start-up at most so many times `true`; memory in MiB.
GOALS = {"file": 1.15, "pipe": 1.3}
STARTUP_GOAL = 1.5
MEMORY_GOAL_MIB = 16.0
# Peak memory counts as flat when the largest database costs at most this
# much more than the smallest.
MEMORY_SPREAD_MIB = 1.0

MIXED = [("Q1BOX", 0.01), ("Q2BOX", 0.99)]
EVERY = [("Q1BOX", 1.0)]
CONSOLES = ("file", "pipe")
# The pieces a mailbox writes users.dvx in, one page each.
SMALL_WRITE = 4096


# ---------------------------------------------------------------------------
# Running

def run(command, directory, console, keep=None):
    """Runs `command` in `directory` with its console to console.out ("file"),
    through a pipe that cat reads ("pipe") or to /dev/null ("null", for the
    yardsticks that write nothing); gives the wall seconds. `keep` names the
    file where the pipe's bytes go (default: /dev/null)."""
    if console != "pipe":
        where = os.path.join(directory, "console.out") if console == "file" else os.devnull
        with open(where, "wb") as out:
            return timed(command, directory, out)
    with open(keep or os.devnull, "wb") as out:
        reader = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=out)
        try:
            # The reader's start is left out; it has read everything when the clock stops.
            return timed(command, directory, reader.stdin, reader)
        finally:
            reader.stdin.close()
            reader.wait()


def timed(command, directory, out, reader=None):
    start = time.perf_counter()
    status = subprocess.run(command, cwd=directory, stdin=subprocess.DEVNULL, stdout=out,
                            check=False).returncode
    if reader is not None:
        reader.stdin.close()
        reader.wait()
    elapsed = time.perf_counter() - start
    if status != 0:
        raise Failure(f"{' '.join(map(os.fsdecode, command))} in {directory} ended with "
                      f"status {status}")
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


# ---------------------------------------------------------------------------
# What the tool must write

def verify(name, directory, programs, args, author):
    """Runs the tool and the floor once each way the console goes and checks their
    console and dvxku.imp against what the tool must write."""
    data = files.read(os.path.join(directory, "users.dvx"))
    console_wanted, import_wanted = expected.run_output(author, data, args[0].upper().encode())
    kept = os.path.join(directory, "pipe.out")
    for who, command in programs.items():
        for console in CONSOLES:
            run(command, directory, console, kept)
            got = os.path.join(directory, "console.out" if console == "file" else "pipe.out")
            harness.same(console_wanted, files.read(got), f"{name}: {who}'s console to a {console}")
            harness.same(import_wanted, files.read(os.path.join(directory, "dvxku.imp")),
                         f"{name}: {who}'s dvxku.imp, console to a {console}")
    os.remove(kept)


# ---------------------------------------------------------------------------
# Databases and the page cache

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


def drop_from_cache(path):
    """Writes out what the page cache holds of the file and drops it, where the
    system can say so."""
    if hasattr(os, "posix_fadvise"):
        fd = os.open(path, os.O_RDONLY)
        try:
            os.fsync(fd)
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)


def read_back(directory):
    """users.dvx dropped from the cache and read back in once, so that every run
    finds it in large folios, however it came there."""
    path = os.path.join(directory, "users.dvx")
    drop_from_cache(path)
    subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True)


def written_in_small_pieces(directory):
    """users.dvx written anew in 4 KiB pieces and kept in the cache as written. The
    old file is dropped first, so that its large folios do not linger."""
    path = os.path.join(directory, "users.dvx")
    fresh = path + ".new"
    drop_from_cache(path)
    with open(path, "rb") as old:
        fd = os.open(fresh, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        try:
            while True:
                chunk = old.read(1 << 20)
                if not chunk:
                    break
                for at in range(0, len(chunk), SMALL_WRITE):
                    os.write(fd, chunk[at:at + SMALL_WRITE])
            os.fsync(fd)
        finally:
            os.close(fd)
    os.replace(fresh, path)


STATES = [("read back", read_back), ("4k writes", written_in_small_pieces)]


# ---------------------------------------------------------------------------
# Measuring

def measure(tool, floor, cat, directory, console, runs):
    """Runs of the tool, each with a run of the floor and one of cat, interleaved;
    gives the seconds of each."""
    times = {"tool": [], "floor": [], "cat": []}
    for _ in range(runs):
        times["floor"].append(run(floor, directory, console))
        times["cat"].append(run(cat, directory, "null"))
        times["tool"].append(run(tool, directory, console))
    return times


def ratio_to(tool, base):
    ratios = [t / b for t, b in zip(tool, base)]
    return {"base": statistics.median(base), "ratio": statistics.median(ratios),
            "best_ratio": min(tool) / min(base)}


def report_goals(past, check):
    """Fails, with --check, when a figure is past its goal: `past` says which."""
    if check and past:
        raise Failure("past the goal: " + "; ".join(past))


@test
def test_benchmark():
    options = harness.options
    binary, floor, author = options.binary, options.floor, options.author
    if not os.access(floor, os.X_OK):
        raise Failure(f"no floor at {floor}: cmake --build build --target read_floor builds it")
    scratch = tempfile.mkdtemp(prefix="dvxku-bench-")
    data = os.path.abspath(options.data) if options.data else scratch
    rows, past, peaks = [], [], []
    try:
        mixed = make_database(data, options.records, MIXED)
        every = make_database(data, options.records, EVERY)
        empty = os.path.join(scratch, "empty")
        os.makedirs(empty)
        open(os.path.join(empty, "users.dvx"), "wb").close()

        cases = [("all", mixed, "ALL"), ("one_pct", mixed, "Q1BOX"), ("every", every, "Q1BOX")]
        commands = {name: {"tool": [binary, address],
                           "floor": [floor, author.encode("latin-1"), address]}
                    for name, _, address in cases}
        for name, directory, address in cases:
            verify(name, directory, commands[name], [address], author)

        cat = ["cat", "users.dvx"]
        for state, prepare in STATES:
            for directory in (mixed, every):
                prepare(directory)
            for name, directory, _ in cases:
                for console in CONSOLES:
                    times = measure(commands[name]["tool"], commands[name]["floor"], cat,
                                    directory, console, options.runs)
                    rows.append({"state": state, "name": name, "console": console,
                                 "median": statistics.median(times["tool"]),
                                 "floor": ratio_to(times["tool"], times["floor"]),
                                 "cat": ratio_to(times["tool"], times["cat"])})
        startup = [], []
        for _ in range(options.startup_runs):
            startup[1].append(run(["true"], empty, "null"))
            startup[0].append(run([binary, "Q1BOX"], empty, "file"))
        startup_ratio = ratio_to(*startup)

        for records in (int(n) for n in options.memory_records.split(",")) if TIME else ():
            directory = make_database(data, records, MIXED)
            peak_kib = max(peak_memory(binary, ["Q1BOX"], directory) for _ in range(2))
            peaks.append((records, peak_kib / 1024))
            if not options.data and directory not in (mixed, every):
                shutil.rmtree(directory)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    size = options.records * users.RECORD
    print(f"{options.records} records ({size} bytes), {options.runs} runs a case; seconds are "
          f"medians, ratios medians of the runs' ratios (best: best time over best time)")
    print(f"{'page cache':10} {'case':8} {'console':7} {'dvxku s':>8} | {'floor s':>8} "
          f"{'ratio':>6} {'best':>6} {'goal':>5} | {'cat s':>8} {'ratio':>6} {'best':>6}")
    for r in rows:
        f, c = r["floor"], r["cat"]
        goal = GOALS[r["console"]]
        print(f"{r['state']:10} {r['name']:8} {r['console']:7} {r['median']:8.4f} | "
              f"{f['base']:8.4f} {f['ratio']:6.2f} {f['best_ratio']:6.2f} {goal:5.2f} | "
              f"{c['base']:8.4f} {c['ratio']:6.2f} {c['best_ratio']:6.2f}")
        if f["ratio"] > goal:
            past.append(f"{r['name']} ({r['state']}, console to a {r['console']}) "
                        f"{f['ratio']:.2f} times the floor > {goal}")
    print(f"start-up: dvxku {statistics.median(startup[0]):.4f} s, true "
          f"{startup_ratio['base']:.4f} s, ratio {startup_ratio['ratio']:.2f} "
          f"(best {startup_ratio['best_ratio']:.2f}), goal {STARTUP_GOAL}")
    if startup_ratio["ratio"] > STARTUP_GOAL:
        past.append(f"start-up {startup_ratio['ratio']:.2f} times true > {STARTUP_GOAL}")
    if peaks:
        print("peak memory: " + ", ".join(f"{n} records {mib:.1f} MiB" for n, mib in peaks))
        largest = max(mib for _, mib in peaks)
        if largest > MEMORY_GOAL_MIB:
            past.append(f"peak memory {largest:.1f} MiB > {MEMORY_GOAL_MIB}")
        if largest - min(mib for _, mib in peaks) > MEMORY_SPREAD_MIB:
            past.append("peak memory grows with the database")
    else:
        print("peak memory: not measured (it needs GNU time, /usr/bin/time)")
    print("all verified: console and dvxku.imp of the tool and the floor as the tool must "
          "write them")
    report_goals(past, options.check)


def arguments(parser):
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "dvxku"),
                        type=os.path.abspath)
    parser.add_argument("--floor", type=os.path.abspath,
                        help="the floor program (default: bench/read_floor beside the binary's "
                             "build tree, build/bench/read_floor)")
    parser.add_argument("--records", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=7, help="timed runs of each case")
    parser.add_argument("--startup-runs", type=int, default=200)
    parser.add_argument("--memory-records", default="10000,1000000,4000000",
                        help="sizes of users.dvx for the peak memory, comma-separated")
    expected.author_argument(parser)
    parser.add_argument("--data", help="keep the databases in this directory")
    parser.add_argument("--check", action="store_true",
                        help="fail when a figure is past its goal")


def start(options):
    if options.floor is None:
        options.floor = os.path.join(os.path.dirname(options.binary), "bench", "read_floor")


if __name__ == "__main__":
    sys.exit(harness.main(__doc__, arguments, start))
