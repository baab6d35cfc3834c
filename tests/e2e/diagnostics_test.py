"""The failure lines of tools/diagnostics.py, checked against consoles.

  python3 -m unittest diagnostics_test    (in tests/e2e)
"""
import os
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import diagnostics  # noqa: E402

BANNER = b"Dravix-Mailbox Kelbor-Updater V1.0 von Q9DVX @ Q9BOX.#QQ\r\n\r\n"


def report(text, step):
    return b"\r\n" + text + b" in Modul DVXKU    an Adresse 1000:" + step + b"\r\n"


LINE_53 = ("dvxku: error 53 at step 0201 (Datei nicht gefunden): init.dvx is missing; "
           "run dvxku in the mailbox's directory or name the address\n").encode()
CONSOLE_53 = BANNER + report(b"Datei nicht gefunden", b"0201")
CONSOLE_5 = BANNER + report(b"Unzul\x84ssiger Funktionsaufruf", b"0206")
LINE_5 = ("dvxku: error 5 at step 0206 (Unzulässiger Funktionsaufruf): a BOXADDRESS line of "
          "init.dvx holds the key alone, without a separator; put a blank and the address "
          "after the key, or delete the line")
REFUSED = report(b"Zugriff nicht gestattet", b"0424") + report(b"Zugriff nicht gestattet", b"010D")


def line_70(step):
    cause, remedy = diagnostics.diagnosis(70, step)
    return f"dvxku: error 70 at step {step} (Zugriff nicht gestattet): {cause}; {remedy}\n"


class CheckFailureLines(unittest.TestCase):
    def check(self, console, status, errors, **how):
        return diagnostics.check_failure_lines(console, status, errors, **how)

    def test_a_run_without_a_report_writes_nothing_there(self):
        self.assertEqual(self.check(BANNER, 0, b""), [])
        self.assertTrue(self.check(BANNER, 0, b"==1==ERROR: AddressSanitizer\n"))

    def test_one_line_per_report(self):
        self.assertEqual(self.check(CONSOLE_53, 53, LINE_53), [])
        self.assertTrue(self.check(CONSOLE_53, 53, b""), "a report without its line")
        self.assertTrue(self.check(CONSOLE_53, 53, LINE_53 + LINE_53), "a line too many")
        two = (line_70("0424") + line_70("010D")).encode()
        self.assertEqual(self.check(BANNER + REFUSED, 70, two), [])
        self.assertTrue(self.check(BANNER + REFUSED, 70, line_70("0424").encode()))

    def test_the_step_the_text_the_cause_and_the_status_must_be_right(self):
        self.assertTrue(self.check(CONSOLE_53, 53, LINE_53.replace(b"0201", b"0202")))
        self.assertTrue(self.check(CONSOLE_53, 53, LINE_53.replace(b"missing", b"gone")))
        self.assertTrue(self.check(CONSOLE_53, 53, LINE_53.replace(b"gefunden", b"da")))
        self.assertTrue(self.check(CONSOLE_53, 61, LINE_53), "the status is another error's")
        self.assertTrue(self.check(CONSOLE_53, 53, LINE_53[:-1]), "no line end")

    def test_the_encodings_of_the_builds(self):
        self.assertEqual(self.check(CONSOLE_5, 5, (LINE_5 + "\n").encode()), [])
        self.assertEqual(
            self.check(CONSOLE_5, 5, (LINE_5 + "\r\n").encode("cp437"), encoding="cp437",
                       line_end="\r\n"), [])
        ascii_line = LINE_5.replace("ä", "ae") + "\n"
        self.assertEqual(self.check(CONSOLE_5, 5, ascii_line.encode(), encoding="ascii"), [])
        # code page 437 where UTF-8 is due, and the other way round
        self.assertTrue(self.check(CONSOLE_5, 5, (LINE_5 + "\n").encode("cp437")))
        self.assertTrue(self.check(CONSOLE_5, 5, (LINE_5 + "\n").encode(), encoding="ascii"))

    def test_every_row_of_the_table_is_well_formed(self):
        table = diagnostics.rows()
        numbers = {n for n, _, _, _ in table}
        for n in numbers:
            self.assertIsNotNone(diagnostics.diagnosis(n, "FFFF", table), f"no row for {n}")
        for _, steps, cause, remedy in table:
            self.assertTrue(cause and remedy)
            for step in steps or ():
                self.assertRegex(step, r"^[0-9A-F]{4}$")


if __name__ == "__main__":
    unittest.main()
