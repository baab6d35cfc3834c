"""How the skip policy (skips) finds the skips in ctest's results and judges them.

  python3 -m tests.helpers.skips_test   (or, with the other tests of the package,
                                         python3 -m tests.helpers)
"""
import io
import os
import sys
import tempfile

from tests.helpers import harness, skips
from tests.helpers.harness import raises, same, test

JUNIT = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="x" tests="5" failures="1" skipped="1">
  <testcase name="dos_long" classname="dos_long" status="notrun">
    <skipped message="SKIP_RETURN_CODE=77"/>
    <system-out>native: status 75
SKIP: DOSBox shows this file as 512 bytes
</system-out>
  </testcase>
  <testcase name="e2e_dosbox" classname="e2e_dosbox" status="run">
    <system-out>PASS a
SKIP big-line: needs 64 KiB
PASS b
SKIP other: a reason: with a colon
79 passed, 0 failed, 2 skipped
</system-out>
  </testcase>
  <testcase name="plain" classname="plain" status="run">
    <system-out>PASS one
  SKIP indented: not a report line
the word SKIP: inside a line
skipped: not a line of the harness
</system-out>
  </testcase>
  <testcase name="unit.Case" classname="unit.Case" status="run">
    <system-out>[ RUN      ] unit.Case
[  SKIPPED ] unit.Case (0 ms)
</system-out>
  </testcase>
  <testcase name="broken" classname="broken" status="fail">
    <failure message="Failed"/>
    <system-out>FAIL x: differs
</system-out>
  </testcase>
</testsuite>
"""

FOUND = [
    ("dos_long", "DOSBox shows this file as 512 bytes"),
    ("e2e_dosbox/big-line", "needs 64 KiB"),
    ("e2e_dosbox/other", "a reason: with a colon"),
    ("unit.Case", "GoogleTest skipped it"),
]


@test
def test_every_kind_of_skip_is_found_with_its_name_and_reason():
    with tempfile.NamedTemporaryFile("w", suffix=".xml", delete=False) as f:
        f.write(JUNIT)
    try:
        same(FOUND, skips.skips_in_junit(f.name), "the skips found")
    finally:
        os.remove(f.name)


@test
def test_a_skip_fails_only_when_skips_fail_and_it_is_not_allowed():
    entries = [("dos_long", "why"), ("e2e_dosbox/big-*", "why")]
    table = [
        # switch, skips, how many fail
        (None, FOUND, 0),
        ("", FOUND, 0),
        ("0", FOUND, 0),
        ("1", FOUND, 2),
        ("1", FOUND[:2], 0),
        ("1", [("dos_long/inner", "x")], 1),
        ("1", [("e2e_dosbox/big-line", "x"), ("e2e_dosbox/big", "x")], 1),
    ]
    for switch, found, failing in table:
        shown = io.StringIO()
        with harness.environment(**{skips.SWITCH: switch}):
            failing_here = skips.judge(found, entries, "test", shown)
        same(failing, failing_here, f"{skips.SWITCH}={switch!r}, {found}: the skips that fail")
        same(len(found), len(shown.getvalue().splitlines()), "the lines shown")


@test
def test_an_allowed_skip_needs_its_reason():
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write("# comment\n\nname   the reason, in words\nlonely\n")
    try:
        raises(SystemExit, skips.allowed_skips, f.name)
        with open(f.name, "w") as g:
            g.write("# comment\n\nname   the reason, in words\n")
        same([("name", "the reason, in words")], skips.allowed_skips(f.name), "the entries")
    finally:
        os.remove(f.name)


if __name__ == "__main__":
    sys.exit(harness.main(__doc__))
