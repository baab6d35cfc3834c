"""What the test scripts and make_users.py share about files and their bytes.

The escaped form in which the end-to-end cases write bytes (and make_users.py
its fields), snapshots of a directory, the line that says where two byte
strings part, the author's address the build puts in the banner unless
told otherwise, and the time limits of the tests, scaled for a slow machine
by DVXKU_TEST_TIME_SCALE.

A script uses it as a plain module: one sys.path insert of this folder, then
`import dvxku_files`.
"""
import os
import re

TOOLS = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(TOOLS)


class EscapeError(ValueError):
    """A text that is not in the escaped form."""


_SIMPLE = {"r": b"\r", "n": b"\n", "t": b"\t", "0": b"\0", "s": b" ", "\\": b"\\"}
_HEX_DIGITS = "0123456789abcdefABCDEF"
# \*N{...}: the count in decimal, then everything up to the first closing brace.
_REPEAT = re.compile(r"\*([0-9]+)\{([^}]*)\}")


def unescape(text, author=None):
    """The bytes of a text written in the escaped form.

    A line break is layout only and stands for nothing (a text that comes in
    lines, such as a console, is written as it appears). \\r \\n \\t \\0, \\s
    (a blank) and \\\\ stand for their bytes; \\xNN for the byte of the two hex
    digits NN; \\A for `author`, the address of the banner; \\*N{...} for N
    copies of what the braces hold, itself escaped (the first closing brace
    ends it, so a repeat cannot hold another).
    Every other character stands for its Latin-1 byte. Anything else after a
    backslash, and \\A where no author is given, raises EscapeError.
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
        elif e == "*":
            found = _REPEAT.match(text, i + 1)
            if found is None:
                raise EscapeError(f"a repeat is written \\*N{{...}}, at {text[i:i + 12]!r}")
            out += unescape(found.group(2), author) * int(found.group(1))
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


# The cache line that gives the address its default. The value is taken as
# written, so it must hold no CMake escape and no variable reference.
_AUTHOR_SETTING = re.compile(
    r'^[ \t]*set[ \t]*\([ \t]*DVXKU_AUTHOR_ADDRESS[ \t]+"([^"]*)"\s+CACHE\b',
    re.MULTILINE | re.IGNORECASE)


def author_in(cmake_text):
    """The default of DVXKU_AUTHOR_ADDRESS in the text of a CMakeLists.txt."""
    found = _AUTHOR_SETTING.findall(cmake_text)
    if len(found) != 1:
        raise ValueError('CMakeLists.txt must set the default of DVXKU_AUTHOR_ADDRESS once, '
                         f'as set(DVXKU_AUTHOR_ADDRESS "..." CACHE ...); found {len(found)}')
    value = found[0]
    if "\\" in value or re.search(r"\$[A-Za-z]*\{", value):
        raise ValueError(f"the default of DVXKU_AUTHOR_ADDRESS, {value!r}, is not written "
                         "plainly (an escape or a variable reference)")
    return value


def default_author():
    """The author's address of a build configured without DVXKU_AUTHOR_ADDRESS."""
    # Latin-1 keeps every byte of the file as the compiler sees it.
    with open(os.path.join(ROOT, "CMakeLists.txt"), "rb") as f:
        return author_in(f.read().decode("latin-1"))


TIME_SCALE_VARIABLE = "DVXKU_TEST_TIME_SCALE"


def time_scale():
    """The factor every time limit of the tests is multiplied by: DVXKU_TEST_TIME_SCALE
    (a positive number; default 1), more than 1 for a slow or busy machine."""
    text = os.environ.get(TIME_SCALE_VARIABLE, "").strip() or "1"
    try:
        value = float(text)
    except ValueError:
        value = 0.0
    if not value > 0 or value != value or value == float("inf"):
        raise SystemExit(f"{TIME_SCALE_VARIABLE}={text!r}: not a positive number")
    return value


def scaled(seconds):
    """A time limit of `seconds` on a machine of the usual speed, scaled by DVXKU_TEST_TIME_SCALE."""
    return seconds * time_scale()
