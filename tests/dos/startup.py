"""What the DOS tests of DVXKU.COM's start-up failures share.

DOS that cannot run the tool (a version before 2.10, less than its 64 KiB
segment) gets one line and nothing else: CR LF, the text, CR LF on standard
output, exit status 1, no file made and the mailbox's files untouched.
"""
import os
import tempfile

from tests.helpers import expected, files, harness, launchers
from tests.helpers.harness import same
from tests.helpers.launchers import dosbox

TIMEOUT = harness.scaled(60)


def check_startup_failure(com, mailbox, text, label, **how):
    """The start-up failure of `text` in an empty directory and on a copy of the mailbox;
    `how` goes to the launcher (dos_version)."""
    want = expected.startup_failure(text)
    with tempfile.TemporaryDirectory(prefix="dvxku-dos-") as work:
        console, status = dosbox.run(com, work, [], TIMEOUT, **how)
        same(want, console, f"{label}, an empty directory: the console")
        same(1, status, f"{label}, an empty directory: the exit status")
        same([], os.listdir(work), f"{label}, an empty directory: the files made")
    before = {name.lower(): files.read(os.path.join(mailbox, name)) for name in os.listdir(mailbox)}
    console, status, after = launchers.run_on_copy(dosbox, com, mailbox, [], TIMEOUT,
                                                   fold_case=True, **how)
    same(want, console, f"{label}, a mailbox: the console")
    same(1, status, f"{label}, a mailbox: the exit status")
    same(before, after, f"{label}, a mailbox: its files")
