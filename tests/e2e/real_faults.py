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
        check(p.stderr == b"", f"wrote to standard error: {p.stderr[:300]!r}")
        out.seek(0)
        return out.read(), p.returncode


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


def mapped_bytes(pid, path):
    """How many bytes of the file at `path` the process has mapped now (0 once it ended)."""
    try:
        with open(f"/proc/{pid}/maps") as f:
            lines = f.readlines()
    except OSError:
        return 0
    total = 0
    for line in lines:
        fields = line.split(None, 5)
        if len(fields) == 6 and fields[5].rstrip("\n") == path:
            start, end = (int(x, 16) for x in fields[0].split("-"))
            total += end - start
    return total


def stopped(pid):
    """Waits until a process that was sent SIGSTOP has stopped; False when it ended instead."""
    while True:
        try:
            with open(f"/proc/{pid}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            return False
        if state in ("T", "t"):
            return True
        if state in ("Z", "X"):
            return False
        time.sleep(0.001)


def users_cut_and_grown_once(users, records):
    """One run of test_users_cut_and_grown_during_run; gives (console, status, standard
    error, dvxku.imp, number of progress lines read before the cut), or None when the run
    went through the cut to its end before the file was written back."""
    with Workdir() as d:
        path = os.path.join(d, "users.dvx")
        write(path, users)
        p = subprocess.Popen([BINARY, "q1box"], cwd=d, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        got = bytearray()

        def drain():
            while select.select([p.stdout], [], [], 0)[0]:
                chunk = p.stdout.read1(65536)
                if not chunk:
                    break
                got.extend(chunk)

        try:
            # The console is read slowly: the tool waits on the full pipe.
            while len(got) < 150_000:
                chunk = p.stdout.read1(16384)
                check(chunk, "the run ended before the file was cut")
                got += chunk
            # What waits in the pipe tells how far the tool is at least: a progress
            # line for each record it read (none is longer than the last).
            waiting = bytearray(4)
            deadline = time.monotonic() + RUN_SECONDS
            while True:
                fcntl.ioctl(p.stdout.fileno(), termios.FIONREAD, waiting)
                ahead = int.from_bytes(waiting, sys.byteorder) // len(progress(records, records))
                if ahead >= 1000:
                    break
                check(p.poll() is None, "the run ended before the file was cut")
                check(time.monotonic() < deadline, "the tool did not fill its console pipe")
                time.sleep(0.001)
            before_cut = got.count(b"User-Eintrag")
            mapped = mapped_bytes(p.pid, path)
            check(mapped > 0, "the tool has no window of users.dvx mapped")
            # Cut behind where the tool is: its next record is gone, in a part of
            # the file that it has mapped (or at the start of its next window).
            cut = (before_cut + ahead - 1) * RECORD_BYTES
            os.truncate(path, cut)
            # Let it go on, into what is no longer there, until its window shows it
            # met the cut (the pages past it are taken out, or the window is given
            # back); then it is stopped there.
            while mapped_bytes(p.pid, path) == mapped and p.poll() is None:
                drain()
                check(time.monotonic() < deadline, "the tool did not go on past the cut")
            p.send_signal(signal.SIGSTOP)
            if not stopped(p.pid):
                p.wait(timeout=RUN_SECONDS)
                return None
            with open(path, "r+b") as f:
                f.seek(cut)
                f.write(users[cut:] + users[:RECORD_BYTES * 1000])
            p.send_signal(signal.SIGCONT)
            got += p.stdout.read()
            status = p.wait(timeout=dvxku_files.scaled(60))
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        return bytes(got), status, p.stderr.read(), read(os.path.join(d, "dvxku.imp")), before_cut


def test_users_cut_and_grown_during_run():
    """users.dvx cut short under the tool while it reads there, then written back
    and grown past its old end while the run goes on: no crash (a mapping of the
    file must not end the process with SIGBUS), the run ends normally, each user it
    reports is the record the file held then, and it reads on to the end once the
    file is back."""
    records = 100_000
    users, calls = numbered_users(records)
    # The tool is stopped as soon as it is seen past the cut; should it have run
    # to its end before the stop came, the run is made again.
    for _ in range(5):
        outcome = users_cut_and_grown_once(users, records)
        if outcome is not None:
            break
    else:
        raise Failure("each of 5 runs went through the cut to its end before it could be stopped")
    console, status, errors, imported, before_cut = outcome
    check(status == 0, f"exit status {status}")
    check(errors == b"", f"wrote to standard error: {errors[:300]!r}")
    indices = progress_indices(console, records)
    check(indices[:before_cut] == list(range(1, before_cut + 1)),
          "a record read before the cut is missing")
    check(len(indices) < records, "no record was missed although the file was cut")
    check(indices[-1] == records, f"the last record read was {indices[-1]}, not the last one")
    same(b"".join(import_line(calls[i - 1], b"Q1BOX") for i in indices), imported, "dvxku.imp")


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
        os.write(master, b"x")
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
