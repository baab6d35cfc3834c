"""DVXKU.COM with less than its 64 KiB segment: the start-up failure.

  python3 -m tests.dos.low_memory_test DVXKU.COM LOWMEM.COM MAILBOX-DIR

LOWMEM.COM starts the tool with a 48 KiB block, enough to load it and too
little to run it. It must then say so and do nothing else: CR LF, the
text, CR LF on the standard output, exit status 1, the mailbox's files
untouched and none made.
"""
import os
import sys

from tests.dos import startup
from tests.helpers import harness
from tests.helpers.harness import test
from tests.helpers.launchers import dosbox

STARTUP_FAILURE = b"386 und 64 KB Speicher erforderlich"


@test
def test_too_little_memory_ends_with_the_startup_failure():
    startup.check_startup_failure(harness.options.com, harness.options.mailbox,
                                  STARTUP_FAILURE, "48 KiB")


def arguments(parser):
    parser.add_argument("com", type=os.path.abspath, help="DVXKU.COM")
    parser.add_argument("loader", type=os.path.abspath, help="LOWMEM.COM")
    parser.add_argument("mailbox", type=os.path.abspath, help="the mailbox a run gets a copy of")


def start(options):
    # The launcher starts whatever loader this names in place of RUNTAIL.COM.
    os.environ["DVXKU_RUNTAIL"] = options.loader
    harness.require(dosbox.available(options.com))


if __name__ == "__main__":
    sys.exit(harness.main(__doc__, arguments, start))
