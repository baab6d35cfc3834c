#!/usr/bin/env python3
"""DVXKU.COM under DOSBox on a users.dvx longer than 2^31 - 1 bytes.

DOS gives a file's length as an unsigned 32-bit number. One past 2^31 - 1
does not fit the tool's lengths: the run must end with error 75 when it
asks for the length of users.dvx, as the native build does, never take it
as a negative number of users. The file is sparse (truncate -s), so it takes
no room on the disk; its first record is a user of the mailbox, so that a
DOS which shows the file shorter than it is gives itself away.

usage: long_users_test.py DVXKU.COM NATIVE-DVXKU BYTES
"""

import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import dvxku_files  # noqa: E402
import make_users  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "launchers"))
import dosbox  # noqa: E402

SKIPPED = 77
TIMEOUT = dvxku_files.scaled(30)
REPORT = b"\r\nPfad-/Datei-Zugriffsfehler in Modul DVXKU    an Adresse 1000:0403\r\n"
# What the console shows when the run took the file for one record long.
ONE_RECORD = b" User-Eintrag  1 / 1     \r\n"


def mailbox(directory, size):
    """A users.dvx of `size` bytes, sparse; gives why not when the file system refuses it."""
    path = os.path.join(directory, "users.dvx")
    with open(path, "wb") as f:
        f.write(make_users.from_list(["Q1AAA Q1BOX"]))
        try:
            f.truncate(size)
        except OSError as e:
            return f"the file system refuses a sparse file of {size} bytes: {e}"
    if os.stat(path).st_blocks * 512 > 1 << 20:
        return f"the file system stores a file of {size} bytes in full, not sparse"
    return None


def after_the_run(directory, size):
    """The directory's files in lower case, users.dvx by its length (it is too long to read)."""
    files = {}
    for name in os.listdir(directory):
        path = os.path.join(directory, name)
        if name.lower() == "users.dvx":
            files["users.dvx"] = os.path.getsize(path)
        else:
            with open(path, "rb") as f:
                files[name.lower()] = f.read()
    return files


def main():
    com, native = (os.path.abspath(p) for p in sys.argv[1:3])
    size = int(sys.argv[3])
    ok, reason = dosbox.available(com)
    if not ok:
        print(f"skipped: {reason}")
        return SKIPPED
    with tempfile.TemporaryDirectory(prefix="dvxku-long-native-") as native_dir, \
            tempfile.TemporaryDirectory(prefix="dvxku-long-dos-") as dos_dir:
        for d in (native_dir, dos_dir):
            why_not = mailbox(d, size)
            if why_not is not None:
                print(f"skipped: {why_not}")
                return SKIPPED
        native_run = subprocess.run([native, "q1box"], cwd=native_dir, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, timeout=TIMEOUT)
        console, status = dosbox.run(com, dos_dir, [b"q1box"], TIMEOUT)
        print(f"native: status {native_run.returncode}, {native_run.stdout!r}")
        print(f"DOS:    status {status}, {console!r}")
        if status == 0 and console.endswith(ONE_RECORD + b"\r\n 1 Users in Q1BOX\r\n"):
            # The run read one record, so DOS said 512 bytes: DOSBox keeps only
            # the low 32 bits of the host file's length. DOS itself then never
            # shows a length past 32 bits, and there is nothing to refuse.
            print(f"skipped: DOSBox shows this file of {size} bytes as {size % (1 << 32)} "
                  "(the length modulo 2^32): DOS never sees its real length")
            return SKIPPED
        failures = []
        if not native_run.stdout.endswith(REPORT) or native_run.returncode != 75:
            failures.append("the native build does not end with error 75 at 1000:0403")
        if console != native_run.stdout:
            failures.append("the console differs from the native build's")
        if status != 75:
            failures.append(f"exit status {status}, expected 75")
        native_files = after_the_run(native_dir, size)
        dos_files = after_the_run(dos_dir, size)
        if dos_files != native_files:
            failures.append(f"files after the run {dos_files}, the native build left "
                            f"{native_files}")
        if native_files != {"users.dvx": size, "dvxku.imp": b""}:
            failures.append(f"the native build left {native_files}")
        for f in failures:
            print("FAIL " + f)
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
