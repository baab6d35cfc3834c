#!/usr/bin/env python3
"""Times dvxku on a users.dvx of one million records.

Three runs, each beside `cat users.dvx > /dev/null` on the same file in the
same session, so the figures are read as ratios to the cost of merely reading
the file:

  all      dvxku ALL on a database where 1% of users belong to Q1BOX
  one_pct  dvxku Q1BOX on the same database (1% selected, progress lines)
  every    dvxku Q1BOX on a database where every user belongs to Q1BOX

Console output goes to a file. Each command runs several times; the best time
counts. Usage: bench/bench.py [--binary build/dvxku] [--records 1000000]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def best_time(command, cwd, repeat):
    best = None
    for _ in range(repeat):
        with open(os.path.join(cwd, "console.out"), "wb") as out:
            start = time.perf_counter()
            subprocess.run(command, cwd=cwd, stdout=out, check=False, shell=isinstance(command, str))
            elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def make_database(directory, records, shares):
    command = [sys.executable, os.path.join(ROOT, "tools", "make_users.py"),
               "--synthetic", str(records), "--output", os.path.join(directory, "users.dvx")]
    for box, fraction in shares:
        command += ["--share", f"{box}={fraction}"]
    subprocess.run(command, check=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "dvxku"))
    parser.add_argument("--records", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    options = parser.parse_args()
    binary = os.path.abspath(options.binary)

    work = tempfile.mkdtemp(prefix="dvxku-bench-")
    try:
        mixed = os.path.join(work, "mixed")
        every = os.path.join(work, "every")
        os.makedirs(mixed)
        os.makedirs(every)
        make_database(mixed, options.records, [("Q1BOX", 0.01), ("Q2BOX", 0.99)])
        make_database(every, options.records, [("Q1BOX", 1.0)])

        runs = [("all", mixed, [binary, "ALL"]),
                ("one_pct", mixed, [binary, "Q1BOX"]),
                ("every", every, [binary, "Q1BOX"])]
        print(f"{options.records} records, {os.path.getsize(os.path.join(mixed, 'users.dvx'))} bytes")
        print(f"{'run':8} {'dvxku s':>9} {'cat s':>9} {'ratio':>7}")
        for name, directory, command in runs:
            cat = best_time("cat users.dvx > /dev/null", directory, options.repeat)
            tool = best_time(command, directory, options.repeat)
            print(f"{name:8} {tool:9.3f} {cat:9.3f} {tool / cat:7.1f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
