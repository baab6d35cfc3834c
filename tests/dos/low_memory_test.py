#!/usr/bin/env python3
"""DVXKU.COM with less than its 64 KiB segment: the start-up failure.

LOWMEM.COM starts the tool with a 48 KiB block, enough to load it and too
little to run it. It must then say so and do nothing else: CR LF, the
text, CR LF on the standard output, exit status 1, the mailbox's files
untouched and none made.

usage: low_memory_test.py DVXKU.COM LOWMEM.COM MAILBOX-DIR
"""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e",
                                "launchers"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import dosbox  # noqa: E402
import dvxku_files  # noqa: E402

STARTUP_FAILURE = b"\r\n386 und 64 KB Speicher erforderlich\r\n"
TIMEOUT = dvxku_files.scaled(60)


def snapshot(directory):
    files = {}
    for name in sorted(os.listdir(directory)):
        with open(os.path.join(directory, name), "rb") as f:
            files[name.lower()] = f.read()
    return files


def main():
    com, loader, mailbox = (os.path.abspath(p) for p in sys.argv[1:4])
    # The launcher starts whatever loader this names in place of RUNTAIL.COM.
    os.environ["DVXKU_RUNTAIL"] = loader
    ok, reason = dosbox.available(com)
    if not ok:
        print(f"skipped: {reason}")
        return 77
    failures = []

    def check(condition, what):
        print(("ok   " if condition else "FAIL ") + what)
        if not condition:
            failures.append(what)

    with tempfile.TemporaryDirectory(prefix="dvxku-dos-") as work:
        console, status = dosbox.run(com, work, [], TIMEOUT)
        check(console == STARTUP_FAILURE, f"empty directory: the start-up failure, {console!r}")
        check(status == 1, f"empty directory: exit status 1, got {status}")
        check(os.listdir(work) == [], f"empty directory: no file made, found {os.listdir(work)}")

    with tempfile.TemporaryDirectory(prefix="dvxku-dos-") as work:
        for name in os.listdir(mailbox):
            shutil.copy(os.path.join(mailbox, name), work)
        before = snapshot(work)
        console, status = dosbox.run(com, work, [], TIMEOUT)
        check(console == STARTUP_FAILURE, f"with a mailbox: the start-up failure, {console!r}")
        check(status == 1, f"with a mailbox: exit status 1, got {status}")
        check(snapshot(work) == before, "with a mailbox: its files untouched")

    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
