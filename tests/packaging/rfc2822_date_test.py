#!/usr/bin/env python3
"""The Debian changelog's date, as cmake/rfc2822_date.cmake works it out without a date
program, against Python's own RFC 2822 form of the same day at noon UTC.

  rfc2822_date_test.py CMAKE RFC2822_DATE.CMAKE

Days every few weeks over five centuries, the ends of every month of some leap and common
years (1900, 2000, 2024, 2100 among them), and days that are not in the calendar, which
must be refused. One line per difference, then "N passed, N failed"; exit status 1 when
any day differs.
"""
import datetime
import email.utils
import os
import subprocess
import sys
import tempfile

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


def main():
    cmake, include = sys.argv[1], os.path.abspath(sys.argv[2])
    days = sorted(set(dates()))
    got = worked_out(cmake, include, [d.isoformat() for d in days])
    passed = failed = 0
    for day in days:
        noon = datetime.datetime(day.year, day.month, day.day, 12, tzinfo=datetime.timezone.utc)
        want = email.utils.format_datetime(noon)
        if got.get(day.isoformat()) == want:
            passed += 1
        else:
            print(f"FAIL {day}: {got.get(day.isoformat())!r}, expected {want!r}")
            failed += 1
    for text in ("2023-02-29", "1900-02-29", "2100-02-29", "2024-02-30", "2024-04-31",
                 "2024-13-01", "2024-00-10", "2024-01-00", "2024-1-10", "24-01-10"):
        try:
            worked_out(cmake, include, [text])
        except RuntimeError:
            passed += 1
        else:
            print(f"FAIL {text}: taken for a date")
            failed += 1
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
