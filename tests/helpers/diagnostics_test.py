"""The failure lines of diagnostics, checked against consoles.

  python3 -m tests.helpers.diagnostics_test   (or, with the other tests of the package,
                                               python3 -m tests.helpers)
"""
import re
import sys

from tests.helpers import diagnostics, expected, harness
from tests.helpers.harness import check, same, test

BANNER = expected.banner("Q9DVX @ Q9BOX.#QQ")
LINE_53 = ("dvxku: error 53 at step 0201 (Datei nicht gefunden): init.dvx is missing; "
           "run dvxku in the mailbox's directory or name the address\n").encode()
CONSOLE_53 = BANNER + expected.report(53, b"0201")
CONSOLE_5 = BANNER + expected.report(5, b"0206")
LINE_5 = ("dvxku: error 5 at step 0206 (Unzulässiger Funktionsaufruf): a BOXADDRESS line of "
          "init.dvx holds the key alone, without a separator; put a blank and the address "
          "after the key, or delete the line")
REFUSED = expected.report(70, b"0424") + expected.report(70, b"010D")


def line_70(step):
    cause, remedy = diagnostics.diagnosis(70, step)
    return f"dvxku: error 70 at step {step} (Zugriff nicht gestattet): {cause}; {remedy}\n"


def right(console, status, errors, **how):
    """Fails unless the lines `errors` are found right for the run."""
    same([], diagnostics.check_failure_lines(console, status, errors, **how),
         f"what is wrong with {errors[:60]!r}")


def wrong(console, status, errors, what, **how):
    """Fails unless the lines `errors` are found wrong for the run."""
    check(diagnostics.check_failure_lines(console, status, errors, **how),
          f"{what}: {errors[:60]!r} taken for right")


@test
def test_a_run_without_a_report_writes_nothing_there():
    right(BANNER, 0, b"")
    wrong(BANNER, 0, b"==1==ERROR: AddressSanitizer\n", "a sanitizer's line")


@test
def test_a_usage_error_repeats_its_line_there():
    console = b"dvxku: unknown option -\x84x; dvxku --help shows the usage\r\n"
    right(console, 2, "dvxku: unknown option -äx; dvxku --help shows the usage\n".encode())
    right(console, 2, b"dvxku: unknown option -aex; dvxku --help shows the usage\n",
          encoding="ascii")
    wrong(console, 2, b"", "no line on standard error")
    wrong(console, 2, b"dvxku: unknown option -x; dvxku --help shows the usage\n",
          "another word")


@test
def test_one_line_per_report():
    right(CONSOLE_53, 53, LINE_53)
    wrong(CONSOLE_53, 53, b"", "a report without its line")
    wrong(CONSOLE_53, 53, LINE_53 + LINE_53, "a line too many")
    two = (line_70("0424") + line_70("010D")).encode()
    right(BANNER + REFUSED, 70, two)
    wrong(BANNER + REFUSED, 70, line_70("0424").encode(), "one line for two reports")


@test
def test_the_step_the_text_the_cause_and_the_status_must_be_right():
    wrong(CONSOLE_53, 53, LINE_53.replace(b"0201", b"0202"), "another step")
    wrong(CONSOLE_53, 53, LINE_53.replace(b"missing", b"gone"), "another cause")
    wrong(CONSOLE_53, 53, LINE_53.replace(b"gefunden", b"da"), "another text")
    wrong(CONSOLE_53, 61, LINE_53, "the status is another error's")
    wrong(CONSOLE_53, 53, LINE_53[:-1], "no line end")


@test
def test_the_encodings_of_the_builds():
    right(CONSOLE_5, 5, (LINE_5 + "\n").encode())
    right(CONSOLE_5, 5, (LINE_5 + "\r\n").encode("cp437"), encoding="cp437", line_end="\r\n")
    ascii_line = LINE_5.replace("ä", "ae") + "\n"
    right(CONSOLE_5, 5, ascii_line.encode(), encoding="ascii")
    wrong(CONSOLE_5, 5, (LINE_5 + "\n").encode("cp437"), "code page 437 where UTF-8 is due")
    wrong(CONSOLE_5, 5, (LINE_5 + "\n").encode(), "UTF-8 where ASCII is due", encoding="ascii")


@test
def test_every_row_of_the_table_is_well_formed():
    table = diagnostics.rows()
    for n in {n for n, _, _, _ in table}:
        check(diagnostics.diagnosis(n, "FFFF", table) is not None, f"no row for {n}")
    for n, steps, cause, remedy in table:
        check(cause and remedy, f"a row for {n} without its cause or remedy")
        for step in steps or ():
            check(re.fullmatch(r"[0-9A-F]{4}", step), f"a row for {n}: step {step!r}")


if __name__ == "__main__":
    sys.exit(harness.main(__doc__))
