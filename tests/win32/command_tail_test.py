#!/usr/bin/env python3
"""Command lines that Wine alone would quote reach dvxku.exe as the native tool sees them.

Each argument list runs on the native tool and on dvxku.exe under Wine
(through the Wine launcher); console bytes, exit status and files must be
the same. The lists are the ones a Windows command line could change: words
Wine would quote, quotes and backslashes the C runtime would take apart,
bytes above 127 through the ANSI code page, and tails at and past the 127
bytes that DOS keeps.

usage: command_tail_test.py DVXKU.EXE NATIVE-DVXKU MAILBOX-DIR
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e",
                                "launchers"))
import wine  # noqa: E402

TIMEOUT = 60

ARGUMENT_LISTS = [
    [b"q1box "],                   # a trailing blank, which Wine would quote
    [b"q1box", b""],               # the same, as an empty second word
    [b"", b"q1box"],               # an empty first word: a leading blank, dropped
    [b"q1box\t"],                  # a trailing tab
    [b"q1", b"\tbox"],             # a tab inside the tail
    [b'"q1box"'],                  # quotes are bytes of the tail, not grouping
    [b'a"b'],                      # an unpaired quote
    [b'a\\"b\\\\'],                # backslashes before a quote and at the end
    [b"a<b>c|d^&e%1%"],            # what cmd.exe would take for itself
    [b"a\x1ab"],                   # Ctrl-Z
    [b"\x84\x94\x81\xe1\xff"],     # CP437 umlauts, sharp s and 0xFF
    [b"\x81\x8d\x8f\x90\x9d"],     # the bytes that code page 1252 leaves unassigned
    [b"x" * 126],                  # one byte short of the tail area: its CR still fits
    [b"x" * 127],                  # the tail area full, no CR
    [b"x" * 126, b"yz"],           # past the 127 bytes of the tail area
]


def snapshot(directory):
    files = {}
    for name in os.listdir(directory):
        with open(os.path.join(directory, name), "rb") as f:
            files[name] = f.read()
    return files


def fresh_copy(mailbox, work):
    for name in os.listdir(mailbox):
        shutil.copy(os.path.join(mailbox, name), work)


def run_native(native, mailbox, args):
    with tempfile.TemporaryDirectory(prefix="dvxku-native-") as work:
        fresh_copy(mailbox, work)
        p = subprocess.run([native] + args, cwd=work, stdout=subprocess.PIPE,
                           stdin=subprocess.DEVNULL, timeout=TIMEOUT)
        return p.stdout, p.returncode, snapshot(work)


def run_wine(exe, mailbox, args):
    with tempfile.TemporaryDirectory(prefix="dvxku-wine-") as work:
        fresh_copy(mailbox, work)
        console, status = wine.run(exe, work, args, TIMEOUT)
        return console, status, snapshot(work)


def main():
    exe, native, mailbox = (os.path.abspath(p) for p in sys.argv[1:4])
    ok, reason = wine.available(exe)
    if not ok:
        print(f"skipped: {reason}")
        return 77
    failed = False
    for args in ARGUMENT_LISTS:
        want = run_native(native, mailbox, args)
        got = run_wine(exe, mailbox, args)
        same = want == got
        line = next((l for l in got[0].split(b"\r\n") if l.startswith(b"Using")), b"")
        print(("ok   " if same else "FAIL ") + f"{args!r:.50}: {line!r:.60}")
        if not same:
            print(f"     native {want[0]!r} {want[1]}\n     wine   {got[0]!r} {got[1]}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
