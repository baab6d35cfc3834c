"""users.dvx: its record layout, and the maker of users.dvx files.

  python3 -m tests.helpers.users users.txt --output users.dvx
  python3 -m tests.helpers.users --synthetic 1000000 --share Q1BOX=0.01 --output users.dvx

The layout is written here once for every Python script: records of RECORD
bytes without a header, the call sign at CALL_OFFSET and the home mailbox
at HOME_OFFSET, each FIELD_WIDTH bytes wide, of which the tool takes the
first TAKEN. The command's help (--help) describes the readable list.
"""
import argparse
import math
import os
import stat
import sys
import tempfile

from tests.helpers import files

RECORD = 512
CALL_OFFSET, HOME_OFFSET, FIELD_WIDTH = 0, 22, 7
# Of a field's bytes the tool takes the first six: a call sign or mailbox
# name of up to six characters.
TAKEN = 6

SUMMARY = "Makes a users.dvx from a readable list of users, or a synthetic one for benchmarks."
# The bytes of a record the tool never reads, between and after its fields.
_BETWEEN = f"{CALL_OFFSET + FIELD_WIDTH} to {HOME_OFFSET - 1}"
_AFTER = f"{HOME_OFFSET + FIELD_WIDTH} to {RECORD - 1}"
HELP = f"""\
A users.dvx is a file of {RECORD}-byte records without a header. Of each record the
tool reads two fields: the user's call sign (offset {CALL_OFFSET}, {FIELD_WIDTH} bytes) and the home
mailbox (offset {HOME_OFFSET}, {FIELD_WIDTH} bytes), both NUL-padded. Everything else is zero here,
or a filler byte where the tool never looks (see %fill).

Readable list, one item per line:

  CALL HOME     a record; the two fields are separated by blanks or tabs.
  CALL          a record without a home mailbox (the field is seven NUL bytes).
  - HOME        "-" alone is an empty field (seven NUL bytes).
  # ...         a comment (only when "#" is the first byte of the line).
  %zeros N      N records of zero bytes.
  %repeat N     the next record line is written N times.
  %fill XX      from here on, the bytes the tool never reads (offsets {_BETWEEN}
                and {_AFTER}) hold the byte XX (hex); "%fill 00" ends it.
  %cut N        the file ends N bytes (0 to {RECORD - 1}) into the last record written:
                a partial last record.

A field is written in the escaped form of the end-to-end cases
(tests/e2e/README.md), for bytes that are hard to type: \\0 NUL, \\xNN any
byte, \\s blank, \\t tab, \\r CR, \\n LF, \\\\ backslash, \\*N{{...}} N copies of
what the braces hold. A field of up to seven bytes is padded with NUL bytes to
seven; seven bytes fill it with no NUL at all.

Synthetic mode writes N records quickly (one million records, 512 MB, in
seconds): unique call signs Q00000, Q00001, ... and home mailboxes shared out
as --share BOX=FRACTION asks (exact counts, spread over the file; an empty
BOX, "--share =0.1", is no home mailbox), the rest with the --rest mailbox.
"""


def field(text):
    """A field's bytes from its escaped form ("-" or None: an empty field), NUL-padded."""
    value = b"" if text in (None, "-") else files.unescape(text)
    if len(value) > FIELD_WIDTH:
        raise ValueError(f"field {text!r} is longer than {FIELD_WIDTH} bytes")
    return padded(value)


def padded(value):
    """A value of up to FIELD_WIDTH bytes as its field holds it."""
    return value.ljust(FIELD_WIDTH, b"\0")


def record(call, home, fill=0):
    """One record of the two fields (FIELD_WIDTH bytes each), `fill` everywhere else."""
    r = bytearray([fill]) * RECORD
    r[CALL_OFFSET:CALL_OFFSET + FIELD_WIDTH] = call
    r[HOME_OFFSET:HOME_OFFSET + FIELD_WIDTH] = home
    return bytes(r)


def call_of(r):
    """The bytes of a record's call sign that the tool takes."""
    return bytes(r[CALL_OFFSET:CALL_OFFSET + TAKEN])


def home_of(r):
    """The bytes of a record's home mailbox that the tool takes."""
    return bytes(r[HOME_OFFSET:HOME_OFFSET + TAKEN])


def from_list(lines):
    """The bytes of users.dvx for a readable list."""
    out = bytearray()
    fill = 0
    repeat = 1
    last_start = None
    for number, raw in enumerate(lines, 1):
        line = raw.rstrip("\r\n")
        words = line.split()
        if not words or line.startswith("#"):
            continue
        try:
            if words[0].startswith("%"):
                directive, argument = words[0], words[1:]
                if directive == "%zeros":
                    last_start = len(out) + (int(argument[0]) - 1) * RECORD
                    out += bytes(RECORD * int(argument[0]))
                elif directive == "%repeat":
                    repeat = int(argument[0])
                elif directive == "%fill":
                    fill = int(argument[0], 16)
                elif directive == "%cut":
                    keep = int(argument[0])
                    if last_start is None or not 0 <= keep < RECORD:
                        raise ValueError(f"%cut needs a record before it and 0 to {RECORD - 1}")
                    del out[last_start + keep:]
                    last_start = None
                else:
                    raise ValueError(f"unknown directive {directive}")
                continue
            if len(words) > 2:
                raise ValueError("more than two fields")
            r = record(field(words[0]), field(words[1] if len(words) > 1 else None), fill)
            for _ in range(repeat):
                last_start = len(out)
                out += r
            repeat = 1
        except (ValueError, IndexError) as e:
            raise SystemExit(f"line {number}: {e}: {line!r}")
    return bytes(out)


def call_sign(i):
    """The call sign of synthetic user i: Q and five digits of base 36 (Q00000, Q00001, ...)."""
    digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    s = ""
    for _ in range(5):
        i, d = divmod(i, 36)
        s = digits[d] + s
    return ("Q" + s).encode("ascii")


def _records_at_home(home):
    """A function that gives the record of a call sign (bytes) at home in `home` (a field):
    the record's bytes around the call's field made once."""
    template = record(bytes(FIELD_WIDTH), home)
    before, after = template[:CALL_OFFSET], template[CALL_OFFSET + FIELD_WIDTH:]
    return lambda call: before + padded(call) + after


def numbered(count, home=b"Q1BOX"):
    """users.dvx bytes of `count` users Q00000, Q00001, ... at home in `home`, and their calls."""
    calls = [call_sign(i) for i in range(count)]
    at_home = _records_at_home(padded(home))
    return b"".join(at_home(c) for c in calls), calls


def synthetic(count, shares, rest, out):
    """Writes `count` records to the binary file `out`: user i is call_sign(i), at home
    in each (box, fraction) of `shares` for that fraction of all, the others in `rest`."""
    boxes = []
    taken = 0
    for box, fraction in shares:
        n = round(count * fraction)
        taken += n
        boxes.append((taken, field(box)))
    if taken > count:
        raise SystemExit("the shares add up to more than every record")
    rest_field = field(rest)
    # Record i takes the share of (i * step) mod count, so that each share is
    # spread over the whole file and its count is exact.
    # A step near count / golden ratio scatters consecutive records widely.
    step = max(1, round(count * 0.6180339887))
    while count > 1 and math.gcd(step, count) != 1:
        step += 1
    makers = {}
    for limit, home in boxes + [(count, rest_field)]:
        makers.setdefault(home, _records_at_home(home))
    chunk = []
    for i in range(count):
        j = i * step % count
        home = rest_field
        for limit, box in boxes:
            if j < limit:
                home = box
                break
        chunk.append(makers[home](call_sign(i)))
        if len(chunk) == 8192:
            out.write(b"".join(chunk))
            chunk = []
    out.write(b"".join(chunk))


def write_synthetic(path, count, shares, rest="Q0REST"):
    """A users.dvx of `count` synthetic records at `path` (see synthetic)."""
    with open(path, "wb") as f:
        synthetic(count, shares, rest, f)


def write_replacing(path, write):
    """Calls write(file) on a new file beside `path`, which takes path's place
    only when write has returned: whatever goes wrong on the way, an existing
    file keeps its bytes and no partial file is left."""
    try:
        existing = os.stat(path)
    except FileNotFoundError:
        existing = None
    if existing is not None and not stat.S_ISREG(existing.st_mode):
        # A device or a pipe (/dev/stdout): nothing to truncate, nothing to rename onto.
        with open(path, "wb") as f:
            write(f)
        return
    target = os.path.realpath(path)  # through a symbolic link, as opening it would
    if existing is not None:
        mode = stat.S_IMODE(existing.st_mode)
    else:
        umask = os.umask(0)
        os.umask(umask)
        mode = 0o666 & ~umask
    fd, temporary = tempfile.mkstemp(dir=os.path.dirname(target),
                                     prefix="." + os.path.basename(target) + ".", suffix=".part")
    try:
        with os.fdopen(fd, "wb") as f:
            write(f)
        os.chmod(temporary, mode)  # mkstemp's 0600 would not be the mode open() gives
        os.replace(temporary, target)
    except BaseException:
        try:
            os.remove(temporary)
        except FileNotFoundError:
            pass
        raise


def main():
    parser = argparse.ArgumentParser(
        prog="python3 -m tests.helpers.users", description=SUMMARY, epilog=HELP,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("list", nargs="?", help="readable list of users ('-' or none: standard input)")
    parser.add_argument("--output", "-o", help="users.dvx to write (default: standard output)")
    parser.add_argument("--synthetic", type=int, metavar="N", help="write N synthetic records")
    parser.add_argument("--share", action="append", default=[], metavar="BOX=FRACTION",
                        help="synthetic users at home in BOX, as a fraction of all (repeatable)")
    parser.add_argument("--rest", default="Q0REST", help="home mailbox of the other synthetic users")
    options = parser.parse_args()

    if options.synthetic is not None:
        shares = []
        for s in options.share:
            box, _, fraction = s.partition("=")
            try:
                shares.append((box, float(fraction)))
            except ValueError:
                parser.error(f"--share {s}: the fraction is not a number")

        def write(out):
            try:
                synthetic(options.synthetic, shares, options.rest, out)
            except ValueError as e:
                raise SystemExit(f"{parser.prog}: {e}")
    else:
        # The whole list is read and turned into bytes before any output is
        # opened, so that an error in it stops the run with nothing written.
        if options.list in (None, "-"):
            text = sys.stdin.buffer.read().decode("latin-1")
        else:
            with open(options.list, "rb") as f:
                text = f.read().decode("latin-1")
        data = from_list(text.splitlines())

        def write(out):
            out.write(data)

    if options.output:
        write_replacing(options.output, write)
    else:
        write(sys.stdout.buffer)
        sys.stdout.buffer.flush()


if __name__ == "__main__":
    main()
