"""The line the Linux and Windows builds write to standard error after a report.

    dvxku: error 53 at step 0201 (Datei nicht gefunden): init.dvx is missing; run dvxku ...

Its causes and remedies are the rows of src/platform/hosted/diagnostics.tsv,
the one table the program (through cmake/diagnostics.cmake), the manual
page (held to it by tests/docs/check_docs.py) and the test runners read.

check_failure_lines(console, status, errors, ...) is what a launcher asks of
a run's standard error: exactly one line per report on the console, in
order, each naming that report's text and step with the cause and remedy of
the table, the last one's error number the exit status; nothing at all
after a run without a report but the usage error's own line after a usage error,
and the warning lines of warnings.tsv after a run that ended with status 0.
"""
import os
import re

from tests.helpers import ROOT, expected

TABLE = os.path.join(ROOT, "src", "platform", "hosted", "diagnostics.tsv")
WARNINGS = os.path.join(ROOT, "src", "platform", "hosted", "warnings.tsv")

# The warning lines of the last run check_failure_lines looked at (a list,
# empty for none), for the case runner to hold to the case; None until it
# looks at one, as for a build without a standard error (DOS).
last_warnings = None

LINE = re.compile(r"dvxku: error (\d+) at step ([0-9A-F]{4}) \((.*?)\): (.*)")
# The console's line of a usage error, which standard error repeats; the
# word, up to the first blank, as it was typed.
USAGE_ERROR = re.compile(rb"dvxku: unknown option [^ ]*?; dvxku --help shows the usage(?=\r\n)")

# How a locale without UTF-8 reads the German letters (plain ASCII).
_ASCII = {"ä": "ae", "ö": "oe", "ü": "ue", "Ä": "Ae", "Ö": "Oe", "Ü": "Ue", "ß": "ss"}


def _tsv(path, width, what):
    """The rows of a table file, each split into its `width` tab-parted fields."""
    with open(path, encoding="ascii") as f:
        for number, line in enumerate(f, start=1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) != width:
                raise ValueError(f"{path}:{number}: not {what} fields parted by tabs")
            yield fields


def rows(path=TABLE):
    """[(number, steps or None for any step, cause, remedy)] in the file's order."""
    return [(int(n), None if steps == "*" else set(steps.split(",")), cause, remedy)
            for n, steps, cause, remedy in _tsv(path, 4, "four")]


def warning_rows(path=WARNINGS):
    """[(number, cause, remedy)] of warnings.tsv in the file's order."""
    return [(int(n), cause, remedy) for n, cause, remedy in _tsv(path, 3, "three")]


def warning_line(number, count=0, table=None):
    """The line of warning `number`, its %N the count."""
    for n, cause, remedy in (warning_rows() if table is None else table):
        if n == number:
            return f"dvxku: warning: {cause.replace('%N', str(count))}; {remedy}"
    raise KeyError(f"no warning {number} in {WARNINGS}")


def warning_problems(status, errors, encoding, line_end):
    """(problems, lines) of standard error after a run without a report: it may hold
    warning lines of the table, in the order of their numbers, each at most once, and
    only after status 0."""
    text = errors.decode("ascii", errors="replace")
    if status != 0 or not text.endswith(line_end):
        return [f"standard error after a run without a report: {errors[:300]!r}"], []
    lines = text[:-len(line_end)].split(line_end)
    patterns = [(n, re.compile(re.escape(f"dvxku: warning: {cause}; {remedy}")
                               .replace(re.escape("%N"), r"[1-9][0-9]*")))
                for n, cause, remedy in warning_rows()]
    problems = []
    order = []
    for line in lines:
        found = [n for n, p in patterns if p.fullmatch(line)]
        if not found:
            problems.append(f"not a warning line on standard error: {line!r}")
        order += found
    if order != sorted(set(order)):
        problems.append(f"warnings out of order or twice: {lines!r}")
    return problems, lines


def diagnosis(number, step, table=None):
    """(cause, remedy) of error `number` at `step` (four hex digits), or None."""
    table = rows() if table is None else table
    any_step = None
    for n, steps, cause, remedy in table:
        if n != number:
            continue
        if steps is not None and step in steps:
            return cause, remedy
        if steps is None and any_step is None:
            any_step = (cause, remedy)
    return any_step


def failure_line(number, step, report_text, table=None):
    """The line for error `number` at `step` whose report says `report_text` (str)."""
    line = f"dvxku: error {number} at step {step} ({report_text})"
    found = diagnosis(number, step, table)
    if found is not None:
        line += f": {found[0]}; {found[1]}"
    return line


def plain_ascii(text):
    """The text as the tool spells it for a locale without UTF-8."""
    return "".join(_ASCII.get(c, c if " " <= c <= "~" or c in "\t\n\r" else "?")
                   for c in text)


def console_reports(console):
    """[(report text as str, step)] of every report on a console (code page 437 bytes)."""
    return [(m.group(1).decode("cp437"), m.group(2).decode()) for m in expected.REPORT.finditer(console)]


def usage_error_problems(console_line, errors, encoding, line_end):
    """What is wrong with standard error after a usage error: it must hold the console's
    line, alone, in the build's encoding there."""
    text = console_line.decode("cp437")
    if encoding == "ascii":
        text = plain_ascii(text)
    want = (text + line_end).encode("cp437" if encoding == "cp437" else encoding)
    if errors != want:
        return [f"standard error after a usage error {errors[:300]!r}, expected {want!r}"]
    return []


def check_failure_lines(console, status, errors, encoding="utf-8", line_end="\n"):
    """What is wrong with `errors`, the bytes a run wrote to standard error, as a list.

    `encoding` is how the build writes there: "utf-8", "ascii" (a locale
    without UTF-8: the German letters spelled out) or "cp437" (Windows, to a
    file); `line_end` ends every line."""
    global last_warnings
    last_warnings = []
    reports = console_reports(console)
    if not reports:
        usage = USAGE_ERROR.search(console)
        if usage is not None:
            return usage_error_problems(usage.group(0), errors, encoding, line_end)
        if errors == b"":
            return []
        problems, last_warnings = warning_problems(status, errors, encoding, line_end)
        return problems
    try:
        text = errors.decode("ascii" if encoding == "ascii" else encoding)
    except UnicodeDecodeError as e:
        return [f"standard error is not {encoding}: {e}: {errors[:300]!r}"]
    if not text.endswith(line_end):
        return [f"standard error does not end with {line_end!r}: {errors[:300]!r}"]
    lines = text[:-len(line_end)].split(line_end)
    if len(lines) != len(reports):
        return [f"{len(lines)} line(s) on standard error for {len(reports)} report(s): "
                f"{errors[:300]!r}"]
    table = rows()
    problems = []
    for line, (report_text, step) in zip(lines, reports):
        m = LINE.fullmatch(line)
        if m is None:
            problems.append(f"not a failure line on standard error: {line!r}")
            continue
        shown = plain_ascii(report_text) if encoding == "ascii" else report_text
        want = failure_line(int(m.group(1)), step, shown, table)
        if line != want:
            problems.append(f"standard error {line!r}, expected {want!r}")
    last = LINE.fullmatch(lines[-1])
    if last is not None and int(last.group(1)) != status:
        problems.append(f"the last line on standard error names error {last.group(1)}, "
                        f"the exit status is {status}")
    return problems
