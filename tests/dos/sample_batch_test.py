"""The sample batch file of DVXKU.TXT, run under DOSBox as a DOS sysop runs it.

  python3 -m tests.dos.sample_batch_test DVXKU.COM DVXKU.TXT MAILBOX-DIR

The batch is taken from DVXKU.TXT as printed there (its lines from
"@ECHO OFF" to ":ENDE"), and run from the root of drive C:, which holds the
mailbox in \\DRAVIX with DVXKU.COM beside it: once on the example mailbox,
once with INIT.DVX missing. What its ECHO and TYPE lines show is sent to
\\BRANCH.TXT (DOSBox's shell cannot redirect a batch file as a whole); every
other line runs as printed, its REM line included. Each run must take the
branch its mailbox calls for and leave no file behind but DVXKU.LOG,
DVXKU.IMP and that one (a ">" in a REM line would leave an empty file).
One test per run.
"""
import os
import shutil
import sys
import tempfile

from tests.helpers import expected, harness
from tests.helpers.launchers import dosbox

TIMEOUT = harness.scaled(120)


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
        dosbox.run_dosbox(drive, ["RUN.BAT"], TIMEOUT)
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


def batch_test(init, shown, left):
    """The batch on the example mailbox (or one without INIT.DVX): it shows `shown` and
    leaves the files `left` (and BRANCH.TXT)."""
    def run():
        options = harness.options
        with open(options.text, "rb") as f:
            batch = sample_batch(f.read())
        branch, new, log = run_batch(options.com, batch, options.mailbox, init)
        want = shown.encode("cp437") + b"\r\n"
        problems = []
        if branch != want:
            problems.append(f"the batch showed {branch!r}, expected {want!r}")
        if new != left | {"BRANCH.TXT"}:
            problems.append(f"it left {sorted(new)}, expected {sorted(left | {'BRANCH.TXT'})}")
        if init != log.endswith(expected.summary(9, b"Q1BOX")):
            problems.append(f"DVXKU.LOG holds {log[-80:]!r}")
        harness.fail_if_any(problems)
    return run


harness.add("example_mailbox", batch_test(True, "DVXKU.IMP ist vollst\u00e4ndig.",
                                          {"DRAVIX/DVXKU.LOG", "DRAVIX/DVXKU.IMP"}))
harness.add("mailbox_without_init", batch_test(False, "INIT.DVX fehlt: falsches Verzeichnis?",
                                               {"DRAVIX/DVXKU.LOG"}))


def arguments(parser):
    parser.add_argument("com", help="DVXKU.COM")
    parser.add_argument("text", help="DVXKU.TXT")
    parser.add_argument("mailbox", help="the example mailbox")


def start(options):
    if dosbox.dosbox_program() is None:
        raise harness.Skip("dosbox is not installed")


if __name__ == "__main__":
    sys.exit(harness.main(__doc__, arguments, start))
