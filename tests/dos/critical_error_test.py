"""Runs CRITPROB.COM under DOSBox for DOS versions on both sides of 3.10.

  python3 -m tests.dos.critical_error_test CRITPROB.COM

Before 3.10 DOS knows no "fail", and the handler must leave DOS through
its jump point; from 3.10 on it answers "fail" where DOS allows it. The
probe prints "ok"/"FAIL" per check and "done" at its end; its exit status
is the number of failed checks. A sparse file of 3 GiB beside it lets it
check the refusal of positions past 2^31 - 1 as well. One test per DOS
version.
"""
import os
import sys
import tempfile

from tests.helpers import harness
from tests.helpers.launchers import dosbox

TIMEOUT = harness.scaled(60)
# The sparse file of the probe's check of positions past 2^31 - 1.
BIG_NAME = "CRITBIG.DVX"
BIG_SIZE = 3 << 30


def version_test(version, answers_fail):
    def run():
        with tempfile.TemporaryDirectory(prefix="dvxku-critprob-") as work:
            big = os.path.join(work, BIG_NAME)
            with open(big, "wb") as f:
                try:
                    f.truncate(BIG_SIZE)
                except OSError as e:
                    print(f"(no sparse file of 3 GiB here, {e}: the probe leaves that part out)")
            console, status = dosbox.run(harness.options.probe, work, [], TIMEOUT,
                                         dos_version=version)
            os.remove(big)
            leftovers = os.listdir(work)
        text = console.decode("cp437")
        print(text, end="")
        problems = []
        if status != 0 or "FAIL" in text:
            problems.append(f"{status} failed checks")
        if not text.endswith("done\r\n"):
            problems.append("the probe did not come to its end")
        if ("answered fail" in text) != answers_fail:
            problems.append("the handler left by the wrong way for this version")
        if leftovers:
            problems.append(f"files left behind: {leftovers}")
        harness.fail_if_any(problems)
    return run


for version, answers_fail in [((2, 10), False), ((3, 0), False), ((3, 10), True),
                              ((6, 22), True)]:
    harness.add(f"dos_{version[0]}.{version[1]:02d}", version_test(version, answers_fail))


def arguments(parser):
    parser.add_argument("probe", type=os.path.abspath, help="CRITPROB.COM")


if __name__ == "__main__":
    sys.exit(harness.main(__doc__, arguments,
                          lambda options: harness.require(dosbox.available(options.probe))))
