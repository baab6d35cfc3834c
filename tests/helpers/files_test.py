"""The escaped form and the byte difference (files), the author's address of the banner
(expected) and the time scale of the limits (harness).

  python3 -m tests.helpers.files_test      (or, with the other tests of the package,
                                            python3 -m tests.helpers)
"""
import os
import sys

from tests.helpers import ROOT, expected, files, harness
from tests.helpers.harness import check, raises, same, test

AUTHOR = "Q7ABC @ Q7BOX.#ZZ"

# Escaped text, the bytes it stands for.
ESCAPED = [
    ("", b""),
    ("plain text", b"plain text"),
    ("\\r\\n\\t\\0\\s\\\\", b"\r\n\t\0 \\"),
    ("line one\\r\\n\nline two\\r\\n\n", b"line one\r\nline two\r\n"),
    ("a\r\nb\rc", b"abc"),
    ("\\x00\\x1a\\x84\\xff\\xFF\\x7f", b"\x00\x1a\x84\xff\xff\x7f"),
    ("\\x41\\x4a", b"AJ"),
    ("\\x84x", b"\x84x"),
    ("\\\\x41", b"\\x41"),
    ("\\\\\\\\", b"\\\\"),
    ("von \\A\\r\\n", b"von " + AUTHOR.encode() + b"\r\n"),
    ("\\*3{ab}", b"ababab"),
    ("\\*0{ab}c", b"c"),
    ("\\*12{x}", b"x" * 12),
    ("\\*2{\\x84\\s}", b"\x84 \x84 "),
    ("\\*2{a\nb}", b"abab"),
    ("\\*2{\\A}", AUTHOR.encode() * 2),
    ("\\*2{\\\\}x}", b"\\\\x}"),
    ("\\*2{}", b""),
    ("{}*", b"{}*"),
    ("\xe4\xff", b"\xe4\xff"),
]

# Texts that are not in the escaped form (the author is given).
NOT_ESCAPED = [
    "\\",
    "abc\\",
    "\\q",
    "\\R",
    "\\X41",
    "\\x4",
    "\\x",
    "\\xg0",
    "\\x 1",
    "\\x+1",
    "\\x-1",
    "\\*",
    "\\*3",
    "\\*{a}",
    "\\*3 {a}",
    "\\*3x{a}",
    "\\*-1{a}",
    "\\*3{abc",
    "\\*2{\\*2{a}}",
    "\\*2{\\q}",
    "\u20ac",
]


@test
def test_escaped_texts_and_their_bytes():
    for text, data in ESCAPED:
        same(data, files.unescape(text, AUTHOR), repr(text))


@test
def test_bad_escapes_are_errors():
    for text in NOT_ESCAPED:
        raises(files.EscapeError, files.unescape, text, AUTHOR)


@test
def test_the_author_is_an_error_where_none_is_known():
    for text in ("\\A", "\\*2{\\A}"):
        raises(files.EscapeError, files.unescape, text)


@test
def test_the_version_stands_where_it_is_known():
    same(b"dvxku 1.1.0+g1a2b3c4\r\n",
         files.unescape("dvxku \\V\\r\\n", AUTHOR, "1.1.0+g1a2b3c4"), "a version line")
    same(b"1.1.01.1.0", files.unescape("\\*2{\\V}", None, "1.1.0"), "a repeat of it")
    for text in ("\\V", "\\*2{\\V}"):
        raises(files.EscapeError, files.unescape, text, AUTHOR)



@test
def test_where_two_byte_strings_part():
    long = bytes(range(100))
    changed = long[:50] + b"!" + long[51:]
    table = [
        (b"abc", b"abc", None),
        (b"abc", b"abd",
         "differs at byte 2 (expected 3 bytes, got 3): expected ...b'abc', got ...b'abd'"),
        (b"abc", b"abcde",
         "differs at byte 3 (expected 3 bytes, got 5): expected ...b'abc', got ...b'abcde'"),
        (b"abcde", b"ab",
         "differs at byte 2 (expected 5 bytes, got 2): expected ...b'abcde', got ...b'ab'"),
        (b"", b"x",
         "differs at byte 0 (expected 0 bytes, got 1): expected ...b'', got ...b'x'"),
        (long, changed,
         f"differs at byte 50 (expected 100 bytes, got 100): expected ...{long[30:80]!r}, "
         f"got ...{changed[30:80]!r}"),
    ]
    for want, got, message in table:
        same(message, files.byte_difference(want, got), f"{want[:8]!r} against {got[:8]!r}")


@test
def test_the_default_author_is_read_from_the_cache_line():
    table = [
        ('set(DVXKU_AUTHOR_ADDRESS "Q8XYZ @ Q8BOX.#YY" CACHE STRING\n    "Address")\n',
         "Q8XYZ @ Q8BOX.#YY"),
        ('project(x)\n  set(DVXKU_AUTHOR_ADDRESS "A @ B" CACHE STRING "x")\n', "A @ B"),
        ('SET (DVXKU_AUTHOR_ADDRESS "A" CACHE STRING "x")\n', "A"),
        ('set(DVXKU_AUTHOR_ADDRESS "A"\n    CACHE STRING "x")\n', "A"),
        ('# set(DVXKU_AUTHOR_ADDRESS "old" CACHE STRING "x")\n'
         'set(DVXKU_AUTHOR_ADDRESS "new" CACHE STRING "x")\n', "new"),
        ('set(DVXKU_AUTHOR_ADDRESS "" CACHE STRING "x")\n', ""),
    ]
    for text, address in table:
        same(address, expected.author_in(text), repr(text))


@test
def test_a_default_author_that_cannot_be_taken_as_written_is_an_error():
    table = [
        "",
        'set(DVXKU_AUTHOR_ADDRESS "A")\n',
        'set(DVXKU_AUTHOR_ADDRESS_X "A" CACHE STRING "x")\n',
        'set(DVXKU_AUTHOR_ADDRESS "A" CACHE STRING "x")\n'
        'set(DVXKU_AUTHOR_ADDRESS "B" CACHE STRING "x")\n',
        'set(DVXKU_AUTHOR_ADDRESS "A\\"B" CACHE STRING "x")\n',
        'set(DVXKU_AUTHOR_ADDRESS "${USER} @ X" CACHE STRING "x")\n',
        'set(DVXKU_AUTHOR_ADDRESS "$ENV{USER}" CACHE STRING "x")\n',
    ]
    for text in table:
        raises(ValueError, expected.author_in, text)


@test
def test_the_projects_own_cmake_file_gives_the_default_author():
    address = expected.default_author()
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="latin-1") as f:
        check(f'set(DVXKU_AUTHOR_ADDRESS "{address}" CACHE' in f.read(),
              f"CMakeLists.txt sets no default {address!r}")


def scaled_with(setting, seconds):
    with harness.environment(**{harness.TIME_SCALE_VARIABLE: setting}):
        return harness.scaled(seconds)


@test
def test_limits_are_multiplied_by_the_time_scale():
    for setting, seconds, limit in ((None, 5, 5), ("", 5, 5), ("1", 5, 5), ("3", 5, 15),
                                    ("2.5", 60, 150), (" 4 ", 0.5, 2.0)):
        same(limit, scaled_with(setting, seconds), f"the limit with {setting!r}")


@test
def test_a_time_scale_that_is_no_positive_number_is_an_error():
    for setting in ("0", "-2", "x", "nan", "inf", "1,5"):
        raises(SystemExit, scaled_with, setting, 5)


if __name__ == "__main__":
    sys.exit(harness.main(__doc__))
