#!/usr/bin/env python3
"""The Wine launcher makes its prefix anew when the one it finds cannot run the program.

  prefix_test.py DVXKU.EXE NATIVE-DVXKU MAILBOX-DIR

In a scratch directory of its own (DVXKU_WINEPREFIX pointed there), the
prefix that the launcher uses for DVXKU.EXE is first made for the other
width and marked ready, as Wine without its 64-bit half makes every prefix
(system.reg then says #arch=win32); then it is left of the right width but
broken (its system32 gone). Each time the launcher must find the program
available, run it on a copy of the mailbox with the native tool's console,
exit status and files, and leave a prefix made for the program's width. A
prefix that serves is used as it is. One line per step, then "N passed, N
failed, N skipped"; exit status 77 when Wine cannot run the program here
(in the lane's own prefix) or cannot make a prefix of the other width, 1
when a step failed, else 0.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "launchers"))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import dvxku_files  # noqa: E402
import wine  # noqa: E402

RUN_SECONDS = 60


def run_both(exe, native, mailbox):
    """(native console, status, files) and the same of dvxku.exe, each on a fresh copy."""
    results = []
    for which in ("native", "wine"):
        with tempfile.TemporaryDirectory(prefix=f"dvxku-prefix-{which}-") as work:
            for name in os.listdir(mailbox):
                shutil.copy(os.path.join(mailbox, name), work)
            if which == "native":
                p = subprocess.run([native], cwd=work, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE,
                                   timeout=dvxku_files.scaled(RUN_SECONDS))
                console, status = p.stdout, p.returncode
            else:
                console, status = wine.run(exe, work, [], dvxku_files.scaled(RUN_SECONDS))
            results.append((console, status, dvxku_files.snapshot(work)))
    return results


def made_for(prefix):
    with open(os.path.join(prefix, "system.reg"), "rb") as f:
        found = re.search(rb"^#arch=(\w+)", f.read(4096), re.MULTILINE)
    return found.group(1).decode() if found else None


def main():
    exe, native, mailbox = (os.path.abspath(p) for p in sys.argv[1:4])
    if wine.wine_program() is None:
        print("SKIP: wine is not installed")
        return 77
    # The program must run in a prefix of its own width here at all (the lane's own).
    ok, why_not = wine.available(exe)
    if not ok:
        print(f"SKIP: {why_not}")
        return 77
    arch = wine.architecture(exe)
    other = "win32" if arch == "win64" else "win64"
    scratch = tempfile.mkdtemp(prefix="dvxku-prefixes-")
    os.environ["DVXKU_WINEPREFIX"] = os.path.join(scratch, "wine-prefix")
    prefix = wine.prefix_for(exe)
    passed = failed = 0
    try:
        why_not = wine.make_prefix(prefix, other)
        if why_not:
            print(f"SKIP: a {other} prefix cannot be made here to start from: {why_not}")
            return 77
        if made_for(prefix) != other:
            print(f"FAIL the prefix made for {other} says #arch={made_for(prefix)}")
            return 1

        def step(name, expect_new):
            nonlocal passed, failed
            before = wine.ready_mark(prefix)
            problems = []
            ok, why_not = wine.available(exe)
            if not ok:
                problems.append(f"not available: {why_not}")
            else:
                (want, got) = run_both(exe, native, mailbox)
                if want != got:
                    problems.append(f"native {want[0][-120:]!r} {want[1]}, "
                                    f"wine {got[0][-120:]!r} {got[1]}")
                if made_for(prefix) != arch:
                    problems.append(f"the prefix is made for {made_for(prefix)}, not {arch}")
                if (wine.ready_mark(prefix) != before) != expect_new:
                    problems.append("it was made anew" if not expect_new else
                                    "the same prefix was used")
            if problems:
                print(f"FAIL {name}: " + "; ".join(problems))
                failed += 1
            else:
                print(f"PASS {name}")
                passed += 1
            sys.stdout.flush()

        step(f"a prefix made for {other} is made anew for {arch}", True)
        step("a prefix that serves is used as it is", False)
        shutil.rmtree(os.path.join(prefix, "drive_c", "windows", "system32"))
        step("a prefix without its system32 is made anew", True)
    finally:
        subprocess.run(["wineserver", "-k"], env=wine.environment(prefix),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        shutil.rmtree(scratch, ignore_errors=True)
    print(f"{passed} passed, {failed} failed, 0 skipped")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
