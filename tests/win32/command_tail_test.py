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
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "launchers"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import tail_check  # noqa: E402
import wine  # noqa: E402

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


if __name__ == "__main__":
    sys.exit(tail_check.run_tail_table(wine, ARGUMENT_LISTS))
