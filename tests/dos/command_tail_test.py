#!/usr/bin/env python3
"""Command lines that DOSBox's shell would change reach DVXKU.COM intact.

Each argument list runs on the native tool and on DVXKU.COM under DOSBox
(through the DOSBox launcher); console bytes, exit status and files must be
the same. The lists are the ones a batch file cannot pass on as written.

usage: command_tail_test.py DVXKU.COM NATIVE-DVXKU MAILBOX-DIR
"""

import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import dvxku_files  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "launchers"))
import dosbox  # noqa: E402

TIMEOUT = 60

ARGUMENT_LISTS = [
    [b"q1box "],                   # a trailing blank, which the shell drops
    [b"q1box", b""],               # the same, as an empty second word
    [b"q1box\t"],                  # a trailing tab
    [b"a<b>c|d"],                  # redirection characters
    [b'a"b'],                      # an unpaired quote
    [b"a%1%b"],                    # batch-file parameters
    [b"a\x1ab"],                   # Ctrl-Z, the end of a batch file
    [b"x" * 126, b"yz"],           # past the 127 bytes of the tail area
]


def run_native(native, mailbox, args):
    with tempfile.TemporaryDirectory(prefix="dvxku-native-") as work:
        for name in os.listdir(mailbox):
            shutil.copy(os.path.join(mailbox, name), work)
        p = subprocess.run([native] + args, cwd=work, stdout=subprocess.PIPE,
                           stdin=subprocess.DEVNULL, timeout=TIMEOUT)
        return p.stdout, p.returncode, dvxku_files.snapshot(work, fold_case=True)


def run_dos(com, mailbox, args):
    with tempfile.TemporaryDirectory(prefix="dvxku-dos-") as work:
        for name in os.listdir(mailbox):
            shutil.copy(os.path.join(mailbox, name), work)
        console, status = dosbox.run(com, work, args, TIMEOUT)
        return console, status, dvxku_files.snapshot(work, fold_case=True)


def main():
    com, native, mailbox = (os.path.abspath(p) for p in sys.argv[1:4])
    ok, reason = dosbox.available(com)
    if not ok:
        print(f"skipped: {reason}")
        return 77
    failed = False
    for args in ARGUMENT_LISTS:
        want = run_native(native, mailbox, args)
        got = run_dos(com, mailbox, args)
        same = want == got
        line = next((l for l in got[0].split(b"\r\n") if l.startswith(b"Using")), b"")
        print(("ok   " if same else "FAIL ") + f"{args!r:.50}: {line!r:.60}")
        if not same:
            print(f"     native {want[0]!r} {want[1]}\n     dos    {got[0]!r} {got[1]}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
