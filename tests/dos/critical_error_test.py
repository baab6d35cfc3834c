#!/usr/bin/env python3
"""Runs CRITPROB.COM under DOSBox for DOS versions on both sides of 3.10.

Before 3.10 DOS knows no "fail", and the handler must leave DOS through
its jump point; from 3.10 on it answers "fail" where DOS allows it. The
probe prints "ok"/"FAIL" per check and "done" at its end; its exit status
is the number of failed checks. A sparse file of 3 GiB beside it lets it
check the refusal of positions past 2^31 - 1 as well.

usage: critical_error_test.py CRITPROB.COM
"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e",
                                "launchers"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import dosbox  # noqa: E402
import dvxku_files  # noqa: E402

TIMEOUT = dvxku_files.scaled(60)
# The sparse file of the probe's check of positions past 2^31 - 1.
BIG_NAME = "CRITBIG.DVX"
BIG_SIZE = 3 << 30


def main():
    probe = os.path.abspath(sys.argv[1])
    ok, reason = dosbox.available(probe)
    if not ok:
        print(f"skipped: {reason}")
        return 77
    failed = False
    for version, answers_fail in [((2, 10), False), ((3, 0), False), ((3, 10), True),
                                  ((6, 22), True)]:
        with tempfile.TemporaryDirectory(prefix="dvxku-critprob-") as work:
            big = os.path.join(work, BIG_NAME)
            with open(big, "wb") as f:
                try:
                    f.truncate(BIG_SIZE)
                except OSError as e:
                    print(f"(no sparse file of 3 GiB here, {e}: the probe leaves that part out)")
            console, status = dosbox.run(probe, work, [], TIMEOUT, dos_version=version)
            os.remove(big)
            leftovers = os.listdir(work)
        text = console.decode("cp437")
        print(f"--- DOS {version[0]}.{version[1]:02d}")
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
        for p in problems:
            print(f"FAIL DOS {version[0]}.{version[1]:02d}: {p}")
        failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
