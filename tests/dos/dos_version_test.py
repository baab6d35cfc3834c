#!/usr/bin/env python3
"""DVXKU.COM under DOSBox reporting different DOS versions.

Below 2.10 the run ends at once with the start-up failure: CR LF, the text,
CR LF, no file touched, exit status 1. From 2.10 on it runs as the native
tool does, byte for byte.

usage: dos_version_test.py DVXKU.COM NATIVE-DVXKU MAILBOX-DIR
"""

import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import dvxku_files  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "launchers"))
import dosbox  # noqa: E402

STARTUP_FAILURE = b"\r\nDOS 2.10 oder h\x94here Version erforderlich\r\n"
TIMEOUT = dvxku_files.scaled(60)


def main():
    com, native, mailbox = (os.path.abspath(p) for p in sys.argv[1:4])
    ok, reason = dosbox.available(com)
    if not ok:
        print(f"skipped: {reason}")
        return 77
    failures = []

    def check(condition, what):
        print(("ok   " if condition else "FAIL ") + what)
        if not condition:
            failures.append(what)

    with tempfile.TemporaryDirectory(prefix="dvxku-native-") as native_dir:
        for name in os.listdir(mailbox):
            shutil.copy(os.path.join(mailbox, name), native_dir)
        native_run = subprocess.run([native], cwd=native_dir, stdout=subprocess.PIPE,
                                    stdin=subprocess.DEVNULL, timeout=TIMEOUT)
        native_files = dvxku_files.snapshot(native_dir, fold_case=True)

    for version in [(2, 0), (2, 9), (1, 0)]:
        with tempfile.TemporaryDirectory(prefix="dvxku-dos-") as work:
            console, status = dosbox.run(com, work, [], TIMEOUT, dos_version=version)
            label = f"DOS {version[0]}.{version[1]:02d}"
            check(console == STARTUP_FAILURE, f"{label}: the start-up failure, {console!r}")
            check(status == 1, f"{label}: exit status 1, got {status}")
            check(os.listdir(work) == [], f"{label}: no file made, found {os.listdir(work)}")

    with tempfile.TemporaryDirectory(prefix="dvxku-dos-") as work:
        for name in os.listdir(mailbox):
            shutil.copy(os.path.join(mailbox, name), work)
        before = dvxku_files.snapshot(work, fold_case=True)
        console, status = dosbox.run(com, work, [], TIMEOUT, dos_version=(2, 0))
        check(dvxku_files.snapshot(work, fold_case=True) == before,
              "DOS 2.00 with a mailbox: its files untouched")

    for version in [(2, 10), (3, 30)]:
        with tempfile.TemporaryDirectory(prefix="dvxku-dos-") as work:
            for name in os.listdir(mailbox):
                shutil.copy(os.path.join(mailbox, name), work)
            console, status = dosbox.run(com, work, [], TIMEOUT, dos_version=version)
            label = f"DOS {version[0]}.{version[1]:02d}"
            check(console == native_run.stdout, f"{label}: the native tool's console bytes")
            check(status == native_run.returncode == 0, f"{label}: exit status 0")
            check(dvxku_files.snapshot(work, fold_case=True) == native_files,
                  f"{label}: the native tool's files")

    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
