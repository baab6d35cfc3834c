"""One module per build that runs the tool once: native, dosbox, wine,
qemu (a Linux build for another processor).

Each has NAME, CASE_INSENSITIVE_NAMES (True where file names on the host
may come back in any letter case, as under DOS), available(binary) -> (bool,
reason) (False: the build cannot run here, and why) and run(binary, workdir,
args, timeout) -> (console bytes, exit status), which runs the tool once in
workdir with those argument words (bytes), standard output redirected to a
file and standard input not a terminal.
"""
import importlib
import tempfile

from tests.helpers import files


def load(name):
    """The launcher module of that name (native, dosbox, wine, qemu)."""
    return importlib.import_module(f"{__name__}.{name}")


def run_on_copy(launcher, binary, mailbox, args, timeout, fold_case=False, **how):
    """Runs the tool through `launcher` on a fresh copy of the folder `mailbox`; gives
    (console, exit status, {name: bytes} of the folder afterwards, names in lower case
    with fold_case). `how` goes to the launcher's run (dosbox: dos_version)."""
    with tempfile.TemporaryDirectory(prefix=f"dvxku-{launcher.NAME}-") as work:
        files.copy_mailbox(mailbox, work)
        console, status = launcher.run(binary, work, args, timeout, **how)
        return console, status, files.snapshot(work, fold_case=fold_case)
