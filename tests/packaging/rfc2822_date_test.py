"""The Debian changelog's date, as cmake/rfc2822_date.cmake works it out without a date
program, against Python's own RFC 2822 form of the same day at noon UTC.

  python3 -m tests.packaging.rfc2822_date_test CMAKE RFC2822_DATE.CMAKE

Days every few weeks over five centuries, the ends of every month of some leap and common
years (1900, 2000, 2024, 2100 among them), and days that are not in the calendar, which
must be refused. Each test fails with every day it finds wrong.
"""
import datetime
import email.utils
import os
import subprocess
import sys
import tempfile

from tests.helpers import harness
from tests.helpers.harness import test

SCRIPT = """include({include})
file(STRINGS {dates} dates)
foreach(date IN LISTS dates)
  dvxku_rfc2822_date(text ${{date}})
  message("${{date}} ${{text}}")
endforeach()
"""


def dates():
    day = datetime.date(1900, 1, 1)
    while day.year < 2400:
        yield day
        day += datetime.timedelta(days=23)
    for year in (1900, 1999, 2000, 2023, 2024, 2100, 2399):
        for month in range(1, 13):
            first = datetime.date(year, month, 1)
            yield first
            yield (first + datetime.timedelta(days=31)).replace(day=1) - datetime.timedelta(days=1)


def worked_out(cmake, include, texts):
    """{date text: what the CMake function gives} for each text; raises when cmake fails."""
    with tempfile.TemporaryDirectory(prefix="dvxku-date-") as d:
        with open(os.path.join(d, "dates"), "w") as f:
            f.write("".join(t + "\n" for t in texts))
        with open(os.path.join(d, "script.cmake"), "w") as f:
            f.write(SCRIPT.format(include=include, dates=os.path.join(d, "dates")))
        p = subprocess.run([cmake, "-P", os.path.join(d, "script.cmake")],
                           capture_output=True, text=True, check=False)
    if p.returncode != 0:
        raise RuntimeError(p.stderr.strip()[:500])
    return dict(line.split(" ", 1) for line in p.stderr.splitlines() if line.strip())


@test
def test_calendar_days_in_the_rfc_2822_form():
    days = sorted(set(dates()))
    got = worked_out(harness.options.cmake, harness.options.include,
                     [d.isoformat() for d in days])
    wrong = []
    for day in days:
        noon = datetime.datetime(day.year, day.month, day.day, 12, tzinfo=datetime.timezone.utc)
        want = email.utils.format_datetime(noon)
        if got.get(day.isoformat()) != want:
            wrong.append(f"{day}: {got.get(day.isoformat())!r}, expected {want!r}")
    print(f"{len(days) - len(wrong)} of {len(days)} days right")
    harness.fail_if_any(wrong, "\n  ")


@test
def test_days_not_in_the_calendar_are_refused():
    taken = []
    for text in ("2023-02-29", "1900-02-29", "2100-02-29", "2024-02-30", "2024-04-31",
                 "2024-13-01", "2024-00-10", "2024-01-00", "2024-1-10", "24-01-10"):
        try:
            worked_out(harness.options.cmake, harness.options.include, [text])
        except RuntimeError:
            continue
        taken.append(f"{text}: taken for a date")
    harness.fail_if_any(taken)


def arguments(parser):
    parser.add_argument("cmake", help="the cmake program")
    parser.add_argument("include", type=os.path.abspath, help="cmake/rfc2822_date.cmake")


if __name__ == "__main__":
    sys.exit(harness.main(__doc__, arguments))
