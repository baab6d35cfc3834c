"""Measures DVXKU.COM's longest init.dvx line and BOXADDRESS value under DOSBox.

  python3 -m bench.dos_text_limits [--com build/DVXKU.COM]

DVXKU.COM keeps its text values in what its 64 KiB segment leaves after
code, data and stack, so the longest line of init.dvx it reads, and the
longest BOXADDRESS value that no "." cuts short, are what that room holds;
past them a run ends with error 14. This finds both by bisection, running
DVXKU.COM (without arguments, so that it reads init.dvx) in a mailbox of
one user:

  line      a line of N lower-case letters, then "BOXADDRESS Q1BOX"
  value     "BOXADDRESS " and a value of N letters, no "."

and prints the largest N that still ends with status 0 (the next one ends
with 14). The README and the manual page give these figures, rounded.
"""
import argparse
import os
import sys
import tempfile

from tests.helpers import ROOT, users
from tests.helpers.launchers import dosbox

OUT_OF_STRING_SPACE = 14
TIMEOUT = 60


def line_case(n):
    return b"x" * n + b"\r\nBOXADDRESS Q1BOX\r\n"


def value_case(n):
    return b"BOXADDRESS " + b"Q" * n + b"\r\n"


def status_of(com, init):
    with tempfile.TemporaryDirectory(prefix="dvxku-limits-") as work:
        with open(os.path.join(work, "users.dvx"), "wb") as f:
            f.write(users.record(users.field("Q1ABC"), users.field("Q1BOX")))
        with open(os.path.join(work, "init.dvx"), "wb") as f:
            f.write(init)
        _, status = dosbox.run(com, work, [], TIMEOUT)
    if status not in (0, OUT_OF_STRING_SPACE):
        raise SystemExit(f"DVXKU.COM ended with status {status} on an init.dvx of {len(init)} bytes")
    return status


def longest(com, case, low, high):
    """The largest n in [low, high) for which case(n) runs through."""
    if status_of(com, case(low)) != 0 or status_of(com, case(high)) != OUT_OF_STRING_SPACE:
        raise SystemExit(f"the limit is not between {low} and {high}")
    while high - low > 1:
        middle = (low + high) // 2
        if status_of(com, case(middle)) == 0:
            low = middle
        else:
            high = middle
    return low


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--com", default=os.path.join(ROOT, "build", "DVXKU.COM"))
    options = parser.parse_args()
    com = os.path.abspath(options.com)
    # The launcher starts the tool through RUNTAIL.COM; the build's serves
    # a DVXKU.COM kept anywhere else.
    runtail = os.path.join(ROOT, "build", "realmode", "RUNTAIL.COM")
    if os.path.isfile(runtail):
        os.environ.setdefault("DVXKU_RUNTAIL", runtail)
    ok, reason = dosbox.available(com)
    if not ok:
        print(f"cannot measure: {reason}")
        return 1
    size = os.path.getsize(com)
    line = longest(com, line_case, 1000, 32766)
    value = longest(com, value_case, 1000, 32000)
    print(f"DVXKU.COM of {size} bytes: init.dvx lines of up to {line} bytes, "
          f"BOXADDRESS values of up to {value} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
