"""Bytes and files as the tests compare them.

The escaped form in which the end-to-end cases write bytes (and the users.dvx
maker its fields), the line that says where two byte strings part, snapshots
of a directory, a fresh copy of a mailbox and a scratch directory to run in.
"""
import contextlib
import os
import re
import shutil
import tempfile


class EscapeError(ValueError):
    """A text that is not in the escaped form."""


_SIMPLE = {"r": b"\r", "n": b"\n", "t": b"\t", "0": b"\0", "s": b" ", "\\": b"\\"}
_HEX_DIGITS = "0123456789abcdefABCDEF"
# \*N{...}: the count in decimal, then everything up to the first closing brace.
_REPEAT = re.compile(r"\*([0-9]+)\{([^}]*)\}")


def unescape(text, author=None, version=None):
    """The bytes of a text written in the escaped form.

    A line break is layout only and stands for nothing (a text that comes in
    lines, such as a console, is written as it appears). \\r \\n \\t \\0, \\s
    (a blank) and \\\\ stand for their bytes; \\xNN for the byte of the two hex
    digits NN; \\A for `author`, the address of the banner; \\V for `version`,
    what the build's --version says after "dvxku "; \\*N{...} for N
    copies of what the braces hold, itself escaped (the first closing brace
    ends it, so a repeat cannot hold another).
    Every other character stands for its Latin-1 byte. Anything else after a
    backslash, and \\A or \\V where its value is not given, raises EscapeError.
    """
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c in "\r\n":
            i += 1
            continue
        if c != "\\":
            if ord(c) > 0xFF:
                raise EscapeError(f"{c!r} is not a Latin-1 character; write its byte as \\xNN")
            out.append(ord(c))
            i += 1
            continue
        e = text[i + 1:i + 2]
        if e == "":
            raise EscapeError(f"a lone backslash ends {text!r}")
        if e in _SIMPLE:
            out += _SIMPLE[e]
            i += 2
        elif e == "x":
            digits = text[i + 2:i + 4]
            if len(digits) != 2 or any(d not in _HEX_DIGITS for d in digits):
                raise EscapeError(f"\\x needs two hex digits, at {text[i:i + 4]!r}")
            out.append(int(digits, 16))
            i += 4
        elif e == "A":
            if author is None:
                raise EscapeError("\\A stands for the author's address, which is not known here")
            out += author.encode("latin-1")
            i += 2
        elif e == "V":
            if version is None:
                raise EscapeError("\\V stands for the build's version, which is not known here")
            out += version.encode("latin-1")
            i += 2
        elif e == "*":
            found = _REPEAT.match(text, i + 1)
            if found is None:
                raise EscapeError(f"a repeat is written \\*N{{...}}, at {text[i:i + 12]!r}")
            out += unescape(found.group(2), author, version) * int(found.group(1))
            i = found.end()
        else:
            raise EscapeError(f"unknown escape {text[i:i + 2]!r}")
    return bytes(out)


def snapshot(directory, fold_case=False):
    """{name: bytes} of every entry of `directory`, None for a subdirectory.

    fold_case gives every name in lower case, for comparing a directory
    written on a host whose names may come back in any letter case.
    """
    found = {}
    for entry in os.listdir(directory):
        path = os.path.join(directory, entry)
        name = entry.lower() if fold_case else entry
        if os.path.isdir(path) and not os.path.islink(path):
            found[name] = None
        else:
            with open(path, "rb") as f:
                found[name] = f.read()
    return found


def byte_difference(expected, actual):
    """None when the two byte strings are equal, else where they part.

    "differs at byte N (expected X bytes, got Y): expected ..., got ..." with
    both sides shown from 20 bytes before the first difference.
    """
    if expected == actual:
        return None
    n = min(len(expected), len(actual))
    at = next((i for i in range(n) if expected[i] != actual[i]), n)
    lo = max(0, at - 20)
    return (f"differs at byte {at} (expected {len(expected)} bytes, got {len(actual)}): "
            f"expected ...{expected[lo:at + 30]!r}, got ...{actual[lo:at + 30]!r}")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def copy_mailbox(mailbox, directory):
    """Copies every file of the folder `mailbox` into `directory`."""
    for name in os.listdir(mailbox):
        shutil.copy(os.path.join(mailbox, name), directory)


@contextlib.contextmanager
def scratch(prefix="dvxku-"):
    """A fresh, empty directory `mailbox` to run the tool in, inside a temporary
    directory of its own that the caller may use beside it; both removed afterwards."""
    top = tempfile.mkdtemp(prefix=prefix)
    try:
        path = os.path.join(top, "mailbox")
        os.mkdir(path)
        yield path
    finally:
        shutil.rmtree(top, ignore_errors=True)
