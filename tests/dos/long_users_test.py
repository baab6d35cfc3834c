"""DVXKU.COM under DOSBox on a users.dvx longer than 2^31 - 1 bytes.

  python3 -m tests.dos.long_users_test DVXKU.COM NATIVE-DVXKU BYTES

DOS gives a file's length as an unsigned 32-bit number. One past 2^31 - 1
does not fit the tool's lengths: the run must end with error 75 when it
asks for the length of users.dvx, as the native build does, never take it
as a negative number of users. The file is sparse (truncate -s), so it takes
no room on the disk; its first record is a user of the mailbox, so that a
DOS which shows the file shorter than it is gives itself away.
"""
import os
import subprocess
import sys
import tempfile

from tests.helpers import expected, harness, users
from tests.helpers.harness import Skip, test
from tests.helpers.launchers import dosbox

TIMEOUT = harness.scaled(30)
REPORT = expected.report(75, b"0403")
# What the console shows when the run took the file for one record long.
ONE_RECORD = expected.progress(1, 1) + expected.summary(1, b"Q1BOX")


def mailbox(directory, size):
    """A users.dvx of `size` bytes, sparse; gives why not when the file system refuses it."""
    path = os.path.join(directory, "users.dvx")
    with open(path, "wb") as f:
        f.write(users.from_list(["Q1AAA Q1BOX"]))
        try:
            f.truncate(size)
        except OSError as e:
            return f"the file system refuses a sparse file of {size} bytes: {e}"
    if os.stat(path).st_blocks * 512 > 1 << 20:
        return f"the file system stores a file of {size} bytes in full, not sparse"
    return None


def after_the_run(directory):
    """The directory's files in lower case, users.dvx by its length (it is too long to read)."""
    found = {}
    for name in os.listdir(directory):
        path = os.path.join(directory, name)
        if name.lower() == "users.dvx":
            found["users.dvx"] = os.path.getsize(path)
        else:
            with open(path, "rb") as f:
                found[name.lower()] = f.read()
    return found


@test
def test_a_length_past_2_31_is_refused_as_the_native_build_does():
    options = harness.options
    size = options.bytes
    with tempfile.TemporaryDirectory(prefix="dvxku-long-native-") as native_dir, \
            tempfile.TemporaryDirectory(prefix="dvxku-long-dos-") as dos_dir:
        for d in (native_dir, dos_dir):
            why_not = mailbox(d, size)
            if why_not is not None:
                raise Skip(why_not)
        native_run = subprocess.run([options.native, "q1box"], cwd=native_dir,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    timeout=TIMEOUT)
        console, status = dosbox.run(options.com, dos_dir, [b"q1box"], TIMEOUT)
        print(f"native: status {native_run.returncode}, {native_run.stdout!r}")
        print(f"DOS:    status {status}, {console!r}")
        if status == 0 and console.endswith(ONE_RECORD):
            # The run read one record, so DOS said 512 bytes: DOSBox keeps only
            # the low 32 bits of the host file's length. DOS itself then never
            # shows a length past 32 bits, and there is nothing to refuse.
            raise Skip(f"DOSBox shows this file of {size} bytes as {size % (1 << 32)} "
                       "(the length modulo 2^32): DOS never sees its real length")
        problems = []
        if not native_run.stdout.endswith(REPORT) or native_run.returncode != 75:
            problems.append("the native build does not end with error 75 at 1000:0403")
        if console != native_run.stdout:
            problems.append("the console differs from the native build's")
        if status != 75:
            problems.append(f"exit status {status}, expected 75")
        native_files = after_the_run(native_dir)
        dos_files = after_the_run(dos_dir)
        if dos_files != native_files:
            problems.append(f"files after the run {dos_files}, the native build left "
                            f"{native_files}")
        if native_files != {"users.dvx": size, "dvxku.imp": b""}:
            problems.append(f"the native build left {native_files}")
        harness.fail_if_any(problems)


def arguments(parser):
    parser.add_argument("com", type=os.path.abspath, help="DVXKU.COM")
    parser.add_argument("native", type=os.path.abspath, help="the native tool")
    parser.add_argument("bytes", type=int, help="the length of users.dvx")


if __name__ == "__main__":
    sys.exit(harness.main(__doc__, arguments,
                          lambda options: harness.require(dosbox.available(options.com))))
