"""Every skip of the tests, shown, and in CI failed unless it is allowed.

  python3 -m tests.helpers.skips ctest BUILD-DIR [CTEST-ARGUMENT ...]
  python3 -m tests.helpers.skips check JUNIT-FILE ...
  python3 -m tests.helpers.skips skip NAME REASON
  python3 -m tests.helpers.skips list

A test that cannot run here is skipped with its reason. With DVXKU_NO_SKIPS=1
in the environment (tools/run_all_tests.sh --no-skips, which .ci/run uses)
every skip is a failure, except those that tests/allowed_skips.txt lists with
the reason no machine here can meet them.

A skip is any of these, each with a name:
  - a ctest test that ends skipped (exit status 77, or its skip pattern):
    the test's name;
  - a line "SKIP NAME: reason" in the output of a ctest test that ran, one
    test of the many a script runs (tests/helpers/harness.py writes them,
    and the Windows layer's tests): TEST/NAME;
  - a line "SKIP: reason", or GoogleTest's "[  SKIPPED ]", in the output of
    a ctest test that ran: the test's name;
  - a lane of tools/ci_lanes.sh or the fuzzing that cannot run (a tool is
    missing): lane:NAME, through `skip`.

`ctest` runs ctest over a build directory with the arguments given (its
results also written as JUnit XML, with the whole output of every test),
then checks them as `check` does; its exit status is ctest's, or 1 when a
skip is not allowed. `check` shows every skip in ctest's JUnit files and
exits 1 when one is not allowed. `skip` shows one skip of a script and
exits 1 when it is not allowed. `list` prints the allowed skips.
"""
import fnmatch
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

from tests.helpers import ROOT

ALLOWED_FILE = os.path.join(ROOT, "tests", "allowed_skips.txt")
SWITCH = "DVXKU_NO_SKIPS"

CASE_SKIP = re.compile(r"^SKIP ([^\s:]+): ?(.*)$")
TEST_SKIP = re.compile(r"^SKIP: ?(.*)$")
GTEST_SKIP = re.compile(r"^\[  SKIPPED \] ")


def strict():
    """Whether skips fail: DVXKU_NO_SKIPS set to anything but empty or 0."""
    return os.environ.get(SWITCH, "") not in ("", "0")


def allowed_skips(path=ALLOWED_FILE):
    """[(name pattern, reason)] of the allowed skips; every line must give both."""
    entries = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split(None, 1)
            if len(parts) < 2:
                raise SystemExit(f"{path}:{number}: a skip without its reason: {line}")
            entries.append((parts[0], parts[1]))
    return entries


def allowed_reason(name, entries):
    """The reason a skip of that name is allowed, or None."""
    for pattern, reason in entries:
        if fnmatch.fnmatchcase(name, pattern):
            return reason
    return None


def skips_in_output(test, output):
    """[(name, reason)] of the skips a ctest test that ran reports in its output."""
    found = []
    for line in output.splitlines():
        line = line.rstrip("\r")
        case = CASE_SKIP.match(line)
        if case:
            found.append((f"{test}/{case.group(1)}", case.group(2)))
            continue
        whole = TEST_SKIP.match(line)
        if whole:
            found.append((test, whole.group(1)))
        elif GTEST_SKIP.match(line):
            found.append((test, "GoogleTest skipped it"))
    return found


def skips_in_junit(path):
    """[(name, reason)] of every skip in a JUnit file of ctest."""
    found = []
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        name = case.get("name")
        out = case.find("system-out")
        output = (out.text or "") if out is not None else ""
        skipped = case.find("skipped")
        if skipped is not None or case.get("status") in ("notrun", "disabled"):
            said = [reason for _, reason in skips_in_output(name, output)]
            reason = said[0] if said else (skipped.get("message") if skipped is not None
                                           else case.get("status"))
            found.append((name, reason))
        else:
            found.extend(skips_in_output(name, output))
    return found


def judge(skips, entries, where, out=None):
    """Shows each skip (on `out`, default standard output); gives how many are not allowed
    when skips fail."""
    out = out or sys.stdout
    failing = 0
    for name, reason in skips:
        allowed = allowed_reason(name, entries)
        if allowed is not None:
            print(f"{where}: skipped {name}: {reason} (allowed)", file=out)
        elif strict():
            print(f"{where}: FAILED: skipped {name}: {reason} "
                  f"(not in tests/allowed_skips.txt, and {SWITCH} is set)", file=out)
            failing += 1
        else:
            print(f"{where}: skipped {name}: {reason}", file=out)
    return failing


def check(paths):
    entries = allowed_skips()
    failing = 0
    for path in paths:
        skips = skips_in_junit(path)
        failing += judge(skips, entries, path)
    return 1 if failing else 0


def run_ctest(build_dir, arguments):
    junit = os.path.join(os.path.abspath(build_dir), "Testing", "skips-junit.xml")
    if os.path.exists(junit):
        os.remove(junit)
    command = ["ctest", "--test-dir", build_dir, "--no-tests=error", "--output-junit", junit,
               "--test-output-size-passed", "10000000"] + arguments
    sys.stdout.flush()
    status = subprocess.run(command, check=False).returncode
    if not os.path.exists(junit):
        print(f"skips: ctest wrote no {junit}; its skips cannot be checked")
        return status or 1
    print(f"== skips of {build_dir}")
    found = skips_in_junit(junit)
    if not found:
        print(f"{build_dir}: no test skipped")
    checked = 1 if judge(found, allowed_skips(), build_dir) else 0
    return status or checked


def main(argv):
    if len(argv) >= 3 and argv[1] == "ctest":
        return run_ctest(argv[2], argv[3:])
    if len(argv) >= 3 and argv[1] == "check":
        return check(argv[2:])
    if len(argv) == 4 and argv[1] == "skip":
        return 1 if judge([(argv[2], argv[3])], allowed_skips(), "skips") else 0
    if len(argv) == 2 and argv[1] == "list":
        for name, reason in allowed_skips():
            print(f"{name}: {reason}")
        return 0
    print(__doc__.split("\n\n")[1], file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
