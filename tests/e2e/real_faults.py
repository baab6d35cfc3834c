"""Faults that need the real file system, real signals and a real terminal.

  python3 -m tests.e2e.real_faults --binary build/dvxku [--author ADDRESS] [TEST ...]
  python3 -m tests.e2e.real_faults --list

Each test runs the native build in a fresh directory and checks the console
bytes, the exit status and the files afterwards. What the machine does not
allow (not root, no tmpfs, no chattr, no pseudo-terminal) is skipped with the
reason. One line per test, then "N passed, N failed, N skipped"; the exit
status is 1 when a test failed, 77 (what ctest counts as skipped) when none
failed and none could run, else 0 (tests/helpers/harness.py); so ctest,
which runs one test at a time, shows a test that could not run as skipped,
never as passed.

--list prints each test's name and its time limit in seconds, for ctest.
"""
import errno
import os
import resource
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import termios
import time

from tests.helpers import ROOT, diagnostics, expected, harness, terminal, users
from tests.helpers.files import read, scratch, write
from tests.helpers.harness import Failure, Skip, check, only_files, same, test

BINARY = None
AUTHOR = None

# Seconds a test may take in all, and a single run of the tool: far more
# than they need, so that a busy machine is no failure, but a tool that
# hangs fails in seconds. Each is multiplied by DVXKU_TEST_TIME_SCALE (ctest
# does it for the limits that --list gives).
TEST_SECONDS = 20
RUN_SECONDS = harness.scaled(5)
# The length of every import line of the numbered and the synthetic users
# at home in Q1BOX.
LINE_BYTES = len(expected.import_line(users.call_sign(0), b"Q1BOX"))
# What stands in a dvxku.imp before the run, where one is there.
OLD_IMPORT = expected.import_line(b"Q9OLD", b"Q1BOX")
RECORD_BYTES = users.RECORD


def banner():
    return expected.banner(AUTHOR)


def plain_run(calls, address=b"Q1BOX"):
    """Console and import file of a run in which every one of `calls` is selected."""
    return expected.every_user(AUTHOR, calls, address)


# Helpers.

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


def check_left(d, expected_import, users_dvx):
    """After a complete run: dvxku.imp holds its lines, users.dvx its bytes of before,
    and the directory nothing else."""
    same(expected_import, read(os.path.join(d, "dvxku.imp")), "dvxku.imp")
    same(users_dvx, read(os.path.join(d, "users.dvx")), "users.dvx")
    only_files(d, ["dvxku.imp", "users.dvx"])


# A users.dvx that refuses writing: the open falls back to reading only.

def read_only_run(prepare, undo=lambda d: None, prefix=(), chmod_dir=False):
    users_dvx, calls = users.numbered(3)
    expected_console, expected_import = plain_run(calls)
    with scratch("dvxku-faults-") as d:
        write(os.path.join(d, "users.dvx"), users_dvx)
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
        check_left(d, expected_import, users_dvx)


@test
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


@test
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


@test
def test_users_mode_0444_unprivileged():
    """A 0444 users.dvx, run by a user who may not write it."""
    prefix = ()
    if os.geteuid() == 0:
        if shutil.which("setpriv") is None:
            raise Skip("root without setpriv cannot run as an unprivileged user")
        prefix = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")
    read_only_run(lambda d: os.chmod(os.path.join(d, "users.dvx"), 0o444), prefix=prefix,
                  chmod_dir=True)


@test
def test_files_only_read_are_opened_for_reading():
    """The mailbox's users.dvx and init.dvx in the lower layer of an overlay: a
    run reads them without opening them for writing, so the overlay copies
    neither up; only dvxku.imp lands in the upper layer."""
    need_root("an overlay mount")
    users_dvx, calls = users.numbered(3)
    expected_console, expected_import = plain_run(calls)
    with scratch("dvxku-faults-") as d:
        layers = {name: os.path.join(d, name) for name in ("lower", "upper", "work", "merged")}
        for path in layers.values():
            os.mkdir(path)
        write(os.path.join(layers["lower"], "users.dvx"), users_dvx)
        write(os.path.join(layers["lower"], "init.dvx"), b"BOXADDRESS Q1BOX\r\n")
        options = "lowerdir={lower},upperdir={upper},workdir={work}".format(**layers)
        p = subprocess.run(["mount", "-t", "overlay", "dvxku-overlay", "-o", options,
                            layers["merged"]], capture_output=True)
        if p.returncode != 0:
            raise Skip(f"mount -t overlay refused: {p.stderr.decode().strip()}")
        try:
            console, status = run(layers["merged"], [])
        finally:
            subprocess.run(["umount", layers["merged"]], capture_output=True)
        check(status == 0, f"exit status {status}")
        same(expected_console, console, "console")
        same(expected_import, read(os.path.join(layers["upper"], "dvxku.imp")), "dvxku.imp")
        only_files(layers["upper"], ["dvxku.imp"])


@test
def test_users_write_only_unprivileged():
    """A users.dvx its reader may write but not read (0222) is refused at its open
    (75 at 0401), before dvxku.imp is opened, so an older dvxku.imp stays."""
    prefix = ()
    if os.geteuid() == 0:
        if shutil.which("setpriv") is None:
            raise Skip("root without setpriv cannot run as an unprivileged user")
        prefix = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")
    with scratch("dvxku-faults-") as d:
        os.chmod(os.path.dirname(d), 0o755)
        os.chmod(d, 0o777)
        write(os.path.join(d, "users.dvx"), users.numbered(3)[0])
        write(os.path.join(d, "dvxku.imp"), OLD_IMPORT)
        os.chmod(os.path.join(d, "users.dvx"), 0o222)
        os.chmod(os.path.join(d, "dvxku.imp"), 0o666)
        console, status = run(d, ["q1box"], prefix=prefix)
        check(status == 75, f"exit status {status}, expected 75")
        same(banner() + expected.announcement(b"Q1BOX") + expected.report(75, b"0401"),
             console, "console")
        same(OLD_IMPORT, read(os.path.join(d, "dvxku.imp")), "dvxku.imp")


# A full disk while dvxku.imp is written.

PAGE = 4096


def full_disk_run(records, free, size="1m"):
    """Runs on a small tmpfs that has `free` bytes left; gives (console, status, import, calls)."""
    need_root("mounting a tmpfs")
    users_dvx, calls = users.numbered(records)
    with scratch("dvxku-faults-") as d:
        p = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "dvxku-full", d],
                           capture_output=True)
        if p.returncode != 0:
            raise Skip(f"mount -t tmpfs refused: {p.stderr.decode().strip()}")
        try:
            write(os.path.join(d, "users.dvx"), users_dvx)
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
            same(users_dvx, read(os.path.join(d, "users.dvx")), "users.dvx")
            only_files(d, ["dvxku.imp", "filler", "users.dvx"])
            return console, status, imported, calls
        finally:
            subprocess.run(["umount", d], capture_output=True)


@test
def test_disk_full_while_writing():
    """The disk fills during the run: error 61 after the progress line of the user whose
    import line needed the block that did not fit; the blocks written before stay."""
    free = 2 * PAGE  # sixteen blocks of 512 bytes
    console, status, imported, calls = full_disk_run(400, free)
    everything = b"".join(expected.import_line(c, b"Q1BOX") for c in calls)
    # The seventeenth block is written when byte 17 * 512 + 1 arrives; every
    # import line here is LINE_BYTES long.
    failing_user = (free + 512) // LINE_BYTES + 1
    want = banner() + expected.announcement(b"Q1BOX")
    want += b"".join(expected.progress(i, 400) for i in range(1, failing_user + 1))
    want += expected.report(61, b"0424")
    same(want, console, "console")
    check(status == 61, f"exit status {status}, expected 61")
    same(everything[:free], imported, "dvxku.imp")


@test
def test_disk_full_at_close():
    """The last, partial block does not fit: error 61 at the close, after the summary."""
    free = 2 * PAGE
    records = 280  # 8400 bytes of import lines: sixteen whole blocks fit, the rest does not
    console, status, imported, calls = full_disk_run(records, free)
    expected_console, everything = plain_run(calls)
    expected_console += expected.report(61, b"010D")
    same(expected_console, console, "console")
    check(status == 61, f"exit status {status}, expected 61")
    same(everything[:free], imported, "dvxku.imp")


def block_failure_run(records, room):
    """What a run of `records` selected users shows when only `room` bytes of
    dvxku.imp can be written: error 61 after the progress line of the user whose
    import line needed the block that did not fit; the file holds what fitted."""
    _, everything = plain_run([users.call_sign(i) for i in range(records)])
    # Block k (from 0) is written when byte 512 * (k + 1) + 1 arrives; every
    # import line here is LINE_BYTES long.
    failing_user = ((room // 512) + 1) * 512 // LINE_BYTES + 1
    console = banner() + expected.announcement(b"Q1BOX")
    console += b"".join(expected.progress(i, records) for i in range(1, failing_user + 1))
    console += expected.report(61, b"0424")
    return console, everything[:room]


@test
def test_disk_full_after_room_was_reserved():
    """The disk fills after more than a megabyte of dvxku.imp: the run still stops at
    the block that did not fit, and keeps what fitted."""
    free = 1024 * 1024 + 2 * PAGE
    records = 40_000
    console, status, imported, _ = full_disk_run(records, free, size="32m")
    expected_console, expected_import = block_failure_run(records, free)
    same(expected_console, console, "console")
    check(status == 61, f"exit status {status}, expected 61")
    same(expected_import, imported, "dvxku.imp")


@test
def test_file_size_limit_is_a_full_disk():
    """A file-size limit (ulimit -f) on the run: error 61 where the limit is met, as on a full
    disk, with the whole blocks that fitted kept; whether the parent left SIGXFSZ ignored or
    not."""
    users_dvx, calls = users.numbered(400)
    everything = b"".join(expected.import_line(c, b"Q1BOX") for c in calls)
    for limit in (16 * 512, 16 * 512 + 100):  # at a block's border, and inside one
        for xfsz in (signal.SIG_IGN, signal.SIG_DFL):
            what = f"limit {limit}, SIGXFSZ {'ignored' if xfsz == signal.SIG_IGN else 'default'}"

            def limited():
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
                signal.signal(signal.SIGXFSZ, xfsz)

            with scratch("dvxku-faults-") as d:
                write(os.path.join(d, "users.dvx"), users_dvx)
                # The console goes into a pipe, which no file-size limit applies to.
                p = subprocess.run([BINARY, "q1box"], cwd=d, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   preexec_fn=limited, timeout=RUN_SECONDS)
                check(p.returncode >= 0, f"{what}: ended by signal {-p.returncode}")
                # The seventeenth block is written when byte 17 * 512 + 1 arrives.
                failing_user = (16 * 512 + 512) // LINE_BYTES + 1
                want = banner() + expected.announcement(b"Q1BOX")
                want += b"".join(expected.progress(i, 400) for i in range(1, failing_user + 1))
                want += expected.report(61, b"0424")
                same(want, p.stdout, f"{what}: console")
                problems = diagnostics.check_failure_lines(p.stdout, p.returncode, p.stderr,
                                                           encoding="ascii")
                check(not problems, f"{what}: " + "; ".join(problems))
                check(p.returncode == 61, f"{what}: exit status {p.returncode}, expected 61")
                # Only whole blocks stay, as a DOS disk keeps whole clusters.
                same(everything[:limit // 512 * 512], read(os.path.join(d, "dvxku.imp")),
                     f"{what}: dvxku.imp")
                only_files(d, ["dvxku.imp", "users.dvx"])


@test
def test_import_file_on_a_read_only_bind_mount():
    """An existing dvxku.imp on a read-only bind mount: opened as on a write-protected disk,
    and refused with 70 at its first write, the cut; its old bytes stay. One report, and one
    line on standard error, however often the end meets the refusal again."""
    need_root("a read-only bind mount")
    old = OLD_IMPORT * 100
    # Cut at the close; cut mid-run; the mailbox of 327 users where it was seen twice.
    for records, place in ((3, b"010D"), (40, b"0424"), (327, b"0424")):
        users_dvx, calls = users.numbered(records)
        with scratch("dvxku-faults-") as d:
            write(os.path.join(d, "users.dvx"), users_dvx)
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
            refused = expected.report(70, place)
            if place == b"010D":
                want = plain_run(calls)[0] + refused
            else:
                # The first write, the cut, comes when the 513th byte arrives.
                want = banner() + expected.announcement(b"Q1BOX")
                want += b"".join(expected.progress(i, records)
                                 for i in range(1, 512 // LINE_BYTES + 2))
                # The end of the run closes the file, whose full block is
                # refused once more: the same failure, not a second report.
                want += refused
            same(want, console, f"{records} users: console")
            check(status == 70, f"{records} users: exit status {status}, expected 70")
            same(old, read(imp), f"{records} users: dvxku.imp")
            same(users_dvx, read(os.path.join(d, "users.dvx")), f"{records} users: users.dvx")


# Standard output that is closed or goes away.

def closed_output_run(redirections):
    users_dvx, calls = users.numbered(2000)  # far more console output than one buffer
    _, expected_import = plain_run(calls)
    with scratch("dvxku-faults-") as d:
        write(os.path.join(d, "users.dvx"), users_dvx)
        p = subprocess.run(["sh", "-c", 'exec "$0" "$@" ' + redirections, BINARY, "q1box"],
                           cwd=d, timeout=RUN_SECONDS)
        check(p.returncode == 0, f"exit status {p.returncode}")
        check_left(d, expected_import, users_dvx)


@test
def test_stdout_closed():
    """Standard output closed (>&-): the console is lost, the import file is complete."""
    closed_output_run(">&-")


@test
def test_all_standard_handles_closed():
    """Standard input, output and error all closed: no file is opened in their place."""
    closed_output_run("<&- >&- 2>&-")


@test
def test_standard_error_closed_at_a_failure():
    """Standard error closed (2>&-), and a failure once users.dvx is open (dvxku.imp a
    directory): the failure line is lost with standard error, and never written into
    the file that the first open would have been handed in its place."""
    users_dvx, _ = users.numbered(3)
    for redirections in ("2>&-", "<&- 2>&-", "<&- >&- 2>&-"):
        with scratch("dvxku-faults-") as d:
            write(os.path.join(d, "users.dvx"), users_dvx)
            os.mkdir(os.path.join(d, "dvxku.imp"))
            p = subprocess.run(["sh", "-c", 'exec "$0" "$@" ' + redirections, BINARY, "q1box"],
                               cwd=d, stdout=subprocess.PIPE, timeout=RUN_SECONDS)
            if ">&-" not in redirections:
                same(banner() + expected.announcement(b"Q1BOX") + expected.report(75, b"0402"),
                     p.stdout, f"{redirections}: console")
            check(p.returncode == 75, f"{redirections}: exit status {p.returncode}, expected 75")
            same(users_dvx, read(os.path.join(d, "users.dvx")), f"{redirections}: users.dvx")
            check(os.listdir(os.path.join(d, "dvxku.imp")) == [],
                  f"{redirections}: something was made in the directory dvxku.imp")
            only_files(d, ["dvxku.imp", "users.dvx"])


@test
def test_reader_exits_early():
    """Console into a pipe whose reader quits after 100 bytes: the run goes on to the end."""
    users_dvx, calls = users.numbered(5000)  # about 200 KB of console, more than a pipe holds
    expected_console, expected_import = plain_run(calls)
    with scratch("dvxku-faults-") as d:
        write(os.path.join(d, "users.dvx"), users_dvx)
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
    head = banner() + expected.announcement(b"Q1BOX")
    check(console.startswith(head), f"the console begins {console[:80]!r}")
    lines = console[len(head):].split(b"\r\n")
    check(len(lines) >= 3 and lines[-3] == b"" and lines[-1] == b"",
          f"the console ends {console[-80:]!r}")
    indices = []
    for line in lines[:-3]:
        words = line.split()
        check(len(words) == 4 and words[1].isdigit() and 1 <= int(words[1]) <= count and
              line + b"\r\n" == expected.progress(int(words[1]), count),
              f"not a progress line: {line!r}")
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
        harness.stop(p)
    check_standard_error(bytes(got), status, p.stderr.read())
    return bytes(got), status


def indices_then_report(console, count, number, place):
    """The record numbers of a console's progress lines, which must be 1, 2, ...
    in order, and then the one report."""
    ending = expected.report(number, place)
    check(console.endswith(ending), f"the console ends {console[-120:]!r}, not with {ending!r}")
    head = banner() + expected.announcement(b"Q1BOX")
    check(console.startswith(head), f"the console begins {console[:80]!r}")
    lines = console[len(head):-len(ending)]
    n = lines.count(b"\r\n")
    want = b"".join(expected.progress(i, count) for i in range(1, n + 1))
    same(want, lines, "the progress lines")
    return n


# The users.dvx changed under a run: its numbered users.
CHANGED_RECORDS = 40_000


def changed_under_the_run(change):
    """A run on CHANGED_RECORDS numbered users, held by a slow reader of its console
    (held_run) while change(path of users.dvx, progress lines read) changes the file;
    gives (console, status, dvxku.imp)."""
    with scratch("dvxku-faults-") as d:
        path = os.path.join(d, "users.dvx")
        write(path, users.numbered(CHANGED_RECORDS)[0])
        console, status = held_run(d, lambda lines_read: change(path, lines_read),
                                   first_bytes=50_000)
        return console, status, read(os.path.join(d, "dvxku.imp"))


# The lines a users.dvx of users.numbered() gives for records 1 .. n.
def import_lines(n):
    return b"".join(expected.import_line(users.call_sign(i), b"Q1BOX") for i in range(n))


@test(seconds=60)  # 1,000,000 records
def test_users_cut_to_half_during_run():
    """users.dvx of a million users cut to half while a run reads it: every record
    up to the cut is read, then 62 at the read of the first one the file no longer
    holds, never zeros read as empty records with status 0."""
    records = 1_000_000
    with scratch("dvxku-faults-") as d:
        calls = synthetic_users(d, records)
        path = os.path.join(d, "users.dvx")
        console, status = held_run(d, lambda _: os.truncate(path, records // 2 * RECORD_BYTES))
        check(status == 62, f"exit status {status}, expected 62")
        n = indices_then_report(console, records, 62, b"0406")
        check(n == records // 2, f"{n} records read, expected {records // 2}")
        same(b"".join(expected.import_line(c, b"Q1BOX") for c in calls[:n]),
             read(os.path.join(d, "dvxku.imp")), "dvxku.imp")


@test
def test_users_cut_just_ahead_of_the_run():
    """users.dvx cut a few thousand records ahead of where the run reads, past its read
    buffer: the records before the cut are read, then 62 at the first record past it.
    The cut lies between two records."""
    cut = {}

    def cut_ahead(path, lines_read):
        cut["records"] = lines_read + 3000
        os.truncate(path, cut["records"] * RECORD_BYTES)

    console, status, imported = changed_under_the_run(cut_ahead)
    check(status == 62, f"exit status {status}, expected 62")
    n = indices_then_report(console, CHANGED_RECORDS, 62, b"0406")
    check(n == cut["records"], f"{n} records read, expected {cut['records']}")
    same(import_lines(n), imported, "dvxku.imp")


@test
def test_users_rewritten_with_zeros_during_run():
    """Another program rewrites users.dvx while a run reads it: the file is emptied
    (O_TRUNC) and zeros written to half its old length when the run goes on. The run
    reads the zeros as empty records and ends with 62 where the file ends now,
    never with status 0 and users missing."""
    seen = {}

    def rewrite(path, lines_read):
        seen["lines"] = lines_read
        with open(path, "wb") as f:
            f.write(bytes(CHANGED_RECORDS // 2 * RECORD_BYTES))

    console, status, imported = changed_under_the_run(rewrite)
    check(status == 62, f"exit status {status}, expected 62")
    n = indices_then_report(console, CHANGED_RECORDS, 62, b"0406")
    check(seen["lines"] <= n < CHANGED_RECORDS // 2, f"{n} records read before the report")
    same(import_lines(n), imported, "dvxku.imp")


@test
def test_users_grown_during_run():
    """users.dvx grown under the run: the run reads it to the length it had at the
    start, every record once, then reports that the file changed (62 at 0425)
    instead of ending with status 0."""
    def grow(path, _):
        with open(path, "ab") as f:
            f.write(users.numbered(5000)[0])

    console, status, imported = changed_under_the_run(grow)
    check(status == 62, f"exit status {status}, expected 62")
    n = indices_then_report(console, CHANGED_RECORDS, 62, b"0425")
    check(n == CHANGED_RECORDS, f"{n} records read, expected {CHANGED_RECORDS}")
    same(import_lines(n), imported, "dvxku.imp")


@test
def test_users_rewritten_whole_during_run():
    """Another program writes users.dvx anew while a run reads it, to the same
    length: emptied and written again, or overwritten in place (the new users live
    elsewhere). Whatever mix of old and new records the run reads, it ends with 62
    at the check after the last record, never status 0 with an import of two
    versions (a run that reads where the file is empty for the moment meets a cut
    instead: 62 at 0406)."""
    new = users.numbered(CHANGED_RECORDS, home=b"Q2BOX")[0]

    def emptied_and_written(path, _):
        with open(path, "wb") as f:
            f.write(new)

    def overwritten_in_place(path, _):
        with open(path, "r+b") as f:
            f.write(new)

    for change in (emptied_and_written, overwritten_in_place):
        console, status, imported = changed_under_the_run(change)
        what = change.__name__
        check(status == 62, f"{what}: exit status {status}, expected 62")
        # The reads may meet the writer anywhere: which records were old is not
        # known, only that the run says so.
        check(any(console.endswith(b"\r\n" + expected.report(62, place))
                  for place in (b"0425", b"0406")), f"{what}: the console ends {console[-120:]!r}")
        lines = imported.split(b"\r\n")
        check(lines[-1] == b"" and 0 < len(lines) - 1 <= CHANGED_RECORDS,
              f"{what}: dvxku.imp holds {len(lines) - 1} lines")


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
    """BACKING shown as MOUNTPOINT/NAME, its bytes [start, end) unreadable (EIO); with
    flush_error (an errno name), every close of the file fails with it; with stream, the
    file is BACKING's bytes over and over without end (faulty_fs.py)."""

    def __init__(self, backing, mountpoint, name, start, end, flush_error=None, stream=False):
        need_root("a FUSE mount")
        if not os.path.exists("/dev/fuse"):
            raise Skip("no /dev/fuse")
        self.mountpoint = mountpoint
        os.makedirs(mountpoint, exist_ok=True)
        self.server = subprocess.Popen(
            [fuse_interpreter(), "-m", "tests.e2e.faulty_fs", backing, mountpoint, name,
             str(start), str(end)] + ([f"flush={flush_error}"] if flush_error else []) +
            (["stream"] if stream else []), cwd=ROOT,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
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


def check_read_error_run(console, status, records, bad_record):
    """57 at the read, once the records before the unreadable one are read, but for
    those the kernel failed with it in its read-ahead (128 KiB, 256 records); never a
    hang, never zeros with status 0."""
    check(status == 57, f"exit status {status}, expected 57")
    n = indices_then_report(console, records, 57, b"0406")
    check(bad_record - 1 - 256 <= n < bad_record,
          f"{n} records read before the report, the unreadable one is {bad_record}")


@test
def test_read_error_on_a_file_that_is_read():
    """users.dvx on a FUSE file system that fails reads in one range: 57 at 0406 within
    seconds, after the records before it."""
    records = 20_000
    users_dvx, _ = users.numbered(records)
    bad_record = 12_345  # from 1, as the progress lines count
    with scratch("dvxku-faults-") as d:
        top = os.path.dirname(d)
        write(os.path.join(top, "backing"), users_dvx)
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


@test
def test_disk_full_reported_by_the_close():
    """dvxku.imp on a file system that reports a write-back without room at the close
    (FUSE, NFS, CIFS: ENOSPC from the flush): 61 at the close (010D), as any full disk,
    not a refusal; EDQUOT, a quota met there, alike."""
    users_dvx, calls = users.numbered(40)
    expected_console, _ = plain_run(calls)
    for error in ("ENOSPC", "EDQUOT"):
        with scratch("dvxku-faults-") as d:
            top = os.path.dirname(d)
            write(os.path.join(top, "backing"), OLD_IMPORT * 10)
            write(os.path.join(d, "users.dvx"), users_dvx)
            mount = FaultyMount(os.path.join(top, "backing"), os.path.join(top, "fuse"),
                                "dvxku.imp", 0, 0, flush_error=error)
            try:
                os.symlink(os.path.join(top, "fuse", "dvxku.imp"), os.path.join(d, "dvxku.imp"))
                console, status = run(d, ["q1box"])
            finally:
                mount.close()
            same(expected_console + expected.report(61, b"010D"), console, f"{error}: console")
            check(status == 61, f"{error}: exit status {status}, expected 61")
            same(users_dvx, read(os.path.join(d, "users.dvx")), f"{error}: users.dvx")


@test
def test_read_error_in_a_mapped_window():
    """users.dvx on ext4 on a loop device whose backing file (on FUSE) fails reads in
    one block of users.dvx: the run ends with 57 at 0406 within seconds, never reading
    zeros to status 0."""
    for tool in ("mkfs.ext4", "debugfs", "losetup"):
        if shutil.which(tool) is None:
            raise Skip(f"no {tool} (e2fsprogs, util-linux)")
    records = 20_000
    users_dvx, _ = users.numbered(records)
    with scratch("dvxku-faults-") as d:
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
            write(os.path.join(ext, "users.dvx"), users_dvx)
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

@test
def test_import_file_is_another_mailbox_file():
    """dvxku.imp a hard or a symbolic link to users.dvx or to init.dvx, or the mailbox
    file itself a symbolic link and dvxku.imp another one to the same file: refused with
    70 at its open (0402) before a byte is written, users.dvx and init.dvx left as
    they were, with and without an argument (when init.dvx is not read, its file is
    known by the file its name leads to, not by the link)."""
    users_dvx, _ = users.numbered(40)
    init = b"BOXADDRESS Q1BOX\r\n"
    for target in ("users.dvx", "init.dvx"):
        for kind in ("hard link", "symbolic link", "link beside a link"):
            for args in ([], ["q1box"]):
                what = f"dvxku.imp a {kind} to {target}, {'an argument' if args else 'init.dvx'}"
                with scratch("dvxku-faults-") as d:
                    elsewhere = os.path.join(os.path.dirname(d), "elsewhere")
                    write(os.path.join(d, "users.dvx"), users_dvx)
                    write(os.path.join(d, "init.dvx"), init)
                    if kind == "hard link":
                        os.link(os.path.join(d, target), os.path.join(d, "dvxku.imp"))
                    elif kind == "symbolic link":
                        os.symlink(target, os.path.join(d, "dvxku.imp"))
                    else:
                        os.rename(os.path.join(d, target), elsewhere)
                        os.symlink(elsewhere, os.path.join(d, target))
                        os.symlink(elsewhere, os.path.join(d, "dvxku.imp"))
                    console, status = run(d, args)
                    want = banner() + expected.announcement(b"Q1BOX")
                    same(want + expected.report(70, b"0402"), console,
                         f"{what}: console")
                    check(status == 70, f"{what}: exit status {status}, expected 70")
                    same(users_dvx, read(os.path.join(d, "users.dvx")), f"{what}: users.dvx")
                    same(init, read(os.path.join(d, "init.dvx")), f"{what}: init.dvx")
                    only_files(d, ["dvxku.imp", "init.dvx", "users.dvx"])


@test
def test_dangling_import_link_to_a_mailbox_file():
    """dvxku.imp a dangling symbolic link whose target names a mailbox file here (init.dvx
    gone, or USERS.DVX beside users.dvx): refused with 70 at 0402, nothing created; one
    to any other name is followed and the file made there."""
    users_dvx, calls = users.numbered(3)
    for target, args, status_wanted in (("init.dvx", ["q1box"], 70), ("USERS.DVX", ["q1box"], 70),
                                        ("./Init.Dvx", ["q1box"], 70), ("other.imp", ["q1box"], 0)):
        what = f"dvxku.imp -> {target}"
        with scratch("dvxku-faults-") as d:
            write(os.path.join(d, "users.dvx"), users_dvx)
            os.symlink(target, os.path.join(d, "dvxku.imp"))
            console, status = run(d, args)
            check(status == status_wanted, f"{what}: exit status {status}, expected {status_wanted}")
            if status_wanted == 70:
                same(banner() + expected.announcement(b"Q1BOX") + expected.report(70, b"0402"),
                     console, f"{what}: console")
                only_files(d, ["dvxku.imp", "users.dvx"])
            else:
                same(plain_run(calls)[1], read(os.path.join(d, target)), f"{what}: the file made")
            same(users_dvx, read(os.path.join(d, "users.dvx")), f"{what}: users.dvx")


@test
def test_console_into_a_mailbox_file():
    """Standard output or standard error sent into a mailbox file (`>dvxku.imp`,
    `>>users.dvx`, `2>>init.dvx`): refused with 70 before a byte goes there, every
    mailbox file left as it was; the report goes to the other handle."""
    users_dvx = users.numbered(3)[0]
    init = b"BOXADDRESS Q1BOX\r\n"
    for redirect, name, args, step in ((">", "dvxku.imp", ["q1box"], b"0402"),
                                       (">>", "users.dvx", ["q1box"], b"0401"),
                                       ("2>>", "init.dvx", [], b"0201"),
                                       ("2>>", "init.dvx", ["q1box"], b"0402")):
        what = f"{redirect}{name} {' '.join(args)}"
        with scratch("dvxku-faults-") as d:
            write(os.path.join(d, "users.dvx"), users_dvx)
            write(os.path.join(d, "init.dvx"), init)
            write(os.path.join(d, "dvxku.imp"), OLD_IMPORT)
            before = {n: read(os.path.join(d, n)) for n in ("users.dvx", "init.dvx")}
            before["dvxku.imp"] = b"" if redirect == ">" else OLD_IMPORT
            other = "2>err" if redirect != "2>>" else ">out"
            p = subprocess.run(["sh", "-c", f'"$0" "$@" {redirect}{name} {other}', BINARY] + args,
                               cwd=d, stdin=subprocess.DEVNULL, timeout=RUN_SECONDS)
            check(p.returncode == 70, f"{what}: exit status {p.returncode}, expected 70")
            for n, content in before.items():
                same(content, read(os.path.join(d, n)), f"{what}: {n}")
            said = read(os.path.join(d, "err" if redirect != "2>>" else "out"))
            if redirect == "2>>":
                check(said.endswith(expected.report(70, step)), f"{what}: the console {said!r}")
            else:
                check(said.startswith(b"dvxku: error 70 at step " + step),
                      f"{what}: standard error {said!r}")


# Races with another process.

@test(seconds=60)  # 3,000 runs
def test_users_created_beside_a_renamer():
    """A missing users.dvx created while another process keeps renaming a complete
    users.dvx into place and taking it away again (the mailbox writing its database):
    the run's create never cuts the file that appeared; a run ends normally, or with
    53 at 0401 when the file went away again between its create and its open, or
    with 62 at 0425 when the file it read was taken away under it."""
    runs = 3000
    with scratch("dvxku-faults-") as d:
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
                    same(banner() + expected.announcement(b"Q1BOX") +
                         expected.report(53, b"0401"), console, "a run with 53")
                elif status == 62:
                    check(console.endswith(b"\r\n" + expected.report(62, b"0425")),
                          f"a run with 62: {console[-100:]!r}")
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


@test(seconds=60)  # 250 trials
def test_runs_at_one_instant_without_an_import_file():
    """2 and 10 runs started at one instant in a directory without dvxku.imp: one
    writes it, every other is refused with 70 at 0402 (never 75, whichever way the
    race for the new file went), and the file is the one run's, complete."""
    records = 5000  # the console of a whole run is more than a pipe holds
    users_dvx, calls = users.numbered(records)
    expected_console, expected_import = plain_run(calls)
    refused = banner() + expected.announcement(b"Q1BOX") + expected.report(70, b"0402")
    with scratch("dvxku-faults-") as d:
        write(os.path.join(d, "users.dvx"), users_dvx)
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
                same(users_dvx, read(os.path.join(d, "users.dvx")), f"{what}: users.dvx")


# A line that never ends, and a size limit lowered under the run.

@test
def test_init_file_that_never_ends():
    """init.dvx a link to /dev/zero: NUL bytes without end, which no line limit would
    stop while they are dropped uncounted; the run ends at once with 5 at 0203."""
    if not os.path.exists("/dev/zero"):
        raise Skip("no /dev/zero")
    with scratch("dvxku-faults-") as d:
        os.symlink("/dev/zero", os.path.join(d, "init.dvx"))
        try:
            console, status = run(d, [])
        except subprocess.TimeoutExpired:
            raise Failure(f"still reading after {RUN_SECONDS} s")
        same(banner() + expected.report(5, b"0203"), console, "console")
        check(status == 5, f"exit status {status}, expected 5")
        only_files(d, ["init.dvx"])


@test
def test_init_file_that_is_a_stream():
    """init.dvx a stream of whole lines without end (a FUSE file with direct_io, whose reads
    go on past its length): read to its length, so the run goes on with the address of its
    lines, at once, rather than reading for ever."""
    lines = b"REM a mailbox's settings\r\nBOXADDRESS Q1BOX\r\n"
    with scratch("dvxku-faults-") as d:
        top = os.path.dirname(d)
        write(os.path.join(top, "backing"), lines)
        mount = FaultyMount(os.path.join(top, "backing"), os.path.join(top, "fuse"), "init.dvx",
                            0, 0, stream=True)
        try:
            with open(os.path.join(top, "fuse", "init.dvx"), "rb") as f:
                more = f.read(3 * len(lines))
            if len(more) <= len(lines):
                raise Skip("this FUSE serves no stream: reads stop at the file's length")
            os.symlink(os.path.join(top, "fuse", "init.dvx"), os.path.join(d, "init.dvx"))
            try:
                console, status = run(d, [])
            except subprocess.TimeoutExpired:
                raise Failure(f"still reading init.dvx after {RUN_SECONDS} s")
        finally:
            mount.close()
        same(plain_run([])[0], console, "console")
        check(status == 0, f"exit status {status}")
        same(lines, read(os.path.join(top, "backing")), "init.dvx")


@test
def test_file_size_limit_lowered_while_lines_are_held():
    """A file-size limit lowered under the run (prlimit) after its import lines were
    held back to go out together: 61 at the close (010D), as on a full disk, with the
    whole blocks that fitted in dvxku.imp; never 75, never status 0 with lines lost."""
    records = 3000  # 90,000 bytes of import lines, held; more console than a pipe holds
    limit = 1000
    users_dvx, calls = users.numbered(records)
    expected_console, everything = plain_run(calls)
    with scratch("dvxku-faults-") as d:
        write(os.path.join(d, "users.dvx"), users_dvx)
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
            harness.stop(p)
        check(status >= 0, f"ended by signal {-status}")
        same(expected_console + expected.report(61, b"010D"), console, "console")
        check(status == 61, f"exit status {status}, expected 61")
        same(everything[:limit // 512 * 512], read(os.path.join(d, "dvxku.imp")), "dvxku.imp")


# SIGINT during the run.

@test
def test_sigint_while_console_blocks():
    """SIGINT, many times, while the tool waits for a slow reader of its console."""
    users_dvx, calls = users.numbered(20000)
    expected_console, expected_import = plain_run(calls)
    with scratch("dvxku-faults-") as d:
        write(os.path.join(d, "users.dvx"), users_dvx)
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


@test(seconds=60)  # 400,000 records
def test_sigint_during_long_run():
    """SIGINT every few milliseconds through the first half of a long run: the run ends
    normally.

    The console goes into a pipe that is read in large gulps, a signal after each: the run
    can go no further than the reading lets it, so it lasts however fast the machine is,
    and it goes on between the gulps."""
    records = 400_000
    with scratch("dvxku-faults-") as d:
        calls = synthetic_users(d, records)
        final_size = records * LINE_BYTES
        imp = os.path.join(d, "dvxku.imp")
        p = subprocess.Popen([BINARY, "q1box"], cwd=d, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE)
        try:
            # Never in the last moments of the process, when its own break setting
            # has been given back.
            console, during = terminal.interrupted_while_written(p, imp, final_size)
            status = p.wait(timeout=RUN_SECONDS)
        finally:
            harness.stop(p)
        check(during >= 10, f"only {during} signals came while the import file was growing")
        check(status == 0, f"exit status {status} after {during} signals")
        expected_console, expected_import = plain_run(calls)
        same(expected_console, console, "console")
        same(expected_import, read(imp), "dvxku.imp")


@test(seconds=60)  # 150 runs
def test_sigint_to_the_very_end():
    """SIGINT without pause up to the end of the process, many runs over.

    Once the tool has given back the break setting, just before it ends, a
    SIGINT may end it (its status then shows the signal). By then every
    console byte and the whole import file must be out."""
    users_dvx, calls = users.numbered(3000)
    expected_console, expected_import = plain_run(calls)
    runs = 150
    with scratch("dvxku-faults-") as d:
        write(os.path.join(d, "users.dvx"), users_dvx)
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


@test(seconds=60)  # 400,000 records
def test_sigterm_stops_a_run():
    """SIGTERM, the way to stop a run that Ctrl-C does not stop: the run ends at once with
    the signal's status and no report; dvxku.imp holds the beginning of the run's lines in
    whole blocks of 512 bytes, users.dvx is untouched, and the next run is not kept out."""
    records = 400_000
    with scratch("dvxku-faults-") as d:
        calls = synthetic_users(d, records)
        _, expected_import = plain_run(calls)
        imp = os.path.join(d, "dvxku.imp")
        write(imp, OLD_IMPORT * 1000)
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
                harness.stop(p)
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


@test
def test_special_files_are_refused_at_their_open():
    """A FIFO or a socket as init.dvx, users.dvx or dvxku.imp: error 75 at that open, at once,
    as for a directory there, and nothing changed."""
    users_dvx, _ = users.numbered(3)
    for name, place in ((b"init.dvx", b"0201"), (b"users.dvx", b"0401"), (b"dvxku.imp", b"0402")):
        for kind in ("fifo", "fifo with its other end open", "socket"):
            what = f"{name.decode()} a {kind}"
            with scratch("dvxku-faults-") as d:
                args = [] if name == b"init.dvx" else ["q1box"]
                if name == b"dvxku.imp":
                    write(os.path.join(d, "users.dvx"), users_dvx)
                special = SpecialFile(os.path.join(d, name.decode()), kind)
                try:
                    try:
                        console, status = run(d, args)
                    except subprocess.TimeoutExpired:
                        raise Failure(f"{what}: the tool was still waiting after {RUN_SECONDS} s")
                    want = banner()
                    if args:
                        want += expected.announcement(b"Q1BOX")
                    same(want + expected.report(75, place), console, f"{what}: console")
                    check(status == 75, f"{what}: exit status {status}, expected 75")
                    check(special.still_there(), f"{what}: it is gone")
                finally:
                    special.close()
                if name == b"dvxku.imp":
                    same(users_dvx, read(os.path.join(d, "users.dvx")), f"{what}: users.dvx")
                    only_files(d, ["dvxku.imp", "users.dvx"])
                else:
                    only_files(d, [name.decode()])


@test
def test_symbolic_links_are_followed():
    """init.dvx, users.dvx and dvxku.imp as symbolic links to files elsewhere, and dvxku.imp
    as a link to a file not there yet: the files behind them are read and written, the links
    stay links."""
    users_dvx, calls = users.numbered(3)
    expected_console, expected_import = plain_run(calls)
    for linked in ("init.dvx", "users.dvx", "dvxku.imp", "dvxku.imp to a new file"):
        with scratch("dvxku-faults-") as d:
            elsewhere = os.path.join(os.path.dirname(d), "elsewhere")
            os.mkdir(elsewhere)
            files = {"users.dvx": users_dvx, "init.dvx": b"BOXADDRESS Q1BOX\r\n",
                     "dvxku.imp": OLD_IMPORT * 100}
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


@test
def test_import_file_on_a_device():
    """dvxku.imp a link to /dev/null, or to a terminal, which has no positions: the run
    writes its lines there and ends normally."""
    users_dvx, calls = users.numbered(40)  # more than one block of import lines
    expected_console, expected_import = plain_run(calls)
    with scratch("dvxku-faults-") as d:
        write(os.path.join(d, "users.dvx"), users_dvx)
        os.symlink("/dev/null", os.path.join(d, "dvxku.imp"))
        console, status = run(d, ["q1box"])
        same(expected_console, console, "dvxku.imp on /dev/null: console")
        check(status == 0, f"dvxku.imp on /dev/null: exit status {status}")
        check(os.readlink(os.path.join(d, "dvxku.imp")) == "/dev/null", "the link changed")
        same(users_dvx, read(os.path.join(d, "users.dvx")), "users.dvx")

        master, slave = terminal.open_pty()
        try:
            os.remove(os.path.join(d, "dvxku.imp"))
            os.symlink(os.ttyname(slave), os.path.join(d, "dvxku.imp"))
            console, status = run(d, ["q1box"])
            got = terminal.drain(master, 0.5)
        finally:
            os.close(slave)
            os.close(master)
        same(expected_console, console, "dvxku.imp on a terminal: console")
        check(status == 0, f"dvxku.imp on a terminal: exit status {status}")
        same(expected_import, got, "what the terminal received")


# Two runs in one directory at once.

def synthetic_users(d, records):
    """A users.dvx of `records` synthetic users, every one at home in Q1BOX; their calls."""
    users.write_synthetic(os.path.join(d, "users.dvx"), records, [("Q1BOX", 1.0)])
    return [users.call_sign(i) for i in range(records)]


def second_run_refused(old_import):
    """A second run, started while a long first run writes dvxku.imp, is refused with 70 at
    once and changes nothing; the first run's file comes out complete.

    The first run's console goes into a pipe that is not read until the second run is
    over: the first run is held in the middle of its scan, however fast the machine is."""
    records = 400_000
    with scratch("dvxku-faults-") as d:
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
            first_status = first.wait(timeout=harness.scaled(60))
        finally:
            harness.stop(first)
        check(overlapped, "the second run ended only after the first: it waited for it")
        same(banner() + expected.announcement(b"Q2BX") + expected.report(70, b"0402"),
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


@test(seconds=60)  # 400,000 records
def test_second_run_refused_while_the_first_writes():
    """A second run while the first holds dvxku.imp: 70 at its open, nothing changed."""
    second_run_refused(OLD_IMPORT * 1000)


@test(seconds=60)  # 400,000 records
def test_second_run_refused_while_the_first_writes_a_new_file():
    """The same when the first run created dvxku.imp: the second finds it and does not cut it."""
    second_run_refused(None)


# A mistyped option.

@test
def test_usage_error_also_on_standard_error():
    """An unknown option (a cron line's typing error): its line on the console and the same
    line on standard error (in plain ASCII under the C locale), which cron mails; status 2,
    nothing opened. Only a blank ends the word: a TAB or an ESC in it leaves it no option."""
    for args, word in ((["-x"], b"-x"), (["-x", "q1box"], b"-x"),
                       (["-h\tq1box"], b"-h\tq1box"), (["-V\x1bq"], b"-V\x1bq")):
        what = f"dvxku {' '.join(args)!r}"
        line = b"dvxku: unknown option " + word + b"; dvxku --help shows the usage"
        with scratch("dvxku-faults-") as d:
            p = subprocess.run([BINARY] + args, cwd=d, stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=RUN_SECONDS)
            same(line + b"\r\n", p.stdout, f"{what}: console")
            same(diagnostics.plain_ascii(line.decode("cp437")).encode() + b"\n", p.stderr,
                 f"{what}: standard error")
            check(p.returncode == 2, f"{what}: exit status {p.returncode}, expected 2")
            only_files(d, [])


# The key prompt on a pseudo-terminal.

FAILURE_53 = None  # set by start(), once the author is known
# The key prompt as a terminal under the C locale is shown it: in plain ASCII.
SCREEN_PROMPT = diagnostics.plain_ascii(expected.PROMPT.decode("cp437")).encode("ascii")


def spawn_on_pty(workdir, args, slave, **how):
    """The tool on the terminal (terminal.spawn); a SIGQUIT that ends it leaves no core
    file in the mailbox."""
    return terminal.spawn([BINARY] + args, workdir, slave, no_core=True, **how)


def prompt_run(key=None, signal_number=None, controlling=True):
    """The prompt after a failure, answered by a key or by a signal from outside; with
    controlling=False the terminal is the tool's standard input but no process's
    controlling terminal (`setsid dvxku`).

    The terminal's modes after the run must be those before it, whichever way
    the tool ended: a signal that ends it at the prompt must not leave the
    terminal in raw mode."""
    master, slave = terminal.open_pty()
    modes_before = termios.tcgetattr(slave)
    with scratch("dvxku-faults-") as d:
        # A key typed before the prompt is not the answer: it must be thrown away.
        terminal.type_ahead(master, slave, b"x", RUN_SECONDS)
        p = spawn_on_pty(d, [], slave, controlling=controlling)
        os.close(slave)
        try:
            got = terminal.read_until(master, p, SCREEN_PROMPT, harness.scaled(10))
            same(FAILURE_53 + b"\r\n" + SCREEN_PROMPT, got, "the terminal up to the prompt")
            end = time.monotonic() + RUN_SECONDS
            while not terminal.is_raw(master) and p.poll() is None and time.monotonic() < end:
                time.sleep(0.01)
            check(terminal.is_raw(master), "the terminal was not in raw mode at the prompt")
            time.sleep(0.5)
            check(p.poll() is None, "the tool ended without waiting for a key")
            after = terminal.read_until(master, p, b"\n", 0.2)
            check(after == b"", f"wrote {after!r} before a key was pressed")
            if signal_number is not None:
                p.send_signal(signal_number)
            if key is not None:
                if signal_number is not None:
                    # An ignored signal: the prompt goes on waiting.
                    time.sleep(0.5)
                    check(p.poll() is None, f"signal {signal_number} ended the tool at the prompt")
                    check(terminal.is_raw(master), "the terminal left raw mode before the key")
                os.write(master, key)
            status = p.wait(timeout=RUN_SECONDS)
            rest = terminal.drain(master, 0.5)
            modes_after = termios.tcgetattr(master)
        finally:
            harness.stop(p)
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


@test
def test_prompt_waits_for_a_key():
    """On a terminal a failure shows the prompt, waits for one key, then ends the line."""
    prompt_run(key=b"k")


@test
def test_prompt_takes_ctrl_c_as_a_key():
    """Ctrl-C at the prompt is a key like any other, not a signal that kills the tool."""
    prompt_run(key=b"\x03")


@test
def test_prompt_ignores_sigint_from_outside():
    """SIGINT from outside at the prompt is ignored, as during the run: a key still ends it."""
    prompt_run(key=b"k", signal_number=signal.SIGINT)


@test
def test_prompt_ended_by_a_signal_gives_back_the_terminal():
    """SIGTERM, SIGHUP, SIGQUIT and the others that end a process, sent at the prompt: the
    terminal's modes come back first, then the signal ends the tool as it would have."""
    for signal_number in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGALRM,
                          signal.SIGUSR1, signal.SIGUSR2):
        try:
            prompt_run(signal_number=signal_number)
        except Failure as e:
            raise Failure(f"{signal.Signals(signal_number).name}: {e}")


@test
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


@test
def test_prompt_on_a_terminal_that_is_not_the_controlling_one():
    """`setsid dvxku` on a terminal: standard input is a terminal, but no process's
    controlling terminal. The prompt takes it into raw mode all the same, so it must give
    it back all the same, after the key and on a signal that ends the tool."""
    for key, signal_number in ((b"k", None), (None, signal.SIGTERM), (None, signal.SIGHUP)):
        what = f"key {key!r}" if key else signal.Signals(signal_number).name
        try:
            prompt_run(key=key, signal_number=signal_number, controlling=False)
        except Failure as e:
            raise Failure(f"{what}: {e}")


# A shell's job control in small: the tool in a process group of its own in
# the foreground of the terminal, its parent in the same session, so that a
# stop signal stops it (in an orphaned process group the system would drop
# it). Writes the tool's pid to the file descriptor given, then waits for the
# tool and ends with its exit status (128 + the signal after one). With
# "uncontrolled" the session has no controlling terminal, and the terminal
# is only the tool's standard input and output.
JOB_CONTROL = r"""
import os, signal, sys
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
tell = int(sys.argv[1])
controlling = sys.argv[2] == "controlling"
child = os.fork()
if child == 0:
    os.setpgid(0, 0)
    if controlling:
        os.tcsetpgrp(0, os.getpgrp())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    os.execv(sys.argv[3], sys.argv[3:])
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


def stopped_and_continued(controlling):
    """Ctrl-Z at the prompt, as the shell's job control sends it (SIGTSTP), then `fg`
    (SIGCONT), twice over: while the tool is stopped the terminal has its own modes back;
    once it goes on, the prompt is in raw mode again; at last it takes one key, unechoed,
    and the modes after the run are those before it."""
    master, slave = terminal.open_pty()
    modes_before = termios.tcgetattr(slave)
    with scratch("dvxku-faults-") as d:
        tell_read, tell_write = os.pipe()
        p = subprocess.Popen([sys.executable, "-c", JOB_CONTROL, str(tell_write),
                              "controlling" if controlling else "uncontrolled", BINARY],
                             cwd=d, stdin=slave, stdout=slave, stderr=subprocess.DEVNULL,
                             preexec_fn=terminal.session(no_core=True, controlling=controlling),
                             pass_fds=(tell_write,))
        os.close(tell_write)
        os.close(slave)
        try:
            with os.fdopen(tell_read) as f:
                tool = int(f.readline())
            got = terminal.read_until(master, p, SCREEN_PROMPT, 10)
            same(FAILURE_53 + b"\r\n" + SCREEN_PROMPT, got, "the terminal up to the prompt")

            def wait_for(condition, what):
                end = time.monotonic() + RUN_SECONDS
                while not condition() and time.monotonic() < end:
                    time.sleep(0.01)
                check(condition(), what)

            wait_for(lambda: terminal.is_raw(master),
                     "the terminal was not in raw mode at the prompt")
            # The second stop shows that the first one left the guard in place.
            for round in ("first", "second"):
                os.kill(tool, signal.SIGTSTP)
                wait_for(lambda: process_state(tool) == "T",
                         f"the {round} SIGTSTP did not stop the tool")
                check(termios.tcgetattr(master) == modes_before,
                      f"the terminal's modes while the tool is stopped the {round} time are "
                      "not those before it")
                os.kill(tool, signal.SIGCONT)
                wait_for(lambda: process_state(tool) != "T",
                         f"the {round} SIGCONT did not continue the tool")
                wait_for(lambda: terminal.is_raw(master),
                         f"the prompt is not in raw mode after it went on the {round} time")
            time.sleep(0.3)
            check(p.poll() is None, "the tool ended without waiting for a key")
            os.write(master, b"k")  # one key, no Enter
            status = p.wait(timeout=RUN_SECONDS)
            rest = terminal.drain(master, 0.5)
            modes_after = termios.tcgetattr(master)
        finally:
            harness.stop(p)
            try:
                os.kill(tool, signal.SIGKILL)
            except (OSError, UnboundLocalError):
                pass
            os.close(master)
        same(b"\r\n", rest, "the terminal after the key (no echo of it)")
        check(status == 53, f"exit status {status}, expected 53")
        check(modes_after == modes_before, "the terminal's modes after the run differ")


@test
def test_prompt_stopped_and_continued():
    """Ctrl-Z and `fg` at the prompt, twice, on the controlling terminal and on a
    terminal that is only the tool's standard input (a session without one)."""
    if not os.path.isdir("/proc/self"):
        raise Skip("no /proc to see a process stopped")
    for controlling in (True, False):
        try:
            stopped_and_continued(controlling)
        except Failure as e:
            raise Failure(f"{'controlling' if controlling else 'not the controlling'} "
                          f"terminal: {e}")


def ends_without_waiting(p, master, read_terminal=True):
    """Waits for a run that must not wait for a key; gives (status, what the terminal got)."""
    got = b""
    try:
        status = p.wait(timeout=RUN_SECONDS)
        if read_terminal:
            got = terminal.drain(master, 0.5)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        raise Failure("waited for a key")
    finally:
        os.close(master)
    return status, got


@test
def test_no_prompt_with_output_redirected():
    """Input on a terminal, output to a file: no prompt and no wait."""
    master, slave = terminal.open_pty()
    with scratch("dvxku-faults-") as d, tempfile.TemporaryFile() as out:
        p = spawn_on_pty(d, [], slave, stdout_on_pty=False, stdout_file=out)
        os.close(slave)
        status, _ = ends_without_waiting(p, master, read_terminal=False)
        out.seek(0)
        same(FAILURE_53, out.read(), "console")
        check(status == 53, f"exit status {status}, expected 53")


@test
def test_no_prompt_with_input_redirected():
    """Output on a terminal, input from /dev/null: no prompt and no wait."""
    master, slave = terminal.open_pty()
    with scratch("dvxku-faults-") as d:
        p = spawn_on_pty(d, [], slave, stdin_on_pty=False)
        os.close(slave)
        status, got = ends_without_waiting(p, master)
        same(FAILURE_53, got, "the terminal")
        check(status == 53, f"exit status {status}, expected 53")


@test
def test_no_prompt_after_success():
    """A successful run on a terminal ends without prompt and without waiting."""
    master, slave = terminal.open_pty()
    users_dvx, calls = users.numbered(2)
    expected_console, expected_import = plain_run(calls)
    with scratch("dvxku-faults-") as d:
        write(os.path.join(d, "users.dvx"), users_dvx)
        p = spawn_on_pty(d, ["q1box"], slave)
        os.close(slave)
        status, got = ends_without_waiting(p, master)
        same(expected_console, got, "the terminal")
        check(status == 0, f"exit status {status}")
        same(expected_import, read(os.path.join(d, "dvxku.imp")), "dvxku.imp")


# The screen's own characters: a UTF-8 terminal is shown the umlauts in UTF-8.

def screen_run(locale, stdout_on_pty=True):
    """A run that fails with 5 (a BOXADDRESS line without its value) and shows the key
    prompt, with `locale` ({name: value}, in place of the caller's LC_ALL, LC_CTYPE and
    LANG); gives (what the terminal or the output file got, standard error, status)."""
    master, slave = terminal.open_pty()
    env = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_CTYPE", "LANG")}
    env.update(locale)
    with scratch("dvxku-faults-") as d, tempfile.TemporaryFile() as out, \
            tempfile.TemporaryFile() as err:
        write(os.path.join(d, "init.dvx"), b"BOXADDRESS\r\n")
        p = terminal.spawn([BINARY], d, slave, stdout_on_pty=stdout_on_pty, stdout_file=out,
                           stderr=err, env=env)
        os.close(slave)
        try:
            if stdout_on_pty:
                got = terminal.read_until(master, p, b"cken", 10)
                check(p.poll() is None, f"the tool ended without its prompt: {got!r}")
                # The prompt throws away what was typed before it waits, so the
                # key goes in only once the terminal is in its raw mode.
                end = time.monotonic() + RUN_SECONDS
                while not terminal.is_raw(master) and p.poll() is None and time.monotonic() < end:
                    time.sleep(0.01)
                check(terminal.is_raw(master), "the terminal was not in raw mode at the prompt")
                os.write(master, b"k")
                status = p.wait(timeout=RUN_SECONDS)
                got += terminal.drain(master, 0.5)
            else:
                status = p.wait(timeout=RUN_SECONDS)
                out.seek(0)
                got = out.read()
        finally:
            harness.stop(p)
            os.close(master)
        err.seek(0)
        return got, err.read(), status


@test
def test_utf8_terminal_shows_the_umlauts_in_utf8():
    """On a terminal whose locale is UTF-8 (LANG, LC_CTYPE or LC_ALL, the first set) the
    report and the key prompt come in UTF-8; under LC_ALL=C over a UTF-8 LANG, or no
    locale, in plain ASCII with the umlauts spelled out; output to a file under a UTF-8
    locale keeps the code page 437 bytes; standard error follows the locale."""
    report_437 = expected.report(5, b"0206")
    old_bytes = banner() + report_437 + expected.prompt()
    utf8 = old_bytes.decode("cp437").encode("utf-8")
    check(b"Unzul\xc3\xa4ssiger Funktionsaufruf" in utf8 and
          b"Fortsetzen dr\xc3\xbccken" in utf8, "the expected UTF-8 is not what it should be")
    ascii = diagnostics.plain_ascii(old_bytes.decode("cp437")).encode("ascii")
    check(b"Unzulaessiger Funktionsaufruf" in ascii and b"Fortsetzen druecken" in ascii,
          "the expected ASCII is not what it should be")
    line = diagnostics.failure_line(5, "0206", expected.TEXTS[5].decode("cp437"))
    for locale, on_pty, want, want_error in (
            ({"LANG": "de_DE.UTF-8"}, True, utf8, line.encode() + b"\n"),
            ({"LC_CTYPE": "C.UTF-8", "LANG": "C"}, True, utf8, line.encode() + b"\n"),
            ({"LC_ALL": "C", "LANG": "de_DE.UTF-8"}, True, ascii,
             diagnostics.plain_ascii(line).encode() + b"\n"),
            ({}, True, ascii, diagnostics.plain_ascii(line).encode() + b"\n"),
            ({"LANG": "de_DE.UTF-8"}, False, banner() + report_437, line.encode() + b"\n")):
        what = f"{locale} with the console {'on the terminal' if on_pty else 'to a file'}"
        got, errors, status = screen_run(locale, stdout_on_pty=on_pty)
        same(want, got, f"{what}: the console")
        same(want_error, errors, f"{what}: standard error")
        check(status == 5, f"{what}: exit status {status}, expected 5")


@test
def test_control_bytes_never_reach_a_terminal():
    """An address with an escape sequence, C1 controls (CSI 0x9B, OSC 0x9D) and other control
    bytes: on a terminal of any locale they show as DOS's pictures (UTF-8) or as "?" (any
    other locale, LANG=C too), never steering the terminal; a file gets the bytes as they
    are."""
    address = b"q1\x1b]0;owned\x07\x1b[2J\x9b" b"2J\x9d\x01box"
    controls = b"\x1b\x9b\x9d\x01"
    with scratch("dvxku-faults-") as d:
        # Without users.dvx the run makes it empty and ends at once, with its summary.
        p = subprocess.run([BINARY, address], cwd=d, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=RUN_SECONDS)
        check(p.returncode == 0, f"to a file: exit status {p.returncode}")
        in_a_file = p.stdout
        check(all(bytes([c]) in in_a_file for c in controls),
              f"to a file: the control bytes are not kept: {in_a_file!r}")
        for locale in ({}, {"LANG": "C"}, {"LANG": "de_DE.ISO-8859-1"}, {"LANG": "de_DE.UTF-8"}):
            env = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_CTYPE", "LANG")}
            env.update(locale)
            os.remove(os.path.join(d, "users.dvx"))
            master, slave = terminal.open_pty()
            p = terminal.spawn([BINARY, address], d, slave, env=env)
            os.close(slave)
            try:
                status = p.wait(timeout=RUN_SECONDS)
                got = terminal.drain(master, 0.5)
            finally:
                harness.stop(p)
                os.close(master)
            what = f"on a terminal, {locale or 'no locale'}"
            check(status == 0, f"{what}: exit status {status}")
            if locale.get("LANG", "").endswith("UTF-8"):
                # 0x9B and 0x9D are letters of code page 437; ESC and 0x01 show the
                # arrow and the face a DOS screen draws for them.
                pictures = {"\x1b": "\u2190", "\x01": "\u263a"}
                want = "".join(pictures.get(c, c) for c in in_a_file.decode("cp437"))
                want = want.encode("utf-8")
            else:
                want = bytes(b"?"[0] if c in controls else c for c in in_a_file)
            same(want, got, f"{what}: the terminal")
            check(b"\x1b" not in got and b"\xc2\x9b" not in got and b"\x9b" not in got,
                  f"{what}: a control byte reached the terminal")


def arguments(parser):
    parser.add_argument("--binary", required=True, type=os.path.abspath, help="the tool")
    expected.author_argument(parser)


def start(options):
    global BINARY, AUTHOR, FAILURE_53
    BINARY, AUTHOR = options.binary, options.author
    # The C locale, whatever the caller's: code page 437 bytes on every
    # terminal, plain ASCII on standard error. A test of the screen's own
    # characters names its locale itself.
    os.environ["LC_ALL"] = "C"
    FAILURE_53 = banner() + expected.report(53, b"0201")
    if not os.access(BINARY, os.X_OK):
        raise Skip(f"{BINARY} is not an executable file")


if __name__ == "__main__":
    sys.exit(harness.main(__doc__, arguments, start, seconds=TEST_SECONDS))
