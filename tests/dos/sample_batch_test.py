"""DVXKU.ZIP's nightly batch file DVXKU.BAT, run under DOSBox as shipped, as a DOS sysop
runs it.

  python3 -m tests.dos.sample_batch_test DVXKU.ZIP DVXKU.TXT SCRDUMP.COM

The archive must hold DVXKU.COM, DVXKU.TXT (the one built), DVXKU.BAT (code
page 437, CR LF) and the example mailbox in MAILBOX\\, and DVXKU.TXT must
print the batch line for line as DVXKU.BAT holds it. Then the batch is run
as shipped, from the root of drive C:, which holds the example mailbox of
the archive in \\DRAVIX (where the batch looks for it) with DVXKU.COM beside
it: once as it is, once with INIT.DVX missing. The screen is cleared
before CALL DVXKU.BAT and its text written to \\SCREEN.TXT by SCRDUMP.COM
afterwards, since DOSBox's shell lets no redirection catch a batch's output
(it sends a command's output back to the screen after a redirected one).
Each run must show the line of the branch its mailbox calls for and
nothing else, and leave no file behind but DVXKU.LOG, DVXKU.IMP and
SCREEN.TXT (a ">" in a REM line would leave an empty file). One test for
the archive, one per run.
"""
import os
import shutil
import sys
import tempfile
import zipfile

from tests.helpers import expected, harness
from tests.helpers.launchers import dosbox

TIMEOUT = harness.scaled(120)


MEMBERS = ["DVXKU.COM", "DVXKU.TXT", "DVXKU.BAT", "MAILBOX/INIT.DVX", "MAILBOX/USERS.DVX"]


def printed_batch(dos_text):
    """The batch's lines as DVXKU.TXT prints them, indentation taken off."""
    lines = dos_text.decode("cp437").split("\r\n")
    start = lines.index("  @ECHO OFF")
    end = lines.index("  :ENDE", start)
    return [line[2:] for line in lines[start:end + 1]]


def files_under(top):
    found = set()
    for directory, _, names in os.walk(top):
        for name in names:
            found.add(os.path.relpath(os.path.join(directory, name), top).upper())
    return found


def run_batch(archive, init):
    """Runs the archive's DVXKU.BAT on the archive's mailbox in C:\\DRAVIX; gives
    (the screen's rows that are not blank, new files, DVXKU.LOG)."""
    with tempfile.TemporaryDirectory(prefix="dvxku-batch-") as top:
        drive = os.path.join(top, "c")
        box = os.path.join(drive, "DRAVIX")
        os.makedirs(box)
        for name in ("MAILBOX/INIT.DVX", "MAILBOX/USERS.DVX"):
            if init or name != "MAILBOX/INIT.DVX":
                with open(os.path.join(box, name.split("/")[1]), "wb") as f:
                    f.write(archive.read(name))
        with open(os.path.join(box, "DVXKU.COM"), "wb") as f:
            f.write(archive.read("DVXKU.COM"))
        with open(os.path.join(drive, "DVXKU.BAT"), "wb") as f:
            f.write(archive.read("DVXKU.BAT"))
        shutil.copy(harness.options.screen_dump, os.path.join(drive, "SCRDUMP.COM"))
        with open(os.path.join(drive, "RUN.BAT"), "wb") as f:
            f.write(b"@ECHO OFF\r\nCLS\r\nCALL DVXKU.BAT\r\nC:\\SCRDUMP\r\nEXIT\r\n")
        before = files_under(drive)
        dosbox.run_dosbox(drive, ["RUN.BAT"], TIMEOUT)
        new = files_under(drive) - before
        shown = []
        if os.path.exists(os.path.join(drive, "SCREEN.TXT")):
            with open(os.path.join(drive, "SCREEN.TXT"), "rb") as f:
                rows = f.read().split(b"\r\n")
            shown = [row.rstrip(b" \0") for row in rows if row.strip(b" \0")]
        log = b""
        if os.path.exists(os.path.join(box, "DVXKU.LOG")):
            with open(os.path.join(box, "DVXKU.LOG"), "rb") as f:
                log = f.read()
        return shown, new, log


@harness.test
def test_archive():
    """DVXKU.ZIP holds the program, the text, the batch and the example mailbox; the text
    prints the batch as the archive holds it."""
    options = harness.options
    with zipfile.ZipFile(options.zip) as archive, open(options.text, "rb") as f:
        problems = []
        names = archive.namelist()
        if names != MEMBERS:
            harness.fail_if_any([f"DVXKU.ZIP holds {names}, expected {MEMBERS}"])
        dos_text = f.read()
        if archive.read("DVXKU.TXT") != dos_text:
            problems.append("its DVXKU.TXT is not the one built")
        batch = archive.read("DVXKU.BAT")
        if not (batch.endswith(b"\r\n") and batch.count(b"\n") == batch.count(b"\r\n")):
            problems.append("DVXKU.BAT is not CR LF throughout")
        shipped = batch.decode("cp437").split("\r\n")[:-1]
        if printed_batch(dos_text) != shipped:
            problems.append(f"DVXKU.TXT prints the batch as {printed_batch(dos_text)}, "
                            f"DVXKU.BAT holds {shipped}")
        harness.fail_if_any(problems)


def batch_test(init, shown, left):
    """The batch on the example mailbox (or one without INIT.DVX): it shows the line
    `shown` alone and leaves the files `left` (and SCREEN.TXT)."""
    def run():
        if dosbox.dosbox_program() is None:
            raise harness.Skip("dosbox is not installed")
        with zipfile.ZipFile(harness.options.zip) as archive:
            screen, new, log = run_batch(archive, init)
        want = [shown.encode("cp437")]
        problems = []
        if screen != want:
            problems.append(f"the batch showed {screen!r}, expected {want!r}")
        if new != left | {"SCREEN.TXT"}:
            problems.append(f"it left {sorted(new)}, expected {sorted(left | {'SCREEN.TXT'})}")
        if init != log.endswith(expected.summary(9, b"Q1BOX")):
            problems.append(f"DVXKU.LOG holds {log[-80:]!r}")
        harness.fail_if_any(problems)
    return run


harness.add("example_mailbox", batch_test(True, "DVXKU.IMP ist vollst\u00e4ndig.",
                                          {"DRAVIX/DVXKU.LOG", "DRAVIX/DVXKU.IMP"}))
harness.add("mailbox_without_init", batch_test(False, "INIT.DVX fehlt: falsches Verzeichnis?",
                                               {"DRAVIX/DVXKU.LOG"}))


def arguments(parser):
    parser.add_argument("zip", help="DVXKU.ZIP")
    parser.add_argument("text", help="DVXKU.TXT as built")
    parser.add_argument("screen_dump", help="SCRDUMP.COM")


if __name__ == "__main__":
    sys.exit(harness.main(__doc__, arguments))
