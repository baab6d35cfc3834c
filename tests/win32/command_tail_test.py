"""Command lines that Wine alone would quote reach dvxku.exe as the native tool sees them.

  python3 -m tests.win32.command_tail_test DVXKU.EXE NATIVE-DVXKU MAILBOX-DIR

Each argument list runs on the native tool and on dvxku.exe under Wine
(through the Wine launcher); console bytes, exit status and files must be
the same. The lists are the ones a Windows command line could change: words
Wine would quote, quotes and backslashes the C runtime would take apart,
bytes above 127 through the ANSI code page, and tails at and past the 127
bytes that DOS keeps.
"""
import sys

from tests.e2e import side_by_side
from tests.helpers.harness import test
from tests.helpers.launchers import wine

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


@test
def test_tails_as_the_native_tool_sees_them():
    side_by_side.tails_as_native(wine, ARGUMENT_LISTS)


if __name__ == "__main__":
    sys.exit(side_by_side.main(__doc__, wine))
