"""dvxku.exe on a console: the key prompt and Ctrl-C, under Wine.

  python3 -m tests.win32.console_test DVXKU.EXE [--author ADDRESS] [TEST ...]

Wine makes a Windows console of a pseudo-terminal, so the key prompt can be
answered and Ctrl-C typed as on Windows. Wine's console draws what it is
given (it adds escape sequences and shows code page 437 letters in the
terminal's own way), so what a test reads from the terminal is compared
after the escape sequences are taken out, and only where the text is plain
ASCII; output to a file is compared byte for byte. One line per test, then
"N passed, N failed, N skipped" (tests/helpers/harness.py); exit status 77
when Wine cannot run the tool here, else 1 when a test failed, else 0.
"""
import os
import re
import select
import subprocess
import sys
import tempfile
import time

from tests.helpers import expected, harness, terminal, users
from tests.helpers.files import scratch, write
from tests.helpers.harness import check, only_files, same, test
from tests.helpers.launchers import wine

EXE = None
AUTHOR = None
# The prompt up to its first letter outside ASCII (u umlaut, 0x81).
PROMPT_START = expected.PROMPT[:expected.PROMPT.index(b"\x81")]
FAILURE_53 = None  # set by start(), once the author is known


def plain(terminal_bytes):
    """What a terminal shows of Wine's console output, its escape sequences taken out."""
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", terminal_bytes)


def limit(seconds):
    """A time limit, scaled by DVXKU_TEST_TIME_SCALE."""
    return harness.scaled(seconds)


def under_wine(argv, cwd, settings=None, **how):
    """Starts argv under Wine in the prefix of the tool's width; what Wine says on
    standard error goes to p.errors, where `how` names no other place."""
    errors = tempfile.TemporaryFile()
    how.setdefault("stderr", errors)
    p = wine.popen(argv, wine.prefix_for(EXE), settings, cwd=cwd, **how)
    p.errors = errors
    return p


def spawn(workdir, args, slave, stdin_on_pty=True, stdout_on_pty=True, stdout_file=None):
    """Starts the tool on the console (a pseudo-terminal) under Wine."""
    return under_wine([EXE] + args, workdir,
                      stdin=slave if stdin_on_pty else subprocess.DEVNULL,
                      stdout=slave if stdout_on_pty else stdout_file,
                      preexec_fn=terminal.session(0 if stdin_on_pty else 1))


def wine_said(p):
    """What Wine wrote to standard error (the tool writes nothing there), for a report."""
    p.errors.seek(0)
    said = p.errors.read().decode("latin-1").strip()
    return f" (Wine said: {said[-500:]!r})" if said else ""


def read_until(master, p, wanted, seconds):
    """Reads the terminal until `wanted` shows, the tool ended, or time ran out."""
    return terminal.read_until(master, p, wanted, seconds, shown=plain)


def finish(p, master, seconds=20, screen=None):
    """Waits for the tool to end (reading the terminal into `screen` meanwhile); gives its
    status."""
    seconds = limit(seconds)
    try:
        end = time.monotonic() + seconds
        while p.poll() is None and time.monotonic() < end:
            ready, _, _ = select.select([master], [], [], 0.05)
            if ready:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    continue
                if screen is not None:
                    screen += chunk
        check(p.poll() is not None, f"the tool did not end within {seconds} s")
        return p.returncode
    finally:
        harness.stop(p)
        os.close(master)


def open_pty():
    """The console's terminal: Wine's console adds its own line ends and sequences."""
    return terminal.open_pty(as_written=False)


def prompt_run(key):
    master, slave = open_pty()
    with scratch("dvxku-console-") as d:
        # No key is typed ahead: Wine's console takes in what the terminal
        # holds only while a read waits, after the prompt has thrown away
        # what came before, so it would hand such a key on as the answer.
        p = spawn(d, [], slave)
        os.close(slave)
        got = read_until(master, p, PROMPT_START, limit(30))
        check(PROMPT_START in got, f"no prompt on the terminal: {got!r}")
        check(expected.report(53, b"0201").strip(b"\r\n") in got,
              f"no report before the prompt: {got!r}")
        time.sleep(1.0)
        check(p.poll() is None, "the tool ended without waiting for a key")
        os.write(master, key)
        status = finish(p, master)
        check(status == 53, f"exit status {status}, expected 53{wine_said(p)}")
        only_files(d, [])


@test
def test_prompt_waits_for_a_key():
    """A failure on the console shows the prompt and waits for one key."""
    prompt_run(b"k")


@test
def test_no_prompt_with_output_redirected():
    """Input on the console, output to a file: the bytes exactly, no prompt and no wait."""
    master, slave = open_pty()
    with scratch("dvxku-console-") as d, tempfile.TemporaryFile() as out:
        p = spawn(d, [], slave, stdout_on_pty=False, stdout_file=out)
        os.close(slave)
        status = finish(p, master)
        out.seek(0)
        same(FAILURE_53, out.read(), f"console (exit status {status}{wine_said(p)})")
        check(status == 53, f"exit status {status}, expected 53{wine_said(p)}")


@test
def test_no_prompt_with_input_redirected():
    """Output on the console, input from /dev/null: no prompt and no wait."""
    master, slave = open_pty()
    with scratch("dvxku-console-") as d:
        p = spawn(d, [], slave, stdin_on_pty=False)
        os.close(slave)
        got = bytearray()
        status = finish(p, master, screen=got)
        check(PROMPT_START not in plain(bytes(got)), "a prompt without a console to answer it")
        check(status == 53, f"exit status {status}, expected 53{wine_said(p)}")


def long_run(records):
    """users.dvx of `records` users at home in Q1BOX, and the import file of a run for Q1BOX."""
    data, calls = users.numbered(records)
    return data, expected.every_user(AUTHOR, calls)[1]


@test
def test_ctrl_c_during_a_run_changes_nothing():
    """Ctrl-C typed on the console while the run writes its lines: the run ends normally.

    Between two Ctrl-C at most 1 KiB of the terminal is read: the console cannot take more
    than the terminal lets through, so the run lasts until every Ctrl-C is typed, however
    fast the machine is."""
    records = 20_000
    users_dvx, expected_import = long_run(records)
    master, slave = open_pty()
    with scratch("dvxku-console-") as d:
        write(os.path.join(d, "users.dvx"), users_dvx)
        p = spawn(d, ["q1box"], slave)
        os.close(slave)
        got = read_until(master, p, b"User-Eintrag  100 /", limit(60))
        check(b"User-Eintrag  100 /" in got, f"the run did not get going: {got[-300:]!r}")
        sent = 0
        while p.poll() is None and sent < 20:
            os.write(master, b"\x03")
            sent += 1
            if select.select([master], [], [], 0.05)[0]:
                try:
                    os.read(master, 1024)
                except OSError:
                    pass
        still_running = p.poll() is None
        status = finish(p, master, 120)
        check(still_running, f"the run ended with status {status} before every Ctrl-C was "
                             f"typed{wine_said(p)}")
        check(status == 0, f"exit status {status} after {sent} Ctrl-C{wine_said(p)}")
        with open(os.path.join(d, "dvxku.imp"), "rb") as f:
            check(f.read() == expected_import, "dvxku.imp is not complete")


@test
def test_sigint_during_a_run_changes_nothing():
    """SIGINT to Wine while a run writes its console to a pipe: Wine makes a Ctrl-C of
    it, and the run ends normally.

    The pipe is read in large gulps, a signal after each while dvxku.imp is less than
    half written: the run goes no further than the reading lets it, so it lasts however
    fast the machine is."""
    records = 200_000
    users_dvx, expected_import = long_run(records)
    with scratch("dvxku-console-") as d:
        write(os.path.join(d, "users.dvx"), users_dvx)
        imp = os.path.join(d, "dvxku.imp")
        p = under_wine([EXE, "q1box"], d, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        try:
            _, during = terminal.interrupted_while_written(p, imp, len(expected_import),
                                                           limit(120))
            status = p.wait(timeout=limit(120))
        finally:
            harness.stop(p)
        check(during >= 10, f"only {during} signals came while dvxku.imp was growing")
        check(status == 0, f"exit status {status} after {during} signals{wine_said(p)}")
        with open(imp, "rb") as f:
            check(f.read() == expected_import, "dvxku.imp is not complete")


@test
def test_console_shows_the_umlauts_whatever_its_code_page():
    """A report with umlauts and the key prompt on a console switched to another code
    page (chcp) come out as the same characters: dvxku.exe hands the console wide
    characters, not code page 437 bytes for it to read in its own code page. Wine draws
    them on the terminal in UTF-8 (its locale is C.UTF-8 here)."""
    text = expected.TEXTS[5].decode("cp437")
    report = text + (expected.REPORT_AT + b"0206").decode("cp437")
    prompt = expected.PROMPT.decode("cp437")
    for code_page in (437, 850, 1252, 65001):
        master, slave = open_pty()
        with scratch("dvxku-console-") as d:
            write(os.path.join(d, "init.dvx"), b"BOXADDRESS\r\n")
            command = f"chcp {code_page} >NUL & {wine.windows_path(EXE)}"
            p = under_wine(["cmd", "/c", command], d, {"LC_ALL": "C.UTF-8"}, stdin=slave,
                           stdout=slave, stderr=slave, preexec_fn=terminal.session())
            os.close(slave)
            got = read_until(master, p, prompt.encode(), 30)
            os.write(master, b"k")
            finish(p, master)
            # Wine's console breaks its lines at 80 columns with CR CR LF.
            shown = got.replace(b"\r", b"").replace(b"\n", b"").decode("utf-8", "replace")
            check(report in shown, f"code page {code_page}: no {report!r} in {shown!r}")
            check(prompt in shown, f"code page {code_page}: no {prompt!r} in {shown!r}")
            check(f"dvxku: error 5 at step 0206 ({text})" in shown,
                  f"code page {code_page}: the line on standard error is not in {shown!r}")


def arguments(parser):
    parser.add_argument("exe", type=os.path.abspath, help="dvxku.exe (or dvxku32.exe)")
    expected.author_argument(parser)


def start(options):
    global EXE, AUTHOR, FAILURE_53
    EXE, AUTHOR = options.exe, options.author
    FAILURE_53 = expected.banner(AUTHOR) + expected.report(53, b"0201")
    harness.require(wine.available(EXE))


if __name__ == "__main__":
    sys.exit(harness.main(__doc__, arguments, start))
