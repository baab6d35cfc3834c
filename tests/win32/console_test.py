#!/usr/bin/env python3
"""dvxku.exe on a console: the key prompt and Ctrl-C, under Wine.

  console_test.py DVXKU.EXE [--author ADDRESS] [TEST ...]

Wine makes a Windows console of a pseudo-terminal, so the key prompt can be
answered and Ctrl-C typed as on Windows. Wine's console draws what it is
given (it adds escape sequences and shows code page 437 letters in the
terminal's own way), so what a test reads from the terminal is compared
after the escape sequences are taken out, and only where the text is plain
ASCII; output to a file is compared byte for byte. One line per test, then
"N passed, N failed, N skipped"; exit status 77 when Wine cannot run the
tool here, else 0 exactly when nothing failed.
"""
import argparse
import fcntl
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "launchers"))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import dvxku_files  # noqa: E402
import make_users  # noqa: E402
import wine  # noqa: E402

EXE = None
AUTHOR = None
# The prompt up to its first letter outside ASCII (u umlaut, 0x81).
PROMPT_START = b"Beliebige Taste zum Fortsetzen dr"
FAILURE_53 = None  # set in main, once the author is known


class Skip(Exception):
    pass


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def plain(terminal_bytes):
    """What a terminal shows of Wine's console output, its escape sequences taken out."""
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", terminal_bytes)


class Workdir:
    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="dvxku-console-")

    def __enter__(self):
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)


def only_files(workdir, names):
    found = sorted(os.listdir(workdir))
    check(found == sorted(names), f"the directory holds {found}, expected {sorted(names)}")


def open_pty():
    try:
        master, slave = pty.openpty()
    except OSError as e:
        raise Skip(f"no pseudo-terminal: {e}")
    attrs = termios.tcgetattr(slave)
    attrs[3] &= ~termios.ECHO
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    return master, slave


def limit(seconds):
    """A time limit, scaled by DVXKU_TEST_TIME_SCALE."""
    return dvxku_files.scaled(seconds)


def spawn(workdir, args, slave, stdin_on_pty=True, stdout_on_pty=True, stdout_file=None):
    """Starts the tool under Wine; what Wine says on standard error is kept (p.errors)."""
    def controlling_terminal():
        os.setsid()
        fcntl.ioctl(0 if stdin_on_pty else 1, termios.TIOCSCTTY, 0)

    errors = tempfile.TemporaryFile()
    wine.keep_server(wine.prefix_for(EXE))
    p = subprocess.Popen([wine.wine_program(), EXE] + args, cwd=workdir,
                         env=wine.environment(wine.prefix_for(EXE)),
                         stdin=slave if stdin_on_pty else subprocess.DEVNULL,
                         stdout=slave if stdout_on_pty else stdout_file,
                         stderr=errors, preexec_fn=controlling_terminal)
    p.errors = errors
    return p


def wine_said(p):
    """What Wine wrote to standard error (the tool writes nothing there), for a report."""
    p.errors.seek(0)
    said = p.errors.read().decode("latin-1").strip()
    return f" (Wine said: {said[-500:]!r})" if said else ""


def read_until(master, p, wanted, seconds):
    """Reads the terminal until `wanted` shows, the tool ended, or time ran out."""
    got = bytearray()
    end = time.monotonic() + seconds
    while wanted not in plain(bytes(got)) and time.monotonic() < end:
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
    return plain(bytes(got))


def finish(p, master, seconds=20, terminal=None):
    """Waits for the tool to end (reading the terminal into `terminal` meanwhile); gives its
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
                if terminal is not None:
                    terminal += chunk
        check(p.poll() is not None, f"the tool did not end within {seconds} s")
        return p.returncode
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
        os.close(master)


def prompt_run(key):
    master, slave = open_pty()
    with Workdir() as d:
        # No key is typed ahead: Wine's console takes in what the terminal
        # holds only while a read waits, after the prompt has thrown away
        # what came before, so it would hand such a key on as the answer.
        p = spawn(d, [], slave)
        os.close(slave)
        got = read_until(master, p, PROMPT_START, limit(30))
        check(PROMPT_START in got, f"no prompt on the terminal: {got!r}")
        check(b"Datei nicht gefunden in Modul DVXKU    an Adresse 1000:0201" in got,
              f"no report before the prompt: {got!r}")
        time.sleep(1.0)
        check(p.poll() is None, "the tool ended without waiting for a key")
        os.write(master, key)
        status = finish(p, master)
        check(status == 53, f"exit status {status}, expected 53{wine_said(p)}")
        only_files(d, [])


def test_prompt_waits_for_a_key():
    """A failure on the console shows the prompt and waits for one key."""
    prompt_run(b"k")


def test_no_prompt_with_output_redirected():
    """Input on the console, output to a file: the bytes exactly, no prompt and no wait."""
    master, slave = open_pty()
    with Workdir() as d, tempfile.TemporaryFile() as out:
        p = spawn(d, [], slave, stdout_on_pty=False, stdout_file=out)
        os.close(slave)
        status = finish(p, master)
        out.seek(0)
        console = out.read()
        check(console == FAILURE_53,
              f"console {console!r}, expected {FAILURE_53!r}, exit status {status}{wine_said(p)}")
        check(status == 53, f"exit status {status}, expected 53{wine_said(p)}")


def test_no_prompt_with_input_redirected():
    """Output on the console, input from /dev/null: no prompt and no wait."""
    master, slave = open_pty()
    with Workdir() as d:
        p = spawn(d, [], slave, stdin_on_pty=False)
        os.close(slave)
        got = bytearray()
        status = finish(p, master, terminal=got)
        check(PROMPT_START not in plain(bytes(got)), "a prompt without a console to answer it")
        check(status == 53, f"exit status {status}, expected 53{wine_said(p)}")


def long_run(records):
    """users.dvx of `records` users at home in Q1BOX, and the import file of a run for Q1BOX."""
    calls = [make_users.call_sign(i) for i in range(records)]
    users = make_users.from_list([c.decode() + " Q1BOX" for c in calls])
    return users, b"".join(b"setuser " + c + b" forward Q1BOX\r\n" for c in calls)


def test_ctrl_c_during_a_run_changes_nothing():
    """Ctrl-C typed on the console while the run writes its lines: the run ends normally.

    Between two Ctrl-C at most 1 KiB of the terminal is read: the console cannot take more
    than the terminal lets through, so the run lasts until every Ctrl-C is typed, however
    fast the machine is."""
    records = 20_000
    users, expected_import = long_run(records)
    master, slave = open_pty()
    with Workdir() as d:
        with open(os.path.join(d, "users.dvx"), "wb") as f:
            f.write(users)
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


def test_sigint_during_a_run_changes_nothing():
    """SIGINT to Wine while a run writes its console to a pipe: Wine makes a Ctrl-C of
    it, and the run ends normally.

    The pipe is read in large gulps, a signal after each while dvxku.imp is less than
    half written: the run goes no further than the reading lets it, so it lasts however
    fast the machine is."""
    records = 200_000
    users, expected_import = long_run(records)
    with Workdir() as d, tempfile.TemporaryFile() as errors:
        with open(os.path.join(d, "users.dvx"), "wb") as f:
            f.write(users)
        imp = os.path.join(d, "dvxku.imp")
        wine.keep_server(wine.prefix_for(EXE))
        p = subprocess.Popen([wine.wine_program(), EXE, "q1box"], cwd=d,
                             env=wine.environment(wine.prefix_for(EXE)),
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=errors)
        p.errors = errors
        try:
            during = 0
            end = time.monotonic() + limit(120)
            while time.monotonic() < end:
                chunk = p.stdout.read1(65536)
                if not chunk:
                    break
                size = os.path.getsize(imp) if os.path.exists(imp) else 0
                if 0 < size < len(expected_import) // 2:
                    p.send_signal(signal.SIGINT)
                    during += 1
                    time.sleep(0.002)
            status = p.wait(timeout=limit(120))
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        check(during >= 10, f"only {during} signals came while dvxku.imp was growing")
        check(status == 0, f"exit status {status} after {during} signals{wine_said(p)}")
        with open(imp, "rb") as f:
            check(f.read() == expected_import, "dvxku.imp is not complete")


def test_console_shows_the_umlauts_whatever_its_code_page():
    """A report with umlauts and the key prompt on a console switched to another code
    page (chcp) come out as the same characters: dvxku.exe hands the console wide
    characters, not code page 437 bytes for it to read in its own code page. Wine draws
    them on the terminal in UTF-8 (its locale is C.UTF-8 here)."""
    report = "Unzul\u00e4ssiger Funktionsaufruf in Modul DVXKU    an Adresse 1000:0206"
    prompt = "Beliebige Taste zum Fortsetzen dr\u00fccken"
    for code_page in (437, 850, 1252, 65001):
        master, slave = open_pty()
        with Workdir() as d:
            with open(os.path.join(d, "init.dvx"), "wb") as f:
                f.write(b"BOXADDRESS\r\n")

            def controlling_terminal():
                os.setsid()
                fcntl.ioctl(0, termios.TIOCSCTTY, 0)

            env = dict(wine.environment(wine.prefix_for(EXE)), LC_ALL="C.UTF-8")
            command = f"chcp {code_page} >NUL & {wine.windows_path(EXE)}"
            p = subprocess.Popen([wine.wine_program(), "cmd", "/c", command], cwd=d, env=env,
                                 stdin=slave, stdout=slave, stderr=slave,
                                 preexec_fn=controlling_terminal)
            os.close(slave)
            got = read_until(master, p, prompt.encode(), 30)
            os.write(master, b"k")
            finish(p, master)
            # Wine's console breaks its lines at 80 columns with CR CR LF.
            shown = got.replace(b"\r", b"").replace(b"\n", b"").decode("utf-8", "replace")
            check(report in shown, f"code page {code_page}: no {report!r} in {shown!r}")
            check(prompt in shown, f"code page {code_page}: no {prompt!r} in {shown!r}")
            check("dvxku: error 5 at step 0206 (Unzul\u00e4ssiger Funktionsaufruf)" in shown,
                  f"code page {code_page}: the line on standard error is not in {shown!r}")


TESTS = [v for k, v in sorted(globals().items()) if k.startswith("test_")]


def main():
    global EXE, AUTHOR, FAILURE_53
    parser = argparse.ArgumentParser(description="Runs the console tests under Wine.")
    parser.add_argument("exe")
    parser.add_argument("--author", default="Q9DVX @ Q9BOX.#QQ")
    parser.add_argument("tests", nargs="*", help="test names without the test_ (default: all)")
    options = parser.parse_args()
    EXE = os.path.abspath(options.exe)
    AUTHOR = options.author.encode("latin-1")
    FAILURE_53 = (b"Dravix-Mailbox Kelbor-Updater V1.0 von " + AUTHOR + b"\r\n\r\n"
                  b"\r\nDatei nicht gefunden in Modul DVXKU    an Adresse 1000:0201\r\n")
    ready, why_not = wine.available(EXE)
    if not ready:
        print(f"skipped: {why_not}")
        return 77
    chosen = [t for t in TESTS if not options.tests or t.__name__[5:] in options.tests]
    passed = failed = skipped = 0
    for test in chosen:
        name = test.__name__[5:]
        try:
            test()
            print(f"PASS {name}")
            passed += 1
        except Skip as e:
            print(f"SKIP {name}: {e}")
            skipped += 1
        except Failure as e:
            print(f"FAIL {name}: {e}")
            failed += 1
        sys.stdout.flush()
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
