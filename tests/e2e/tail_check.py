"""Argument lists run on the native tool and on another build, compared.

The DOS and Wine lanes each hold a table of command lines that their
platform's shell or C runtime could change; run_tail_table runs every list
on the native tool and through the build's launcher, each in a fresh copy
of a mailbox, and compares console bytes, exit status and files.
"""
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import dvxku_files  # noqa: E402

TIMEOUT = dvxku_files.scaled(60)


def _fresh_copy(mailbox, work):
    for name in os.listdir(mailbox):
        shutil.copy(os.path.join(mailbox, name), work)


def _run_native(native, mailbox, args, fold_case):
    with tempfile.TemporaryDirectory(prefix="dvxku-native-") as work:
        _fresh_copy(mailbox, work)
        p = subprocess.run([native] + args, cwd=work, stdout=subprocess.PIPE,
                           stdin=subprocess.DEVNULL, timeout=TIMEOUT)
        return p.stdout, p.returncode, dvxku_files.snapshot(work, fold_case=fold_case)


def _run_other(launcher, binary, mailbox, args, fold_case):
    with tempfile.TemporaryDirectory(prefix=f"dvxku-{launcher.NAME}-") as work:
        _fresh_copy(mailbox, work)
        console, status = launcher.run(binary, work, args, TIMEOUT)
        return console, status, dvxku_files.snapshot(work, fold_case=fold_case)


def run_tail_table(launcher, argument_lists, fold_case=False):
    """usage: SCRIPT BINARY NATIVE-DVXKU MAILBOX-DIR; gives the exit status.

    0 when every list gives the same on both, 1 when one differs, 77 (ctest's
    skip) when the launcher cannot run the build here.
    """
    binary, native, mailbox = (os.path.abspath(p) for p in sys.argv[1:4])
    ok, reason = launcher.available(binary)
    if not ok:
        print(f"skipped: {reason}")
        return 77
    failed = False
    for args in argument_lists:
        want = _run_native(native, mailbox, args, fold_case)
        got = _run_other(launcher, binary, mailbox, args, fold_case)
        same = want == got
        line = next((l for l in got[0].split(b"\r\n") if l.startswith(b"Using")), b"")
        print(("ok   " if same else "FAIL ") + f"{args!r:.50}: {line!r:.60}")
        if not same:
            print(f"     native {want[0]!r} {want[1]}\n"
                  f"     {launcher.NAME:6} {got[0]!r} {got[1]}")
            failed = True
    return 1 if failed else 0
