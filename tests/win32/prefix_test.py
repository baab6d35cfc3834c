"""The Wine launcher makes its prefix anew when the one it finds cannot run the program.

  python3 -m tests.win32.prefix_test DVXKU.EXE NATIVE-DVXKU MAILBOX-DIR

In a scratch directory of its own (DVXKU_WINEPREFIX pointed there), the
prefix that the launcher uses for DVXKU.EXE is first made for the other
width and marked ready, as Wine without its 64-bit half makes every prefix
(system.reg then says #arch=win32); then it is left of the right width but
broken (its system32 gone). Each time the launcher must find the program
available, run it on a copy of the mailbox with the native tool's console,
exit status and files, and leave a prefix made for the program's width. A
prefix that serves is used as it is. The steps are one test, as each starts
from the prefix the one before left; it is skipped when Wine cannot run the
program here (in the lane's own prefix) or cannot make a prefix of the
other width.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

from tests.e2e import side_by_side
from tests.helpers import harness, launchers
from tests.helpers.harness import Skip, check, test
from tests.helpers.launchers import native, wine

RUN_SECONDS = 60


def made_for(prefix):
    with open(os.path.join(prefix, "system.reg"), "rb") as f:
        found = re.search(rb"^#arch=(\w+)", f.read(4096), re.MULTILINE)
    return found.group(1).decode() if found else None


@test
def test_a_prefix_that_cannot_serve_is_made_anew():
    options = harness.options
    exe = options.binary
    arch = wine.architecture(exe)
    other = "win32" if arch == "win64" else "win64"
    scratch = tempfile.mkdtemp(prefix="dvxku-prefixes-")
    saved = os.environ.get("DVXKU_WINEPREFIX")
    os.environ["DVXKU_WINEPREFIX"] = os.path.join(scratch, "wine-prefix")
    prefix = wine.prefix_for(exe)
    try:
        why_not = wine.make_prefix(prefix, other)
        if why_not:
            raise Skip(f"a {other} prefix cannot be made here to start from: {why_not}")
        check(made_for(prefix) == other,
              f"the prefix made for {other} says #arch={made_for(prefix)}")
        problems = []

        def step(name, expect_new):
            before = wine.ready_mark(prefix)
            ok, why_not = wine.available(exe)
            if not ok:
                problems.append(f"{name}: not available: {why_not}")
                return
            timeout = harness.scaled(RUN_SECONDS)
            want = launchers.run_on_copy(native, options.native, options.mailbox, [], timeout)
            got = launchers.run_on_copy(wine, exe, options.mailbox, [], timeout)
            print(f"  {name}")
            if want != got:
                problems.append(f"{name}: native {want[0][-120:]!r} {want[1]}, "
                                f"wine {got[0][-120:]!r} {got[1]}")
            if made_for(prefix) != arch:
                problems.append(f"{name}: the prefix is made for {made_for(prefix)}, not {arch}")
            if (wine.ready_mark(prefix) != before) != expect_new:
                problems.append(f"{name}: " + ("it was made anew" if not expect_new else
                                               "the same prefix was used"))

        step(f"a prefix made for {other} is made anew for {arch}", True)
        step("a prefix that serves is used as it is", False)
        shutil.rmtree(os.path.join(prefix, "drive_c", "windows", "system32"))
        step("a prefix without its system32 is made anew", True)
        harness.fail_if_any(problems)
    finally:
        subprocess.run(["wineserver", "-k"], env=wine.environment(prefix),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        shutil.rmtree(scratch, ignore_errors=True)
        if saved is None:
            os.environ.pop("DVXKU_WINEPREFIX", None)
        else:
            os.environ["DVXKU_WINEPREFIX"] = saved


if __name__ == "__main__":
    # The program must run in a prefix of its own width here at all (the lane's own).
    sys.exit(side_by_side.main(__doc__, wine))
