"""How tools/skips.py finds the skips in ctest's results and judges them.

  python3 -m unittest skips_test    (in tests/e2e)
"""
import io
import os
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import skips  # noqa: E402

JUNIT = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="x" tests="5" failures="1" skipped="1">
  <testcase name="dos_long" classname="dos_long" status="notrun">
    <skipped message="SKIP_RETURN_CODE=77"/>
    <system-out>native: status 75
skipped: DOSBox shows this file as 512 bytes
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


class Skips(unittest.TestCase):
    def setUp(self):
        self.saved = os.environ.get(skips.SWITCH)

    def tearDown(self):
        if self.saved is None:
            os.environ.pop(skips.SWITCH, None)
        else:
            os.environ[skips.SWITCH] = self.saved

    def test_every_kind_of_skip_is_found_with_its_name_and_reason(self):
        with tempfile.NamedTemporaryFile("w", suffix=".xml", delete=False) as f:
            f.write(JUNIT)
        try:
            self.assertEqual(skips.skips_in_junit(f.name), FOUND)
        finally:
            os.remove(f.name)

    def test_a_skip_fails_only_when_skips_fail_and_it_is_not_allowed(self):
        entries = [("dos_long", "why"), ("e2e_dosbox/big-*", "why")]
        table = [
            # switch, skips, how many fail
            ("", FOUND, 0),
            ("0", FOUND, 0),
            ("1", FOUND, 2),
            ("1", FOUND[:2], 0),
            ("1", [("dos_long/inner", "x")], 1),
            ("1", [("e2e_dosbox/big-line", "x"), ("e2e_dosbox/big", "x")], 1),
        ]
        for switch, found, failing in table:
            with self.subTest(switch=switch, found=found):
                os.environ[skips.SWITCH] = switch
                shown = io.StringIO()
                self.assertEqual(skips.judge(found, entries, "test", shown), failing)
                self.assertEqual(len(shown.getvalue().splitlines()), len(found))

    def test_an_allowed_skip_needs_its_reason(self):
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
            f.write("# comment\n\nname   the reason, in words\nlonely\n")
        try:
            with self.assertRaises(SystemExit):
                skips.allowed_skips(f.name)
            with open(f.name, "w") as g:
                g.write("# comment\n\nname   the reason, in words\n")
            self.assertEqual(skips.allowed_skips(f.name), [("name", "the reason, in words")])
        finally:
            os.remove(f.name)


if __name__ == "__main__":
    unittest.main()
