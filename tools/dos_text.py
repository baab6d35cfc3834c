#!/usr/bin/env python3
"""Turns a UTF-8 text with LF line ends into a DOS text file.

    tools/dos_text.py SOURCE OUTPUT

The output is code page 437 with CR LF after every line, for DOS's TYPE,
EDIT and viewers. A character code page 437 cannot hold, a control
character (a tab has no fixed width on DOS, a CR would come out doubled) or
a line wider than 80 columns stops the conversion: the line is named, and
no output is left behind, so a build cannot ship a text DOS shows wrongly.
"""

import os
import sys
import tempfile

MAX_COLUMNS = 80


def fail(source, number, message):
    sys.exit(f"{source}:{number}: {message}")


def convert(source, text):
    """Gives the code page 437 bytes of text, or ends with the first fault."""
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()  # the LF that ends the last line
    out = bytearray()
    for number, line in enumerate(lines, start=1):
        for column, ch in enumerate(line, start=1):
            if ord(ch) < 0x20 or ord(ch) == 0x7F:
                fail(source, number, f"control character {ord(ch):#04x} in column {column}")
            try:
                ch.encode("cp437")
            except UnicodeEncodeError:
                fail(source, number,
                     f"{ch!r} (U+{ord(ch):04X}) in column {column} is not in code page 437")
        if len(line) > MAX_COLUMNS:
            fail(source, number, f"{len(line)} columns, more than {MAX_COLUMNS}")
        out += line.encode("cp437") + b"\r\n"
    return bytes(out)


def main(argv):
    if len(argv) != 3:
        sys.exit("usage: dos_text.py SOURCE OUTPUT")
    source, output = argv[1], argv[2]
    with open(source, "rb") as f:
        raw = f.read()
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        fail(source, raw[:e.start].count(b"\n") + 1, "not UTF-8")
    data = convert(source, text)
    # Written beside the output and renamed, so that a reader never sees half
    # a file.
    directory = os.path.dirname(os.path.abspath(output))
    fd, temporary = tempfile.mkstemp(dir=directory, prefix=".dos_text-")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(temporary, 0o644)
        os.replace(temporary, output)
    except BaseException:
        os.unlink(temporary)
        raise


if __name__ == "__main__":
    main(sys.argv)
