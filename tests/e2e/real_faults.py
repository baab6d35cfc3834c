#!/usr/bin/env python3
"""Faults that need the real file system, real signals and a real terminal.

  real_faults.py --binary build/dvxku [--author ADDRESS] [TEST ...]
  real_faults.py --list

Each test runs the native build in a fresh directory and checks the console
bytes, the exit status and the files afterwards. What the machine does not
allow (not root, no tmpfs, no chattr, no pseudo-terminal) is skipped with the
reason. One line per test, then "N passed, N failed, N skipped". The exit
status is 1 when a test failed, 77 (what ctest counts as skipped) when none
failed and none could run, else 0; so ctest, which runs one test at a time,
shows a test that could not run as skipped, never as passed.

--list prints each test's name and its time limit in seconds, for ctest.
"""
import argparse
import errno
import fcntl
import os
import pty
import resource
import select
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

sys.path.insert(0, os.path.join(ROOT, "tools"))
import diagnostics  # noqa: E402
import dvxku_files  # noqa: E402
import make_users  # noqa: E402

BINARY = None
AUTHOR = None
PROMPT = b"Beliebige Taste zum Fortsetzen dr\x81cken"


# What ctest takes for "skipped" (SKIP_RETURN_CODE).
SKIPPED = 77

# Seconds a test may take in all, and a single run of the tool: far more
# than they need, so that a busy machine is no failure, but a tool that
# hangs fails in seconds. Each is multiplied by DVXKU_TEST_TIME_SCALE (ctest
# does it for the limits that --list gives).
TEST_SECONDS = 20
RUN_SECONDS = dvxku_files.scaled(5)


def seconds(limit):
    """A time limit other than TEST_SECONDS, for a test that runs long or often."""
    def mark(test):
        test.seconds = limit
        return test
    return mark


class Skip(Exception):
    pass


class Failure(Exception):
    pass


# What the tool must write, built up from its fixed texts.

def banner():
    return b"Dravix-Mailbox Kelbor-Updater V1.0 von " + AUTHOR.encode("latin-1") + b"\r\n\r\n"


def announcement(address):
    return b"Using mycall " + address + b".\r\n\r\n"


def progress(index, count):
    return b" User-Eintrag  %d / %d     \r\n" % (index, count)


def summary(count, address):
    return b"\r\n %d Users in " % count + address + b"\r\n"


def report(text, place):
    return b"\r\n" + text + b" in Modul DVXKU    an Adresse 1000:" + place + b"\r\n"


def import_line(call, home):
    return b"setuser " + call + b" forward " + home + b"\r\n"


def numbered_users(count, home=b"Q1BOX"):
    """users.dvx bytes of `count` users Q00000, Q00001, ... at home in `home`, and their calls."""
    calls = [make_users.call_sign(i) for i in range(count)]
    text = "".join(f"{c.decode()} {home.decode()}\n" for c in calls)
    return make_users.from_list(text.splitlines()), calls


def plain_run(calls, address=b"Q1BOX"):
    """Console and import file of a run in which every one of `calls` is selected."""
    n = len(calls)
    console = banner() + announcement(address)
    console += b"".join(progress(i, n) for i in range(1, n + 1)) + summary(n, address)
    return console, b"".join(import_line(c, address) for c in calls)


# Helpers.

def check(condition, what):
    if not condition:
        raise Failure(what)


def same(expected, actual, what):
    difference = dvxku_files.byte_difference(expected, actual)
    if difference is not None:
        raise Failure(f"{what} {difference}")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def need_root(what):
    if os.geteuid() != 0:
        raise Skip(f"{what} needs root")


def run(workdir, args, stdin=subprocess.DEVNULL, timeout=RUN_SECONDS, prefix=()):
    """Runs the tool with its console to a file; gives (console, status)."""
    with tempfile.TemporaryFile() as out:
        p = subprocess.run(list(prefix) + [BINARY] + args, cwd=workdir, stdin=stdin, stdout=out,
                           stderr=subprocess.PIPE, timeout=timeout, check=False)
        check(p.returncode >= 0, f"ended by signal {-p.returncode}")
        out.seek(0)
        console = out.read()
        check_standard_error(console, p.returncode, p.stderr)
        return console, p.returncode


def check_standard_error(console, status, errors):
    """One failure line per report of the console on standard error, in plain ASCII
    under the C locale, and nothing there after a run without a report."""
    problems = diagnostics.check_failure_lines(console, status, errors, encoding="ascii")
    check(not problems, "; ".join(problems))


def only_files(workdir, names):
    found = sorted(os.listdir(workdir))
    check(found == sorted(names), f"the directory holds {found}, expected {sorted(names)}")


class Workdir:
    def __init__(self):
        self.top = tempfile.mkdtemp(prefix="dvxku-faults-")
        self.path = os.path.join(self.top, "mailbox")
        os.mkdir(self.path)

    def __enter__(self):
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.top, ignore_errors=True)


# A users.dvx that refuses writing: the open falls back to reading only.

def read_only_run(prepare, undo=lambda d: None, prefix=(), chmod_dir=False):
    users, calls = numbered_users(3)
    expected_console, expected_import = plain_run(calls)
    with Workdir() as d:
        write(os.path.join(d, "users.dvx"), users)
        if chmod_dir:
            os.chmod(os.path.dirname(d), 0o755)
            os.chmod(d, 0o777)
        prepare(d)
        try:
            console, status = run(d, ["q1box"], prefix=prefix)
        finally:
            undo(d)
        same(expected_console, console, "console")
        check(status == 0, f"exit status {status}")
        same(expected_import, read(os.path.join(d, "dvxku.imp")), "dvxku.imp")
        same(users, read(os.path.join(d, "users.dvx")), "users.dvx")
        only_files(d, ["dvxku.imp", "users.dvx"])


def test_users_immutable():
    """users.dvx marked immutable (chattr +i) is read through the read-only retry."""
    need_root("chattr +i")
    if shutil.which("chattr") is None:
        raise Skip("no chattr")

    def prepare(d):
        p = subprocess.run(["chattr", "+i", os.path.join(d, "users.dvx")], capture_output=True)
        if p.returncode != 0:
            raise Skip(f"chattr +i refused here: {p.stderr.decode().strip()}")
        try:
            with open(os.path.join(d, "users.dvx"), "r+b"):
                pass
            raise Skip("an immutable file still opens for writing here")
        except PermissionError:
            pass

    read_only_run(prepare, lambda d: subprocess.run(["chattr", "-i", os.path.join(d, "users.dvx")]))


def test_users_read_only_bind_mount():
    """users.dvx on a read-only bind mount is read like a file on a write-protected disk."""
    need_root("a read-only bind mount")
    mounted = []

    def prepare(d):
        f = os.path.join(d, "users.dvx")
        for command in (["mount", "--bind", f, f], ["mount", "-o", "remount,bind,ro", f]):
            p = subprocess.run(command, capture_output=True)
            if p.returncode != 0:
                raise Skip(f"{' '.join(command[:3])} refused: {p.stderr.decode().strip()}")
            mounted.append(f)

    def undo(d):
        if mounted:
            subprocess.run(["umount", mounted[0]], capture_output=True)

    read_only_run(prepare, undo)


def test_users_mode_0444_unprivileged():
    """A 0444 users.dvx, run by a user who may not write it."""
    prefix = ()
    if os.geteuid() == 0:
        if shutil.which("setpriv") is None:
            raise Skip("root without setpriv cannot run as an unprivileged user")
        prefix = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")
    read_only_run(lambda d: os.chmod(os.path.join(d, "users.dvx"), 0o444), prefix=prefix,
                  chmod_dir=True)


# A full disk while dvxku.imp is written.

PAGE = 4096
RECORD_BYTES = 512


def full_disk_run(records, free, size="1m"):
    """Runs on a small tmpfs that has `free` bytes left; gives (console, status, import, calls)."""
    need_root("mounting a tmpfs")
    users, calls = numbered_users(records)
    with Workdir() as d:
        p = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "dvxku-full", d],
                           capture_output=True)
        if p.returncode != 0:
            raise Skip(f"mount -t tmpfs refused: {p.stderr.decode().strip()}")
        try:
            write(os.path.join(d, "users.dvx"), users)
            filler = os.path.join(d, "filler")
            with open(filler, "wb", buffering=0) as f:
                try:
                    while True:
                        f.write(bytes(PAGE))
                except OSError as e:
                    if e.errno != errno.ENOSPC:
                        raise
            os.truncate(filler, os.path.getsize(filler) // PAGE * PAGE - free)
            st = os.statvfs(d)
            check(st.f_bavail * st.f_frsize == free,
                  f"could not leave exactly {free} bytes free (got {st.f_bavail * st.f_frsize})")
            console, status = run(d, ["q1box"])
            imported = read(os.path.join(d, "dvxku.imp"))
            same(users, read(os.path.join(d, "users.dvx")), "users.dvx")
            only_files(d, ["dvxku.imp", "filler", "users.dvx"])
            return console, status, imported, calls
        finally:
            subprocess.run(["umount", d], capture_output=True)


def test_disk_full_while_writing():
    """The disk fills during the run: error 61 after the progress line of the user whose
    import line needed the block that did not fit; the blocks written before stay."""
    free = 2 * PAGE  # sixteen blocks of 512 bytes
    console, status, imported, calls = full_disk_run(400, free)
    everything = b"".join(import_line(c, b"Q1BOX") for c in calls)
    # The seventeenth block is written when byte 17 * 512 + 1 arrives; every
    # import line here is 30 bytes long.
    failing_user = (free + 512) // 30 + 1
    expected = banner() + announcement(b"Q1BOX")
    expected += b"".join(progress(i, 400) for i in range(1, failing_user + 1))
    expected += report(b"Diskette/Festplatte voll", b"0424")
    same(expected, console, "console")
    check(status == 61, f"exit status {status}, expected 61")
    same(everything[:free], imported, "dvxku.imp")


def test_disk_full_at_close():
    """The last, partial block does not fit: error 61 at the close, after the summary."""
    free = 2 * PAGE
    records = 280  # 8400 bytes of import lines: sixteen whole blocks fit, the rest does not
    console, status, imported, calls = full_disk_run(records, free)
    expected_console, everything = plain_run(calls)
    expected_console += report(b"Diskette/Festplatte voll", b"010D")
    same(expected_console, console, "console")
    check(status == 61, f"exit status {status}, expected 61")
    same(everything[:free], imported, "dvxku.imp")


def block_failure_run(records, room):
    """What a run of `records` selected users shows when only `room` bytes of
    dvxku.imp can be written: error 61 after the progress line of the user whose
    import line needed the block that did not fit; the file holds what fitted."""
    _, everything = plain_run([make_users.call_sign(i) for i in range(records)])
    # Block k (from 0) is written when byte 512 * (k + 1) + 1 arrives; every
    # import line here is 30 bytes long.
    failing_user = ((room // 512) + 1) * 512 // 30 + 1
    console = banner() + announcement(b"Q1BOX")
    console += b"".join(progress(i, records) for i in range(1, failing_user + 1))
    console += report(b"Diskette/Festplatte voll", b"0424")
    return console, everything[:room]


def test_disk_full_after_room_was_reserved():
    """The disk fills when more than a reservation of room was taken for dvxku.imp:
    the run still stops at the block that did not fit, and keeps what fitted."""
    free = 1024 * 1024 + 2 * PAGE
    records = 40_000
    console, status, imported, _ = full_disk_run(records, free, size="32m")
    expected_console, expected_import = block_failure_run(records, free)
    same(expected_console, console, "console")
    check(status == 61, f"exit status {status}, expected 61")
    same(expected_import, imported, "dvxku.imp")


def test_file_size_limit_is_a_full_disk():
    """A file-size limit (ulimit -f) on the run: error 61 where the limit is met, as on a full
    disk, with the blocks that fitted kept; whether the parent left SIGXFSZ ignored or not."""
    users, calls = numbered_users(400)
    everything = b"".join(import_line(c, b"Q1BOX") for c in calls)
    for limit in (16 * 512, 16 * 512 + 100):  # at a block's border, and inside one
        for xfsz in (signal.SIG_IGN, signal.SIG_DFL):
            what = f"limit {limit}, SIGXFSZ {'ignored' if xfsz == signal.SIG_IGN else 'default'}"

            def limited():
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
                signal.signal(signal.SIGXFSZ, xfsz)

            with Workdir() as d:
                write(os.path.join(d, "users.dvx"), users)
                # The console goes into a pipe, which no file-size limit applies to.
                p = subprocess.run([BINARY, "q1box"], cwd=d, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   preexec_fn=limited, timeout=RUN_SECONDS)
                check(p.returncode >= 0, f"{what}: ended by signal {-p.returncode}")
                # The seventeenth block is written when byte 17 * 512 + 1 arrives.
                failing_user = (16 * 512 + 512) // 30 + 1
                expected = banner() + announcement(b"Q1BOX")
                expected += b"".join(progress(i, 400) for i in range(1, failing_user + 1))
                expected += report(b"Diskette/Festplatte voll", b"0424")
                same(expected, p.stdout, f"{what}: console")
                problems = diagnostics.check_failure_lines(p.stdout, p.returncode, p.stderr,
                                                           encoding="ascii")
                check(not problems, f"{what}: " + "; ".join(problems))
                check(p.returncode == 61, f"{what}: exit status {p.returncode}, expected 61")
                same(everything[:limit], read(os.path.join(d, "dvxku.imp")), f"{what}: dvxku.imp")
                only_files(d, ["dvxku.imp", "users.dvx"])


def test_import_file_on_a_read_only_bind_mount():
    """An existing dvxku.imp on a read-only bind mount: opened as on a write-protected disk,
    and refused with 70 at its first write, the cut; its old bytes stay."""
    need_root("a read-only bind mount")
    old = b"setuser Q9OLD forward Q1BOX\r\n" * 100
    for records, place in ((3, b"010D"), (40, b"0424")):  # cut at the close, cut mid-run
        users, calls = numbered_users(records)
        with Workdir() as d:
            write(os.path.join(d, "users.dvx"), users)
            imp = os.path.join(d, "dvxku.imp")
            write(imp, old)
            mounted = False
            try:
                for command in (["mount", "--bind", imp, imp],
                                ["mount", "-o", "remount,bind,ro", imp]):
                    p = subprocess.run(command, capture_output=True)
                    if p.returncode != 0:
                        raise Skip(f"{' '.join(command[:3])} refused: {p.stderr.decode().strip()}")
                    mounted = True
                console, status = run(d, ["q1box"])
            finally:
                if mounted:
                    subprocess.run(["umount", imp], capture_output=True)
            refused = report(b"Zugriff nicht gestattet", place)
            if place == b"010D":
                expected = plain_run(calls)[0] + refused
            else:
                # The first write, the cut, comes when the 513th byte arrives.
                expected = banner() + announcement(b"Q1BOX")
                expected += b"".join(progress(i, records) for i in range(1, 512 // 30 + 2))
                # The end of the run closes the file, whose full block is
                # refused once more: a second report.
                expected += refused + refused
            same(expected, console, f"{records} users: console")
            check(status == 70, f"{records} users: exit status {status}, expected 70")
            same(old, read(imp), f"{records} users: dvxku.imp")
            same(users, read(os.path.join(d, "users.dvx")), f"{records} users: users.dvx")


# Standard output that is closed or goes away.

def closed_output_run(redirections):
    users, calls = numbered_users(2000)  # far more console output than one buffer
    _, expected_import = plain_run(calls)
    with Workdir() as d:
        write(os.path.join(d, "users.dvx"), users)
        p = subprocess.run(["sh", "-c", 'exec "$0" "$@" ' + redirections, BINARY, "q1box"],
                           cwd=d, timeout=RUN_SECONDS)
        check(p.returncode == 0, f"exit status {p.returncode}")
        same(expected_import, read(os.path.join(d, "dvxku.imp")), "dvxku.imp")
        same(users, read(os.path.join(d, "users.dvx")), "users.dvx")
        only_files(d, ["dvxku.imp", "users.dvx"])


def test_stdout_closed():
    """Standard output closed (>&-): the console is lost, the import file is complete."""
    closed_output_run(">&-")


def test_all_standard_handles_closed():
    """Standard input, output and error all closed: no file is opened in their place."""
    closed_output_run("<&- >&- 2>&-")


def test_reader_exits_early():
    """Console into a pipe whose reader quits after 100 bytes: the run goes on to the end."""
    users, calls = numbered_users(5000)  # about 200 KB of console, more than a pipe holds
    expected_console, expected_import = plain_run(calls)
    with Workdir() as d:
        write(os.path.join(d, "users.dvx"), users)
        p = subprocess.Popen([BINARY, "q1box"], cwd=d, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE)
        first = p.stdout.read(100)
        p.stdout.close()
        status = p.wait(timeout=RUN_SECONDS)
        check(status == 0, f"exit status {status}")
        same(expected_console[:100], first, "the console's first 100 bytes")
        same(expected_import, read(os.path.join(d, "dvxku.imp")), "dvxku.imp")
        only_files(d, ["dvxku.imp", "users.dvx"])


# users.dvx changing under the run.

def progress_indices(console, count):
    """The record numbers of a console's progress lines, checked to be well formed,
    in increasing order and counted right by the summary."""
    head = banner() + announcement(b"Q1BOX")
    check(console.startswith(head), f"the console begins {console[:80]!r}")
    lines = console[len(head):].split(b"\r\n")
    check(len(lines) >= 3 and lines[-3] == b"" and lines[-1] == b"",
          f"the console ends {console[-80:]!r}")
    indices = []
    for line in lines[:-3]:
        words = line.split()
        check(len(words) == 4 and words[1].isdigit() and 1 <= int(words[1]) <= count and
              line + b"\r\n" == progress(int(words[1]), count), f"not a progress line: {line!r}")
        indices.append(int(words[1]))
    check(indices == sorted(set(indices)), "progress lines out of order")
    check(lines[-2] == b" %d Users in Q1BOX" % len(indices), f"the summary is {lines[-2]!r}")
    return indices


def held_run(d, during, first_bytes=150_000, address=b"q1box"):
    """Runs the tool in d with its console to a pipe that is read slowly: once
    `first_bytes` of it are in, the tool waits on the full pipe, some 2,700
    progress lines ahead of what was read at most, and `during(lines_read)`
    changes its world; then the rest is read. Gives (console, status)."""
    p = subprocess.Popen([BINARY, address.decode()], cwd=d, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    got = bytearray()
    try:
        while len(got) < first_bytes:
            chunk = p.stdout.read1(16384)
            check(chunk, "the run ended before its world was changed")
            got += chunk
        during(got.count(b"User-Eintrag"))
        got += p.stdout.read()
        status = p.wait(timeout=RUN_SECONDS)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    check_standard_error(bytes(got), status, p.stderr.read())
    return bytes(got), status


def indices_then_report(console, count, text, place):
    """The record numbers of a console's progress lines, which must be 1, 2, ...
    in order, and then the one report."""
    ending = report(text, place)
    check(console.endswith(ending), f"the console ends {console[-120:]!r}, not with {ending!r}")
    head = banner() + announcement(b"Q1BOX")
    check(console.startswith(head), f"the console begins {console[:80]!r}")
    lines = console[len(head):-len(ending)]
    n = lines.count(b"\r\n")
    expected = b"".join(progress(i, count) for i in range(1, n + 1))
    same(expected, lines, "the progress lines")
    return n


# The lines a users.dvx of numbered_users() gives for records 1 .. n.
def import_lines(n):
    return b"".join(import_line(make_users.call_sign(i), b"Q1BOX") for i in range(n))


@seconds(60)  # 1,000,000 records
def test_users_cut_to_half_during_run():
    """users.dvx of a million users cut to half while a run reads it: every record
    up to the cut is read, then 62 at the read of the first one the file no longer
    holds, never zeros read as empty records with status 0."""
    records = 1_000_000
    with Workdir() as d:
        calls = synthetic_users(d, records)
        path = os.path.join(d, "users.dvx")
        console, status = held_run(d, lambda _: os.truncate(path, records // 2 * RECORD_BYTES))
        check(status == 62, f"exit status {status}, expected 62")
        n = indices_then_report(console, records, b"Eingabe nach Dateiende", b"0406")
        check(n == records // 2, f"{n} records read, expected {records // 2}")
        same(b"".join(import_line(c, b"Q1BOX") for c in calls[:n]),
             read(os.path.join(d, "dvxku.imp")), "dvxku.imp")


def test_users_cut_just_ahead_of_the_run():
    """users.dvx cut a few thousand records ahead of where the run reads, inside the
    part of the file it has mapped or read ahead: the records before the cut are
    read, then 62 at the first record past it (the pages that are gone read as zeros
    until the next call, which reports the cut). The cut lies between two records:
    in a mapped window, what a page holds past a cut inside it reads as zeros without
    a fault, so a record cut in two there is read with its missing part as zeros
    before the report comes."""
    records = 40_000
    users, _ = numbered_users(records)
    with Workdir() as d:
        path = os.path.join(d, "users.dvx")
        write(path, users)
        cut = {}

        def cut_ahead(lines_read):
            cut["records"] = lines_read + 3000
            os.truncate(path, cut["records"] * RECORD_BYTES)

        console, status = held_run(d, cut_ahead, first_bytes=50_000)
        check(status == 62, f"exit status {status}, expected 62")
        n = indices_then_report(console, records, b"Eingabe nach Dateiende", b"0406")
        check(n == cut["records"], f"{n} records read, expected {cut['records']}")
        same(import_lines(n), read(os.path.join(d, "dvxku.imp")), "dvxku.imp")


def test_users_rewritten_with_zeros_during_run():
    """Another program rewrites users.dvx while a run reads it: the file is emptied
    (O_TRUNC) and zeros written to half its old length when the run goes on. The run
    reads the zeros as empty records and ends with 62 where the file ends now,
    never with status 0 and users missing."""
    records = 40_000
    users, _ = numbered_users(records)
    with Workdir() as d:
        path = os.path.join(d, "users.dvx")
        write(path, users)
        seen = {}

        def rewrite(lines_read):
            seen["lines"] = lines_read
            with open(path, "wb") as f:
                f.write(bytes(records // 2 * RECORD_BYTES))

        console, status = held_run(d, rewrite, first_bytes=50_000)
        check(status == 62, f"exit status {status}, expected 62")
        n = indices_then_report(console, records, b"Eingabe nach Dateiende", b"0406")
        check(seen["lines"] <= n < records // 2, f"{n} records read before the report")
        same(import_lines(n), read(os.path.join(d, "dvxku.imp")), "dvxku.imp")


def test_users_grown_during_run():
    """users.dvx grown under the run: the run reads it to the length it had at the
    start, every record once, and ends normally."""
    records = 40_000
    users, calls = numbered_users(records)
    with Workdir() as d:
        path = os.path.join(d, "users.dvx")
        write(path, users)

        def grow(_):
            with open(path, "ab") as f:
                f.write(users[:RECORD_BYTES * 5000])

        console, status = held_run(d, grow, first_bytes=50_000)
        check(status == 0, f"exit status {status}")
        expected_console, expected_import = plain_run(calls)
        same(expected_console, console, "console")
        same(expected_import, read(os.path.join(d, "dvxku.imp")), "dvxku.imp")


# A disk that cannot read part of users.dvx: a FUSE file system whose reads
# fail with EIO in a range (faulty_fs.py).

def fuse_interpreter():
    """A Python that has fusepy (python3-fusepy), or why there is none."""
    for candidate in (sys.executable, "/usr/bin/python3"):
        if candidate and os.path.exists(candidate) and subprocess.run(
                [candidate, "-c", "import fusepy"], capture_output=True).returncode == 0:
            return candidate
    raise Skip("no Python here has fusepy (apt-get install python3-fusepy)")


class FaultyMount:
    """BACKING shown as MOUNTPOINT/NAME, its bytes [start, end) unreadable (EIO)."""

    def __init__(self, backing, mountpoint, name, start, end):
        need_root("a FUSE mount")
        if not os.path.exists("/dev/fuse"):
            raise Skip("no /dev/fuse")
        self.mountpoint = mountpoint
        os.makedirs(mountpoint, exist_ok=True)
        self.server = subprocess.Popen(
            [fuse_interpreter(), os.path.join(HERE, "faulty_fs.py"), backing, mountpoint, name,
             str(start), str(end)], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE)
        end_time = time.monotonic() + RUN_SECONDS
        while not os.path.ismount(mountpoint):
            if self.server.poll() is not None or time.monotonic() > end_time:
                said = self.server.stderr.read().decode(errors="replace").strip()
                self.close()
                raise Skip(f"the FUSE file system did not mount: {said[-300:]}")
            time.sleep(0.02)

    def close(self):
        if os.path.ismount(self.mountpoint):
            subprocess.run(["umount", self.mountpoint], capture_output=True)
        if self.server.poll() is None:
            self.server.terminate()
            try:
                self.server.wait(timeout=RUN_SECONDS)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()


READ_ERROR = b"Ger\x84te-E/A-Fehler"


def check_read_error_run(console, status, records, bad_record):
    """57 at the read, once the records before the unreadable one (at least those
    before its 64 KiB block) are read; never a hang, never zeros with status 0."""
    check(status == 57, f"exit status {status}, expected 57")
    n = indices_then_report(console, records, READ_ERROR, b"0406")
    check(bad_record - 1 - 128 <= n < bad_record,
          f"{n} records read before the report, the unreadable one is {bad_record}")


def test_read_error_on_a_file_that_is_read():
    """users.dvx on a FUSE file system that fails reads in one range (FUSE files are
    read, never mapped): 57 at 0406 within seconds, after the records before it."""
    records = 20_000
    users, _ = numbered_users(records)
    bad_record = 12_345  # from 1, as the progress lines count
    with Workdir() as d:
        top = os.path.dirname(d)
        write(os.path.join(top, "backing"), users)
        mount = FaultyMount(os.path.join(top, "backing"), os.path.join(top, "fuse"), "users.dvx",
                            (bad_record - 1) * RECORD_BYTES + 300, (bad_record - 1) * RECORD_BYTES + 301)
        try:
            os.symlink(os.path.join(top, "fuse", "users.dvx"), os.path.join(d, "users.dvx"))
            try:
                console, status = run(d, ["q1box"])
            except subprocess.TimeoutExpired:
                raise Failure(f"no report within {RUN_SECONDS} s: the run hangs on the read error")
        finally:
            mount.close()
        check_read_error_run(console, status, records, bad_record)


def test_read_error_in_a_mapped_window():
    """users.dvx on ext4 on a loop device whose backing file (on FUSE) fails reads in
    one block of users.dvx: the file is mapped (ext4), the page there faults (SIGBUS),
    and the run ends with 57 at 0406 within seconds, never reading zeros to status 0."""
    for tool in ("mkfs.ext4", "debugfs", "losetup"):
        if shutil.which(tool) is None:
            raise Skip(f"no {tool} (e2fsprogs, util-linux)")
    records = 20_000
    users, _ = numbered_users(records)
    with Workdir() as d:
        top = os.path.dirname(d)
        image = os.path.join(top, "disk.img")
        ext = os.path.join(top, "ext")
        os.mkdir(ext)
        with open(image, "wb") as f:
            f.truncate(64 << 20)
        subprocess.run(["mkfs.ext4", "-q", "-F", "-b", "4096", image], check=True)
        p = subprocess.run(["mount", "-o", "loop", image, ext], capture_output=True)
        if p.returncode != 0:
            raise Skip(f"mount -o loop refused: {p.stderr.decode().strip()}")
        try:
            write(os.path.join(ext, "users.dvx"), users)
        finally:
            subprocess.run(["umount", ext], check=True)
        # The disk block that holds the file's 600th block of 4 KiB.
        p = subprocess.run(["debugfs", "-R", "bmap /users.dvx 600", image], capture_output=True)
        block = int(p.stdout.split()[-1])
        bad_record = 600 * 4096 // RECORD_BYTES + 1
        mount = FaultyMount(image, os.path.join(top, "fuse"), "disk.img", block * 4096,
                            block * 4096 + 4096)
        loop = None
        try:
            p = subprocess.run(["losetup", "-f", "--show", os.path.join(top, "fuse", "disk.img")],
                               capture_output=True)
            if p.returncode != 0:
                raise Skip(f"losetup refused: {p.stderr.decode().strip()}")
            loop = p.stdout.decode().strip()
            # Freshly mounted, so that no page of users.dvx is in the cache.
            p = subprocess.run(["mount", "-o", "ro,noload", loop, ext], capture_output=True)
            check(p.returncode == 0, f"mounting {loop}: {p.stderr.decode().strip()}")
            try:
                os.symlink(os.path.join(ext, "users.dvx"), os.path.join(d, "users.dvx"))
                try:
                    console, status = run(d, ["q1box"])
                except subprocess.TimeoutExpired:
                    raise Failure(f"no report within {RUN_SECONDS} s: the run hangs on the "
                                  "read error")
            finally:
                subprocess.run(["umount", ext], capture_output=True)
        finally:
            if loop:
                subprocess.run(["losetup", "-d", loop], capture_output=True)
            mount.close()
        check_read_error_run(console, status, records, bad_record)


# dvxku.imp that is another mailbox file.

def test_import_file_is_another_mailbox_file():
    """dvxku.imp a hard or a symbolic link to users.dvx or to init.dvx: refused with
    70 at its open (0402) before a byte is written, users.dvx and init.dvx left as
    they were, with and without an argument."""
    users, _ = numbered_users(40)
    init = b"BOXADDRESS Q1BOX\r\n"
    for target in ("users.dvx", "init.dvx"):
        for kind in ("hard link", "symbolic link"):
            for args in ([], ["q1box"]):
                what = f"dvxku.imp a {kind} to {target}, {'an argument' if args else 'init.dvx'}"
                with Workdir() as d:
                    write(os.path.join(d, "users.dvx"), users)
                    write(os.path.join(d, "init.dvx"), init)
                    if kind == "hard link":
                        os.link(os.path.join(d, target), os.path.join(d, "dvxku.imp"))
                    else:
                        os.symlink(target, os.path.join(d, "dvxku.imp"))
                    console, status = run(d, args)
                    expected = banner() + announcement(b"Q1BOX")
                    same(expected + report(b"Zugriff nicht gestattet", b"0402"), console,
                         f"{what}: console")
                    check(status == 70, f"{what}: exit status {status}, expected 70")
                    same(users, read(os.path.join(d, "users.dvx")), f"{what}: users.dvx")
                    same(init, read(os.path.join(d, "init.dvx")), f"{what}: init.dvx")
                    only_files(d, ["dvxku.imp", "init.dvx", "users.dvx"])


# Races with another process.

@seconds(60)  # 3,000 runs
def test_users_created_beside_a_renamer():
    """A missing users.dvx created while another process keeps renaming a complete
    users.dvx into place and taking it away again (the mailbox writing its database):
    the run's create never cuts the file that appeared; a run ends normally, or with
    53 at 0401 when the file went away again between its create and its open."""
    runs = 3000
    data = bytes(range(256)) * 40  # 10,240 bytes
    with Workdir() as d:
        stop = os.path.join(os.path.dirname(d), "stop")
        renamer = subprocess.Popen([sys.executable, "-c", r"""
import os, sys
data, stop = bytes(range(256)) * 40, sys.argv[1]
cut = renamed = 0
while not os.path.exists(stop):
    fd = os.open("tmp.dvx", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    os.write(fd, data)
    os.rename("tmp.dvx", "users.dvx")
    renamed += 1
    # a file the renamer put in place must stay whole while it is there
    cut += os.fstat(fd).st_size != len(data)
    try:
        os.unlink("users.dvx")
    except FileNotFoundError:
        pass
    cut += os.fstat(fd).st_size != len(data)
    os.close(fd)
print(renamed, cut)
""", stop], cwd=d, stdout=subprocess.PIPE)
        statuses = {}
        try:
            for _ in range(runs):
                console, status = run(d, ["q1box"])
                statuses[status] = statuses.get(status, 0) + 1
                if status == 53:
                    same(banner() + announcement(b"Q1BOX") +
                         report(b"Datei nicht gefunden", b"0401"), console, "a run with 53")
                else:
                    check(status == 0, f"exit status {status}: {console[-100:]!r}")
        finally:
            write(stop, b"")
            out = renamer.communicate(timeout=RUN_SECONDS)[0].decode().split()
        renamed, cut = int(out[0]), int(out[1])
        check(renamed > runs // 10, f"the renamer renamed only {renamed} times")
        check(cut == 0, f"{cut} of {renamed} users.dvx renamed into place were cut by a run "
                        f"(statuses {statuses})")


def runs_at_one_instant(d, n, address=b"q1box"):
    """n runs of the tool started at one instant: each waits in a shell for the end
    of one pipe, which closes for all at once. Gives [(console, status)]."""
    r, w = os.pipe()
    runs = [subprocess.Popen(["sh", "-c", 'read x; exec "$0" "$1"', BINARY, address.decode()],
                             cwd=d, stdin=r, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            for _ in range(n)]
    os.close(r)
    time.sleep(0.05)  # every shell is waiting by now, or starts its tool later: no matter
    os.close(w)
    got = []
    for p in runs:
        # A run that holds dvxku.imp waits on its console pipe until it is read, so
        # the others meet it held.
        console = p.stdout.read()
        status = p.wait(timeout=RUN_SECONDS)
        check_standard_error(console, status, p.stderr.read())
        got.append((console, status))
    return got


@seconds(60)  # 250 trials
def test_runs_at_one_instant_without_an_import_file():
    """2 and 10 runs started at one instant in a directory without dvxku.imp: one
    writes it, every other is refused with 70 at 0402 (never 75, whichever way the
    race for the new file went), and the file is the one run's, complete."""
    records = 5000  # the console of a whole run is more than a pipe holds
    users, calls = numbered_users(records)
    expected_console, expected_import = plain_run(calls)
    refused = banner() + announcement(b"Q1BOX") + report(b"Zugriff nicht gestattet", b"0402")
    with Workdir() as d:
        write(os.path.join(d, "users.dvx"), users)
        for n, trials in ((2, 200), (10, 50)):
            for trial in range(trials):
                what = f"{n} runs, trial {trial + 1}"
                imp = os.path.join(d, "dvxku.imp")
                if os.path.exists(imp):
                    os.remove(imp)
                results = runs_at_one_instant(d, n)
                for console, status in results:
                    if status == 0:
                        same(expected_console, console, f"{what}: a complete run's console")
                    else:
                        same(refused, console, f"{what}: a refused run's console")
                        check(status == 70, f"{what}: exit status {status}, expected 70")
                check(any(status == 0 for _, status in results), f"{what}: no run completed")
                same(expected_import, read(imp), f"{what}: dvxku.imp")
                same(users, read(os.path.join(d, "users.dvx")), f"{what}: users.dvx")


# A line that never ends, and a size limit lowered under the run.

def test_init_file_that_never_ends():
    """init.dvx a link to /dev/zero: NUL bytes without end, which no line limit would
    stop while they are dropped uncounted; the run ends at once with 5 at 0203."""
    if not os.path.exists("/dev/zero"):
        raise Skip("no /dev/zero")
    with Workdir() as d:
        os.symlink("/dev/zero", os.path.join(d, "init.dvx"))
        try:
            console, status = run(d, [])
        except subprocess.TimeoutExpired:
            raise Failure(f"still reading after {RUN_SECONDS} s")
        same(banner() + report(b"Unzul\x84ssiger Funktionsaufruf", b"0203"), console, "console")
        check(status == 5, f"exit status {status}, expected 5")
        only_files(d, ["init.dvx"])


def test_file_size_limit_lowered_while_lines_are_held():
    """A file-size limit lowered under the run (prlimit) after its import lines were
    held back to go out together: 61 at the close (010D), as on a full disk, with
    what fitted in dvxku.imp; never 75, never status 0 with lines lost."""
    records = 3000  # 90,000 bytes of import lines, held; more console than a pipe holds
    limit = 1000
    users, calls = numbered_users(records)
    expected_console, everything = plain_run(calls)
    with Workdir() as d:
        write(os.path.join(d, "users.dvx"), users)
        p = subprocess.Popen([BINARY, "q1box"], cwd=d, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            first = p.stdout.read(1000)  # the run goes on until the pipe is full
            time.sleep(0.2)
            check(p.poll() is None, "the run ended before the limit was lowered")
            resource.prlimit(p.pid, resource.RLIMIT_FSIZE, (limit, limit))
            console = first + p.stdout.read()
            status = p.wait(timeout=RUN_SECONDS)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        check(status >= 0, f"ended by signal {-status}")
        same(expected_console + report(b"Diskette/Festplatte voll", b"010D"), console, "console")
        check(status == 61, f"exit status {status}, expected 61")
        same(everything[:limit], read(os.path.join(d, "dvxku.imp")), "dvxku.imp")


# SIGINT during the run.

def test_sigint_while_console_blocks():
    """SIGINT, many times, while the tool waits for a slow reader of its console."""
    users, calls = numbered_users(20000)
    expected_console, expected_import = plain_run(calls)
    with Workdir() as d:
        write(os.path.join(d, "users.dvx"), users)
        p = subprocess.Popen([BINARY, "q1box"], cwd=d, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE)
        got = bytearray()
        signals = 0
        # Read slowly in small pieces: the tool is held in the middle of its run,
        # with the pipe full, and cannot finish until everything is read.
        while True:
            chunk = p.stdout.read1(16384)
            if not chunk:
                break
            got += chunk
            if len(got) < len(expected_console) // 2 and p.poll() is None:
                p.send_signal(signal.SIGINT)
                signals += 1
                time.sleep(0.002)
        status = p.wait(timeout=RUN_SECONDS)
        check(signals >= 10, f"only {signals} signals reached the run")
        check(status == 0, f"exit status {status} after {signals} signals")
        same(expected_console, bytes(got), "console")
        same(expected_import, read(os.path.join(d, "dvxku.imp")), "dvxku.imp")


@seconds(60)  # 400,000 records
def test_sigint_during_long_run():
    """SIGINT every few milliseconds through the first half of a long run: the run ends
    normally.

    The console goes into a pipe that is read in large gulps, a signal after each: the run
    can go no further than the reading lets it, so it lasts however fast the machine is,
    and it goes on between the gulps."""
    records = 400_000
    with Workdir() as d:
        users = os.path.join(d, "users.dvx")
        subprocess.run([sys.executable, os.path.join(ROOT, "tools", "make_users.py"),
                        "--synthetic", str(records), "--share", "Q1BOX=1", "--output", users],
                       check=True)
        final_size = records * len(b"setuser Q00000 forward Q1BOX\r\n")
        imp = os.path.join(d, "dvxku.imp")
        p = subprocess.Popen([BINARY, "q1box"], cwd=d, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE)
        console = bytearray()
        during = 0
        try:
            while True:
                chunk = p.stdout.read1(65536)
                if not chunk:
                    break
                console += chunk
                # Signals go only while the import file is less than half written: well
                # inside the scan, never in the last moments of the process, when its
                # own break setting has been given back.
                size = os.path.getsize(imp) if os.path.exists(imp) else 0
                if 0 < size < final_size // 2:
                    p.send_signal(signal.SIGINT)
                    during += 1
                    time.sleep(0.002)
            status = p.wait(timeout=RUN_SECONDS)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        check(during >= 10, f"only {during} signals came while the import file was growing")
        check(status == 0, f"exit status {status} after {during} signals")
        expected_console, expected_import = plain_run(
            [make_users.call_sign(i) for i in range(records)])
        same(expected_console, bytes(console), "console")
        same(expected_import, read(imp), "dvxku.imp")


@seconds(60)  # 150 runs
def test_sigint_to_the_very_end():
    """SIGINT without pause up to the end of the process, many runs over.

    Once the tool has given back the break setting, just before it ends, a
    SIGINT may end it (its status then shows the signal). By then every
    console byte and the whole import file must be out."""
    users, calls = numbered_users(3000)
    expected_console, expected_import = plain_run(calls)
    runs = 150
    with Workdir() as d:
        write(os.path.join(d, "users.dvx"), users)
        imp = os.path.join(d, "dvxku.imp")
        console_path = os.path.join(d, "..", "console")
        for n in range(runs):
            if os.path.exists(imp):
                os.remove(imp)
            with open(console_path, "wb") as out:
                p = subprocess.Popen([BINARY, "q1box"], cwd=d, stdin=subprocess.DEVNULL,
                                     stdout=out)
                while not os.path.exists(imp) and p.poll() is None:
                    pass
                while p.poll() is None:
                    p.send_signal(signal.SIGINT)
            check(p.returncode in (0, -signal.SIGINT), f"run {n + 1}: exit status {p.returncode}")
            same(expected_console, read(console_path), f"run {n + 1}: console")
            same(expected_import, read(imp), f"run {n + 1}: dvxku.imp")


@seconds(60)  # 400,000 records
def test_sigterm_stops_a_run():
    """SIGTERM, the way to stop a run that Ctrl-C does not stop: the run ends at once with
    the signal's status and no report; dvxku.imp holds the beginning of the run's lines in
    whole blocks of 512 bytes, users.dvx is untouched, and the next run is not kept out."""
    records = 400_000
    with Workdir() as d:
        calls = synthetic_users(d, records)
        _, expected_import = plain_run(calls)
        imp = os.path.join(d, "dvxku.imp")
        write(imp, b"setuser Q9OLD forward Q1BOX\r\n" * 1000)
        users_before = read(os.path.join(d, "users.dvx"))
        console_path = os.path.join(d, "..", "console")
        with open(console_path, "wb") as out:
            p = subprocess.Popen([BINARY, "q1box"], cwd=d, stdin=subprocess.DEVNULL, stdout=out,
                                 stderr=subprocess.PIPE)
            try:
                # Stopped once its first lines are out and well before its end.
                while p.poll() is None:
                    try:
                        with open(imp, "rb") as f:
                            if f.read(30) == expected_import[:30]:
                                break
                    except FileNotFoundError:
                        pass
                    time.sleep(0.0005)
                check(p.poll() is None, "the run ended before it could be stopped")
                p.send_signal(signal.SIGTERM)
                status = p.wait(timeout=RUN_SECONDS)
            finally:
                if p.poll() is None:
                    p.kill()
                    p.wait()
        check(status == -signal.SIGTERM, f"exit status {status}, expected the end by SIGTERM")
        check(p.stderr.read() == b"", "a line on standard error without a report")
        console = read(console_path)
        check(b"in Modul DVXKU" not in console, "a report after SIGTERM")
        left = read(imp)
        check(0 < len(left) < len(expected_import), f"dvxku.imp holds {len(left)} bytes")
        check(len(left) % 512 == 0, f"dvxku.imp holds {len(left)} bytes, not whole blocks")
        same(expected_import[:len(left)], left, "dvxku.imp")
        same(users_before, read(os.path.join(d, "users.dvx")), "users.dvx")
        console, status = run(d, ["Q2BX"])
        check(status == 0, f"the next run: exit status {status}")
        same(b"", read(imp), "dvxku.imp after the next run, for Q2BX, which has no users")


# Special files in place of the mailbox's files.

ACCESS_ERROR = b"Pfad-/Datei-Zugriffsfehler"


class SpecialFile:
    """A FIFO (its other end kept open by the test, or not) or a socket at `path`."""

    def __init__(self, path, kind):
        self.path, self.kind, self.held = path, kind, []
        if kind == "socket":
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.bind(path)
            s.listen(1)
            self.held.append(s)
        else:
            os.mkfifo(path)
            if kind == "fifo with its other end open":
                self.held.append(os.open(path, os.O_RDWR | os.O_NONBLOCK))

    def still_there(self):
        mode = os.lstat(self.path).st_mode
        return stat.S_ISSOCK(mode) if self.kind == "socket" else stat.S_ISFIFO(mode)

    def close(self):
        for h in self.held:
            h.close() if isinstance(h, socket.socket) else os.close(h)


def test_special_files_are_refused_at_their_open():
    """A FIFO or a socket as init.dvx, users.dvx or dvxku.imp: error 75 at that open, at once,
    as for a directory there, and nothing changed."""
    users, _ = numbered_users(3)
    for name, place in ((b"init.dvx", b"0201"), (b"users.dvx", b"0401"), (b"dvxku.imp", b"0402")):
        for kind in ("fifo", "fifo with its other end open", "socket"):
            what = f"{name.decode()} a {kind}"
            with Workdir() as d:
                args = [] if name == b"init.dvx" else ["q1box"]
                if name == b"dvxku.imp":
                    write(os.path.join(d, "users.dvx"), users)
                special = SpecialFile(os.path.join(d, name.decode()), kind)
                try:
                    try:
                        console, status = run(d, args)
                    except subprocess.TimeoutExpired:
                        raise Failure(f"{what}: the tool was still waiting after {RUN_SECONDS} s")
                    expected = banner()
                    if args:
                        expected += announcement(b"Q1BOX")
                    same(expected + report(ACCESS_ERROR, place), console, f"{what}: console")
                    check(status == 75, f"{what}: exit status {status}, expected 75")
                    check(special.still_there(), f"{what}: it is gone")
                finally:
                    special.close()
                if name == b"dvxku.imp":
                    same(users, read(os.path.join(d, "users.dvx")), f"{what}: users.dvx")
                    only_files(d, ["dvxku.imp", "users.dvx"])
                else:
                    only_files(d, [name.decode()])


def test_symbolic_links_are_followed():
    """init.dvx, users.dvx and dvxku.imp as symbolic links to files elsewhere, and dvxku.imp
    as a link to a file not there yet: the files behind them are read and written, the links
    stay links."""
    users, calls = numbered_users(3)
    expected_console, expected_import = plain_run(calls)
    for linked in ("init.dvx", "users.dvx", "dvxku.imp", "dvxku.imp to a new file"):
        with Workdir() as d:
            elsewhere = os.path.join(os.path.dirname(d), "elsewhere")
            os.mkdir(elsewhere)
            files = {"users.dvx": users, "init.dvx": b"BOXADDRESS Q1BOX\r\n",
                     "dvxku.imp": b"setuser Q9OLD forward Q1BOX\r\n" * 100}
            name = linked.split()[0]
            target = os.path.join(elsewhere, name)
            for n, data in files.items():
                if n == name:
                    if linked == name:
                        write(target, data)
                    os.symlink(target, os.path.join(d, n))
                elif n != "dvxku.imp":
                    write(os.path.join(d, n), data)
            console, status = run(d, [])
            same(expected_console, console, f"{linked} a link: console")
            check(status == 0, f"{linked} a link: exit status {status}")
            check(os.path.islink(os.path.join(d, name)), f"{linked} a link: the link is gone")
            imp = target if name == "dvxku.imp" else os.path.join(d, "dvxku.imp")
            same(expected_import, read(imp), f"{linked} a link: dvxku.imp")
            for n in ("init.dvx", "users.dvx"):
                where = target if n == name else os.path.join(d, n)
                same(files[n], read(where), f"{linked} a link: {n}")
            only_files(d, ["dvxku.imp", "init.dvx", "users.dvx"])


def test_import_file_on_a_device():
    """dvxku.imp a link to /dev/null, or to a terminal, which has no positions: the run
    writes its lines there and ends normally."""
    users, calls = numbered_users(40)  # more than one block of import lines
    expected_console, expected_import = plain_run(calls)
    with Workdir() as d:
        write(os.path.join(d, "users.dvx"), users)
        os.symlink("/dev/null", os.path.join(d, "dvxku.imp"))
        console, status = run(d, ["q1box"])
        same(expected_console, console, "dvxku.imp on /dev/null: console")
        check(status == 0, f"dvxku.imp on /dev/null: exit status {status}")
        check(os.readlink(os.path.join(d, "dvxku.imp")) == "/dev/null", "the link changed")
        same(users, read(os.path.join(d, "users.dvx")), "users.dvx")

        master, slave = open_pty()
        try:
            os.remove(os.path.join(d, "dvxku.imp"))
            os.symlink(os.ttyname(slave), os.path.join(d, "dvxku.imp"))
            console, status = run(d, ["q1box"])
            got = drain(master, 0.5)
        finally:
            os.close(slave)
            os.close(master)
        same(expected_console, console, "dvxku.imp on a terminal: console")
        check(status == 0, f"dvxku.imp on a terminal: exit status {status}")
        same(expected_import, got, "what the terminal received")


# Two runs in one directory at once.

def synthetic_users(d, records):
    """A users.dvx of `records` synthetic users, every one at home in Q1BOX; their calls."""
    subprocess.run([sys.executable, os.path.join(ROOT, "tools", "make_users.py"), "--synthetic",
                    str(records), "--share", "Q1BOX=1", "--output", os.path.join(d, "users.dvx")],
                   check=True)
    return [make_users.call_sign(i) for i in range(records)]


def second_run_refused(old_import):
    """A second run, started while a long first run writes dvxku.imp, is refused with 70 at
    once and changes nothing; the first run's file comes out complete.

    The first run's console goes into a pipe that is not read until the second run is
    over: the first run is held in the middle of its scan, however fast the machine is."""
    records = 400_000
    with Workdir() as d:
        calls = synthetic_users(d, records)
        expected_console, expected_import = plain_run(calls)
        imp = os.path.join(d, "dvxku.imp")
        if old_import is not None:
            write(imp, old_import)
        users_before = os.stat(os.path.join(d, "users.dvx"))
        first = subprocess.Popen([BINARY, "Q1BOX"], cwd=d, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE)
        try:
            # The first run holds dvxku.imp from its open on, which comes before
            # its first progress line.
            first_console = bytearray()
            while b"User-Eintrag" not in first_console:
                chunk = first.stdout.read1(100)
                check(chunk, "the first run ended before its first progress line")
                first_console += chunk
            console, status = run(d, ["Q2BX"])
            overlapped = first.poll() is None
            first_console += first.stdout.read()
            first_status = first.wait(timeout=dvxku_files.scaled(60))
        finally:
            if first.poll() is None:
                first.kill()
                first.wait()
        check(overlapped, "the second run ended only after the first: it waited for it")
        same(banner() + announcement(b"Q2BX") + report(b"Zugriff nicht gestattet", b"0402"),
             console, "the second run's console")
        check(status == 70, f"the second run's exit status {status}, expected 70")
        check(first_status == 0, f"the first run's exit status {first_status}")
        same(expected_import, read(imp), "dvxku.imp")
        same(expected_console, bytes(first_console), "the first run's console")
        users_after = os.stat(os.path.join(d, "users.dvx"))
        check((users_after.st_size, users_after.st_mtime_ns) ==
              (users_before.st_size, users_before.st_mtime_ns), "users.dvx was changed")
        only_files(d, ["dvxku.imp", "users.dvx"])
        # Once the first run is over, the file is free again.
        console, status = run(d, ["Q2BX"])
        check(status == 0, f"a run after the first: exit status {status}")
        same(b"", read(imp), "dvxku.imp after a run for Q2BX, which has no users")


@seconds(60)  # 400,000 records
def test_second_run_refused_while_the_first_writes():
    """A second run while the first holds dvxku.imp: 70 at its open, nothing changed."""
    second_run_refused(b"setuser Q9OLD forward Q1BOX\r\n" * 1000)


@seconds(60)  # 400,000 records
def test_second_run_refused_while_the_first_writes_a_new_file():
    """The same when the first run created dvxku.imp: the second finds it and does not cut it."""
    second_run_refused(None)


# The key prompt on a pseudo-terminal.

def open_pty():
    try:
        master, slave = pty.openpty()
    except OSError as e:
        raise Skip(f"no pseudo-terminal: {e}")
    attrs = termios.tcgetattr(slave)
    # The bytes as the tool writes them: no CR added before LF, no echo of
    # what the test types.
    attrs[1] &= ~termios.OPOST
    attrs[3] &= ~termios.ECHO
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    return master, slave


def type_ahead(master, slave, keys):
    """Types `keys` on the terminal and waits until they are in its input queue, where
    a program started now finds them. (The terminal takes what the master writes a
    moment later, on a kernel thread of its own: a program that flushed its input
    in that moment would find the keys only afterwards, as if typed then.) The
    queue is looked at with canonical input off, which counts bytes without a line
    end too; the modes are put back as they were."""
    modes = termios.tcgetattr(slave)
    counting = list(modes)
    counting[3] &= ~termios.ICANON
    termios.tcsetattr(slave, termios.TCSANOW, counting)
    os.write(master, keys)
    waiting = bytearray(4)
    end = time.monotonic() + RUN_SECONDS
    while True:
        fcntl.ioctl(slave, termios.FIONREAD, waiting)
        if int.from_bytes(waiting, sys.byteorder) >= len(keys):
            break
        check(time.monotonic() < end, "the terminal did not take the keys typed ahead")
        time.sleep(0.001)
    termios.tcsetattr(slave, termios.TCSANOW, modes)


def spawn_on_pty(workdir, args, slave, stdin_on_pty=True, stdout_on_pty=True, stdout_file=None):
    def controlling_terminal():
        os.setsid()
        fcntl.ioctl(0 if stdin_on_pty else 1, termios.TIOCSCTTY, 0)
        # A SIGQUIT that ends the tool leaves no core file in the mailbox.
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

    return subprocess.Popen([BINARY] + args, cwd=workdir,
                            stdin=slave if stdin_on_pty else subprocess.DEVNULL,
                            stdout=slave if stdout_on_pty else stdout_file,
                            stderr=subprocess.DEVNULL, preexec_fn=controlling_terminal)


def read_until(master, p, wanted, seconds):
    """Reads the terminal until `wanted` has appeared, the tool ended, or time ran out."""
    got = bytearray()
    end = time.monotonic() + seconds
    while wanted not in got and time.monotonic() < end:
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # EIO: the last writer is gone
                break
            if not chunk:
                break
            got += chunk
        elif p.poll() is not None and not select.select([master], [], [], 0)[0]:
            break
    return bytes(got)


def drain(master, seconds=2.0):
    got = bytearray()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        ready, _, _ = select.select([master], [], [], 0.05)
        if not ready:
            continue
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        got += chunk
    return bytes(got)


FAILURE_53 = None  # set in main, once the author is known


def is_raw(master):
    """Whether the terminal is in the key prompt's raw mode (the master shows the slave's modes)."""
    return not termios.tcgetattr(master)[3] & termios.ICANON


def prompt_run(key=None, signal_number=None):
    """The prompt after a failure, answered by a key or by a signal from outside.

    The terminal's modes after the run must be those before it, whichever way
    the tool ended: a signal that ends it at the prompt must not leave the
    terminal in raw mode."""
    master, slave = open_pty()
    modes_before = termios.tcgetattr(slave)
    with Workdir() as d:
        # A key typed before the prompt is not the answer: it must be thrown away.
        type_ahead(master, slave, b"x")
        p = spawn_on_pty(d, [], slave)
        os.close(slave)
        try:
            got = read_until(master, p, PROMPT, dvxku_files.scaled(10))
            same(FAILURE_53 + b"\r\n" + PROMPT, got, "the terminal up to the prompt")
            end = time.monotonic() + RUN_SECONDS
            while not is_raw(master) and p.poll() is None and time.monotonic() < end:
                time.sleep(0.01)
            check(is_raw(master), "the terminal was not in raw mode at the prompt")
            time.sleep(0.5)
            check(p.poll() is None, "the tool ended without waiting for a key")
            after = read_until(master, p, b"\n", 0.2)
            check(after == b"", f"wrote {after!r} before a key was pressed")
            if signal_number is not None:
                p.send_signal(signal_number)
            if key is not None:
                if signal_number is not None:
                    # An ignored signal: the prompt goes on waiting.
                    time.sleep(0.5)
                    check(p.poll() is None, f"signal {signal_number} ended the tool at the prompt")
                    check(is_raw(master), "the terminal left raw mode before the key")
                os.write(master, key)
            status = p.wait(timeout=RUN_SECONDS)
            rest = drain(master, 0.5)
            modes_after = termios.tcgetattr(master)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            os.close(master)
        check(modes_after == modes_before,
              f"the terminal's modes after the run {modes_after[:4]}, before {modes_before[:4]}")
        if key is not None:
            same(b"\r\n", rest, "the terminal after the key")
            check(status == 53, f"exit status {status}, expected 53")
        else:
            same(b"", rest, "the terminal after the signal")
            check(status == -signal_number,
                  f"exit status {status}, expected the end by signal {signal_number}")
        only_files(d, [])


def test_prompt_waits_for_a_key():
    """On a terminal a failure shows the prompt, waits for one key, then ends the line."""
    prompt_run(key=b"k")


def test_prompt_takes_ctrl_c_as_a_key():
    """Ctrl-C at the prompt is a key like any other, not a signal that kills the tool."""
    prompt_run(key=b"\x03")


def test_prompt_ignores_sigint_from_outside():
    """SIGINT from outside at the prompt is ignored, as during the run: a key still ends it."""
    prompt_run(key=b"k", signal_number=signal.SIGINT)


def test_prompt_ended_by_a_signal_gives_back_the_terminal():
    """SIGTERM, SIGHUP, SIGQUIT and the others that end a process, sent at the prompt: the
    terminal's modes come back first, then the signal ends the tool as it would have."""
    for signal_number in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGALRM,
                          signal.SIGUSR1, signal.SIGUSR2):
        try:
            prompt_run(signal_number=signal_number)
        except Failure as e:
            raise Failure(f"{signal.Signals(signal_number).name}: {e}")


def test_prompt_ended_by_any_ending_signal_gives_back_the_terminal():
    """Every other signal whose default action ends a process, sent at the prompt
    (the timers, the real-time signals, SIGABRT, SIGSYS, SIGTRAP, SIGIO, SIGPWR, ...):
    the terminal's modes come back first, then the signal ends the tool as it would
    have. (SIGKILL cannot be caught: after it, `stty sane` mends the terminal.)"""
    names = ["SIGXCPU", "SIGVTALRM", "SIGPROF", "SIGTRAP", "SIGSYS", "SIGABRT", "SIGIO",
             "SIGPWR", "SIGSTKFLT", "SIGSEGV", "SIGBUS", "SIGILL", "SIGFPE"]
    numbers = [getattr(signal, n) for n in names if hasattr(signal, n)]
    numbers += [signal.SIGRTMIN, signal.SIGRTMIN + 5, signal.SIGRTMAX]
    for signal_number in numbers:
        try:
            prompt_run(signal_number=signal_number)
        except Failure as e:
            raise Failure(f"signal {signal_number}: {e}")


# A shell's job control in small: the tool in a process group of its own in
# the foreground of the terminal, its parent in the same session, so that a
# stop signal stops it (in an orphaned process group the system would drop
# it). Writes the tool's pid to the file descriptor given, then waits for the
# tool and ends with its exit status (128 + the signal after one).
JOB_CONTROL = r"""
import os, signal, sys
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
tell = int(sys.argv[1])
child = os.fork()
if child == 0:
    os.setpgid(0, 0)
    os.tcsetpgrp(0, os.getpgrp())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    os.execv(sys.argv[2], sys.argv[2:])
try:
    os.setpgid(child, child)
except OSError:  # the child has done it and gone on to the tool already
    pass
os.write(tell, b"%d\n" % child)
os.close(tell)
_, status = os.waitpid(child, 0)
os._exit(os.WEXITSTATUS(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status))
"""


def process_state(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def test_prompt_stopped_and_continued():
    """Ctrl-Z at the prompt, as the shell's job control sends it (SIGTSTP), then `fg`
    (SIGCONT): while the tool is stopped the terminal has its own modes back; once it
    goes on, the prompt is in raw mode again and takes one key, unechoed, and the
    modes after the run are those before it."""
    if not os.path.isdir("/proc/self"):
        raise Skip("no /proc to see a process stopped")
    master, slave = open_pty()
    modes_before = termios.tcgetattr(slave)
    with Workdir() as d:
        tell_read, tell_write = os.pipe()

        def session():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

        p = subprocess.Popen([sys.executable, "-c", JOB_CONTROL, str(tell_write), BINARY],
                             cwd=d, stdin=slave, stdout=slave, stderr=subprocess.DEVNULL,
                             preexec_fn=session, pass_fds=(tell_write,))
        os.close(tell_write)
        os.close(slave)
        try:
            with os.fdopen(tell_read) as f:
                tool = int(f.readline())
            got = read_until(master, p, PROMPT, 10)
            same(FAILURE_53 + b"\r\n" + PROMPT, got, "the terminal up to the prompt")

            def wait_for(condition, what):
                end = time.monotonic() + RUN_SECONDS
                while not condition() and time.monotonic() < end:
                    time.sleep(0.01)
                check(condition(), what)

            wait_for(lambda: is_raw(master), "the terminal was not in raw mode at the prompt")
            os.kill(tool, signal.SIGTSTP)
            wait_for(lambda: process_state(tool) == "T", "SIGTSTP did not stop the tool")
            check(termios.tcgetattr(master) == modes_before,
                  "the terminal's modes while the tool is stopped are not those before it")
            os.kill(tool, signal.SIGCONT)
            wait_for(lambda: process_state(tool) != "T", "SIGCONT did not continue the tool")
            wait_for(lambda: is_raw(master), "the prompt is not in raw mode after it went on")
            time.sleep(0.3)
            check(p.poll() is None, "the tool ended without waiting for a key")
            os.write(master, b"k")  # one key, no Enter
            status = p.wait(timeout=RUN_SECONDS)
            rest = drain(master, 0.5)
            modes_after = termios.tcgetattr(master)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            try:
                os.kill(tool, signal.SIGKILL)
            except (OSError, UnboundLocalError):
                pass
            os.close(master)
        same(b"\r\n", rest, "the terminal after the key (no echo of it)")
        check(status == 53, f"exit status {status}, expected 53")
        check(modes_after == modes_before, "the terminal's modes after the run differ")


def ends_without_waiting(p, master, read_terminal=True):
    """Waits for a run that must not wait for a key; gives (status, what the terminal got)."""
    got = b""
    try:
        status = p.wait(timeout=RUN_SECONDS)
        if read_terminal:
            got = drain(master, 0.5)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        raise Failure("waited for a key")
    finally:
        os.close(master)
    return status, got


def test_no_prompt_with_output_redirected():
    """Input on a terminal, output to a file: no prompt and no wait."""
    master, slave = open_pty()
    with Workdir() as d, tempfile.TemporaryFile() as out:
        p = spawn_on_pty(d, [], slave, stdout_on_pty=False, stdout_file=out)
        os.close(slave)
        status, _ = ends_without_waiting(p, master, read_terminal=False)
        out.seek(0)
        same(FAILURE_53, out.read(), "console")
        check(status == 53, f"exit status {status}, expected 53")


def test_no_prompt_with_input_redirected():
    """Output on a terminal, input from /dev/null: no prompt and no wait."""
    master, slave = open_pty()
    with Workdir() as d:
        p = spawn_on_pty(d, [], slave, stdin_on_pty=False)
        os.close(slave)
        status, got = ends_without_waiting(p, master)
        same(FAILURE_53, got, "the terminal")
        check(status == 53, f"exit status {status}, expected 53")


def test_no_prompt_after_success():
    """A successful run on a terminal ends without prompt and without waiting."""
    master, slave = open_pty()
    users, calls = numbered_users(2)
    expected_console, expected_import = plain_run(calls)
    with Workdir() as d:
        write(os.path.join(d, "users.dvx"), users)
        p = spawn_on_pty(d, ["q1box"], slave)
        os.close(slave)
        status, got = ends_without_waiting(p, master)
        same(expected_console, got, "the terminal")
        check(status == 0, f"exit status {status}")
        same(expected_import, read(os.path.join(d, "dvxku.imp")), "dvxku.imp")


# The screen's own characters: a UTF-8 terminal is shown the umlauts in UTF-8.

ILLEGAL_CALL = b"Unzul\x84ssiger Funktionsaufruf"


def screen_run(locale, stdout_on_pty=True):
    """A run that fails with 5 (a BOXADDRESS line without its value) and shows the key
    prompt, with `locale` ({name: value}, in place of the caller's LC_ALL, LC_CTYPE and
    LANG); gives (what the terminal or the output file got, standard error, status)."""
    master, slave = open_pty()
    env = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_CTYPE", "LANG")}
    env.update(locale)
    with Workdir() as d, tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        write(os.path.join(d, "init.dvx"), b"BOXADDRESS\r\n")

        def controlling_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        p = subprocess.Popen([BINARY], cwd=d, stdin=slave,
                             stdout=slave if stdout_on_pty else out, stderr=err, env=env,
                             preexec_fn=controlling_terminal)
        os.close(slave)
        try:
            if stdout_on_pty:
                got = read_until(master, p, b"cken", 10)
                check(p.poll() is None, f"the tool ended without its prompt: {got!r}")
                # The prompt throws away what was typed before it waits, so the
                # key goes in only once the terminal is in its raw mode.
                end = time.monotonic() + RUN_SECONDS
                while not is_raw(master) and p.poll() is None and time.monotonic() < end:
                    time.sleep(0.01)
                check(is_raw(master), "the terminal was not in raw mode at the prompt")
                os.write(master, b"k")
                status = p.wait(timeout=RUN_SECONDS)
                got += drain(master, 0.5)
            else:
                status = p.wait(timeout=RUN_SECONDS)
                out.seek(0)
                got = out.read()
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            os.close(master)
        err.seek(0)
        return got, err.read(), status


def test_utf8_terminal_shows_the_umlauts_in_utf8():
    """On a terminal whose locale is UTF-8 (LANG, LC_CTYPE or LC_ALL, the first set) the
    report and the key prompt come in UTF-8; LC_ALL=C over a UTF-8 LANG, and output to a
    file under a UTF-8 locale, keep the code page 437 bytes; standard error follows the
    locale."""
    report_437 = report(ILLEGAL_CALL, b"0206")
    prompt_437 = b"\r\n" + PROMPT + b"\r\n"
    old_bytes = banner() + report_437 + prompt_437
    utf8 = old_bytes.decode("cp437").encode("utf-8")
    check(b"Unzul\xc3\xa4ssiger Funktionsaufruf" in utf8 and
          b"Fortsetzen dr\xc3\xbccken" in utf8, "the expected UTF-8 is not what it should be")
    line = diagnostics.failure_line(5, "0206", ILLEGAL_CALL.decode("cp437"))
    for locale, on_pty, want, want_error in (
            ({"LANG": "de_DE.UTF-8"}, True, utf8, line.encode() + b"\n"),
            ({"LC_CTYPE": "C.UTF-8", "LANG": "C"}, True, utf8, line.encode() + b"\n"),
            ({"LC_ALL": "C", "LANG": "de_DE.UTF-8"}, True, old_bytes,
             diagnostics.plain_ascii(line).encode() + b"\n"),
            ({}, True, old_bytes, diagnostics.plain_ascii(line).encode() + b"\n"),
            ({"LANG": "de_DE.UTF-8"}, False, banner() + report_437, line.encode() + b"\n")):
        what = f"{locale} with the console {'on the terminal' if on_pty else 'to a file'}"
        got, errors, status = screen_run(locale, stdout_on_pty=on_pty)
        same(want, got, f"{what}: the console")
        same(want_error, errors, f"{what}: standard error")
        check(status == 5, f"{what}: exit status {status}, expected 5")


TESTS = [v for k, v in sorted(globals().items()) if k.startswith("test_")]


def main():
    global BINARY, AUTHOR, FAILURE_53
    parser = argparse.ArgumentParser(description="Runs the real-fault tests.")
    parser.add_argument("--binary")
    parser.add_argument("--author",
                        help="the author's address in the banner (the build setting; default: "
                             "the default of DVXKU_AUTHOR_ADDRESS in CMakeLists.txt)")
    parser.add_argument("--list", action="store_true",
                        help="print each test's name and time limit in seconds, and end")
    parser.add_argument("tests", nargs="*", help="test names without the test_ (default: all)")
    options = parser.parse_args()
    if options.list:
        for test in TESTS:
            print(test.__name__[len("test_"):], getattr(test, "seconds", TEST_SECONDS))
        return 0
    if options.binary is None:
        parser.error("--binary is required")
    BINARY = os.path.abspath(options.binary)
    # The C locale, whatever the caller's: code page 437 bytes on every
    # terminal, plain ASCII on standard error. A test of the screen's own
    # characters names its locale itself.
    os.environ["LC_ALL"] = "C"
    AUTHOR = options.author if options.author is not None else dvxku_files.default_author()
    FAILURE_53 = banner() + report(b"Datei nicht gefunden", b"0201")

    chosen = TESTS
    if options.tests:
        unknown = [name for name in options.tests if "test_" + name not in globals()]
        if unknown:
            parser.error(f"no such test: {', '.join(unknown)}")
        chosen = [globals()["test_" + name] for name in options.tests]
    passed = failed = skipped = 0
    for test in chosen:
        name = test.__name__[len("test_"):]
        try:
            if not os.access(BINARY, os.X_OK):
                raise Skip(f"{BINARY} is not an executable file")
            test()
        except Skip as e:
            print(f"SKIP {name}: {e}")
            skipped += 1
        except Failure as e:
            print(f"FAIL {name}: {e}")
            failed += 1
        except Exception as e:  # a test that broke is a failure, never a pass
            print(f"FAIL {name}: {type(e).__name__}: {e}")
            failed += 1
        else:
            print(f"PASS {name}")
            passed += 1
        sys.stdout.flush()
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    if failed:
        return 1
    return SKIPPED if passed == 0 and skipped > 0 else 0


if __name__ == "__main__":
    sys.exit(main())
