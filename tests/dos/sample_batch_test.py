#!/usr/bin/env python3
"""The sample batch file of DVXKU.TXT, run under DOSBox as a DOS sysop runs it.

  sample_batch_test.py DVXKU.COM DVXKU.TXT MAILBOX-DIR

The batch is taken from DVXKU.TXT as printed there (its lines from
"@ECHO OFF" to ":ENDE"), and run from the root of drive C:, which holds the
mailbox in \\DRAVIX with DVXKU.COM beside it: once on the example mailbox,
once with INIT.DVX missing. What its ECHO and TYPE lines show is sent to
\\BRANCH.TXT (DOSBox's shell cannot redirect a batch file as a whole); every
other line runs as printed, its REM line included. Each run must take the
branch its mailbox calls for and leave no file behind but DVXKU.LOG,
DVXKU.IMP and that one (a ">" in a REM line would leave an empty file).

Exit status 0 when both hold, 1 when one does not, 77 when DOSBox is not
there.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "launchers"))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import dosbox  # noqa: E402
import dvxku_files  # noqa: E402

TIMEOUT = dvxku_files.scaled(120)


def sample_batch(dos_text):
    """The batch's lines as DVXKU.TXT prints them, indentation taken off."""
    lines = dos_text.decode("cp437").split("\r\n")
    start = lines.index("  @ECHO OFF")
    end = lines.index("  :ENDE", start)
    return [line[2:] for line in lines[start:end + 1]]


def with_shown_lines_kept(batch):
    """The batch with what its ECHO and TYPE lines show appended to \\BRANCH.TXT."""
    out = []
    for line in batch:
        word = line.split(" ", 1)[0].upper()
        if word in ("ECHO", "TYPE") and line.upper() != "ECHO OFF":
            line += " >> \\BRANCH.TXT"
        out.append(line)
    return out


def files_under(top):
    found = set()
    for directory, _, names in os.walk(top):
        for name in names:
            found.add(os.path.relpath(os.path.join(directory, name), top).upper())
    return found


def run_batch(com, batch, mailbox, init):
    """Runs the batch on a copy of the mailbox; gives (BRANCH.TXT, new files, DVXKU.LOG)."""
    with tempfile.TemporaryDirectory(prefix="dvxku-batch-") as top:
        drive = os.path.join(top, "c")
        box = os.path.join(drive, "DRAVIX")
        os.makedirs(box)
        for name in os.listdir(mailbox):
            if init or name.lower() != "init.dvx":
                shutil.copy(os.path.join(mailbox, name), os.path.join(box, name.upper()))
        shutil.copy(com, os.path.join(box, "DVXKU.COM"))
        with open(os.path.join(drive, "SAMPLE.BAT"), "wb") as f:
            f.write("\r\n".join(with_shown_lines_kept(batch)).encode("cp437") + b"\r\n")
        with open(os.path.join(drive, "RUN.BAT"), "wb") as f:
            f.write(b"@ECHO OFF\r\nCALL SAMPLE.BAT\r\nEXIT\r\n")
        before = files_under(drive)
        config = os.path.join(top, "dosbox.conf")
        with open(config, "w") as f:
            f.write(dosbox.CONFIG)
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=top)
        p = subprocess.Popen([dosbox.dosbox_program(), "-conf", config, "-c",
                              f'mount c "{drive}"', "-c", "c:", "-c", "RUN.BAT"],
                             env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            p.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
            raise RuntimeError(f"DOSBox did not finish the batch within {TIMEOUT} s")
        new = files_under(drive) - before
        branch = b""
        if os.path.exists(os.path.join(drive, "BRANCH.TXT")):
            with open(os.path.join(drive, "BRANCH.TXT"), "rb") as f:
                branch = f.read()
        log = b""
        if os.path.exists(os.path.join(box, "DVXKU.LOG")):
            with open(os.path.join(box, "DVXKU.LOG"), "rb") as f:
                log = f.read()
        return branch, new, log


def main(argv):
    if len(argv) != 4:
        print("usage: sample_batch_test.py DVXKU.COM DVXKU.TXT MAILBOX-DIR")
        return 2
    com, text, mailbox = argv[1:4]
    if dosbox.dosbox_program() is None:
        print("SKIP: dosbox is not installed")
        return 77
    with open(text, "rb") as f:
        batch = sample_batch(f.read())
    failed = False
    for init, shown, files in (
            (True, "DVXKU.IMP ist vollst\u00e4ndig.", {"DRAVIX/DVXKU.LOG", "DRAVIX/DVXKU.IMP"}),
            (False, "INIT.DVX fehlt: falsches Verzeichnis?", {"DRAVIX/DVXKU.LOG"})):
        what = "the example mailbox" if init else "a mailbox without INIT.DVX"
        branch, new, log = run_batch(com, batch, mailbox, init)
        want = shown.encode("cp437") + b"\r\n"
        problems = []
        if branch != want:
            problems.append(f"the batch showed {branch!r}, expected {want!r}")
        if new != files | {"BRANCH.TXT"}:
            problems.append(f"it left {sorted(new)}, expected {sorted(files | {'BRANCH.TXT'})}")
        if init != log.endswith(b" 9 Users in Q1BOX\r\n"):
            problems.append(f"DVXKU.LOG holds {log[-80:]!r}")
        print(("FAIL " if problems else "ok   ") + what + (": " + "; ".join(problems)
                                                          if problems else ""))
        failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
