"""DVXKU.COM reads users.dvx into memory past its segment, or, with none to take, as before.

  python3 -m tests.dos.far_block_test DVXKU.COM NATIVE-DVXKU READSPY.COM TIGHTMEM.COM

Both loaders run the tool (reading its address from init.dvx) and then say
the largest count any call of function 3Fh asked for. READSPY.COM leaves
DOS's memory as it is: the tool takes a block past its 64 KiB segment and
reads users.dvx 60 KiB a call. TIGHTMEM.COM leaves room for the segment
alone: the tool reads into its own segment, as many bytes a call as its
near buffer holds (1,536), and says nothing of it. Either way its console
(redirected to a file, so gathered where there is a block), exit status
and files are the native tool's, byte for byte, on a users.dvx of several
blocks where every user is at home and each one gets a progress line.
"""
import os
import re
import sys
import tempfile

from tests.helpers import files, harness, launchers, users
from tests.helpers.harness import same, test
from tests.helpers.launchers import dosbox, native

TIMEOUT = harness.scaled(60)
# Two blocks of 60 KiB and a part of one.
RECORDS = 330
INIT = b"MYCALL Q1BOX\r\nBOXADDRESS Q1BOX.#NRW.DEU.EU\r\n"
# The near buffer of the real-mode platform (realmode_read_ahead_bytes).
NEAR_BUFFER = 1536
SPY_LINE = re.compile(rb"READSPY: largest read (\d+)\r\n\Z")


def mailbox(directory):
    users.write_synthetic(os.path.join(directory, "users.dvx"), RECORDS, [("Q1BOX", 1.0)])
    files.write(os.path.join(directory, "init.dvx"), INIT)
    return directory


def run_through(loader, largest_read):
    options = harness.options
    with tempfile.TemporaryDirectory(prefix="dvxku-far-") as scratch:
        box = mailbox(scratch)
        want = launchers.run_on_copy(native, options.native, box, [], TIMEOUT, fold_case=True)
        os.environ["DVXKU_RUNTAIL"] = loader
        console, status, after = launchers.run_on_copy(dosbox, options.com, box, [], TIMEOUT,
                                                       fold_case=True)
    spy = SPY_LINE.search(console)
    harness.check(spy is not None, f"no line of the loader at the end of {console[-80:]!r}")
    same(largest_read, int(spy.group(1)), "the largest count of a call of 3Fh")
    same(want[0], console[:spy.start()], "the native tool's console bytes")
    same(want[1], status, "the native tool's exit status")
    same(want[2], after, "the native tool's files")


@test
def test_with_memory_to_take_users_dvx_is_read_60_kib_a_call():
    run_through(harness.options.readspy, 0xF000)


@test
def test_with_no_memory_past_the_segment_the_run_reads_into_its_segment():
    run_through(harness.options.tightmem, NEAR_BUFFER)


def arguments(parser):
    parser.add_argument("com", type=os.path.abspath, help="DVXKU.COM")
    parser.add_argument("native", type=os.path.abspath, help="the native tool")
    parser.add_argument("readspy", type=os.path.abspath, help="READSPY.COM")
    parser.add_argument("tightmem", type=os.path.abspath, help="TIGHTMEM.COM")


def start(options):
    os.environ["DVXKU_RUNTAIL"] = options.readspy
    harness.require(dosbox.available(options.com))


if __name__ == "__main__":
    sys.exit(harness.main(__doc__, arguments, start))
