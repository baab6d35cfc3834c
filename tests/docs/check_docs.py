"""Holds the documents to what the tool does.

  python3 -m tests.docs.check_docs reports  --texts PROGRAM --startup-asm FILE --man FILE
                                            --dos-text FILE --readme FILE
  python3 -m tests.docs.check_docs steps    --run-sources DIR --man FILE --dos-text FILE
  python3 -m tests.docs.check_docs dos-text --dos-text FILE --source FILE
  python3 -m tests.docs.check_docs diagnostics --texts PROGRAM --table FILE --man FILE
  python3 -m tests.docs.check_docs warnings --run-sources DIR --table FILE --man FILE
  python3 -m tests.docs.check_docs mandoc-lint man-warnings --man FILE

reports: every report the tool can give, read from the code (PROGRAM
prints the runtime's, with their exit statuses; DVXKU.COM's own start-up
text comes from its start-up code), is listed with its exit status in
the manual page (as UTF-8), in DVXKU.TXT (as code page 437 bytes) and in
the README, and the manual page's EXIT STATUS names every status.

steps: every step address of the tool's logic has its entry in the manual
page's table and in DVXKU.TXT's, and neither lists a step the code does not
have.

dos-text: DVXKU.TXT is what DOS shows right: CR LF line ends only, at most
80 columns, no control bytes, and exactly the source text in code page 437.

diagnostics: the table of causes and remedies of the line on standard
error (src/platform/hosted/diagnostics.tsv, which the program is built
from) has a row for every report of the code and none for another
number, and the manual page lists exactly its rows, in its order, with the
example line as the tool writes it.

warnings: the warnings of the code (src/run/warnings.hpp, each one noted
somewhere in the run) are the rows of their table of texts
(src/platform/hosted/warnings.tsv, which the program is built from), and
the manual page lists exactly those rows, in their order.

mandoc-lint: mandoc -T lint finds nothing (skipped without mandoc).
man-warnings: man's groff run warns of nothing (skipped without man).

Each is a test of tests/helpers/harness.py: it fails with what is wrong, one
line each, and is skipped when it cannot run here.
"""

import os
import re
import shutil
import subprocess
import sys

from tests.helpers import diagnostics, harness
from tests.helpers.harness import Skip


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


# ---------------------------------------------------------------------------
# What the code says


def code_reports(program):
    """What PROGRAM prints from the runtime: ({text bytes: exit status} of
    every report, the start-up failure's status, the unknown option's)."""
    out = subprocess.run([program], check=True, capture_output=True).stdout
    reports = {}
    statuses = {}
    for line in out.split(b"\n"):
        if not line:
            continue
        kind, status, text = line.split(b"\t", 2)
        statuses[kind.decode()] = int(status)
        if text:
            reports[text] = int(status)
    if "error" not in statuses or "startup" not in statuses or "usage" not in statuses:
        raise harness.Failure(f"{program} did not print errors, the start-up failure and the "
                              "usage status")
    return reports, statuses["startup"], statuses["usage"]


def assembler_string(literal):
    """The bytes of a GNU as string literal's body."""
    out = bytearray()
    i = 0
    simple = {"r": 13, "n": 10, "t": 9, "0": 0, "\\": 92, '"': 34, "b": 8, "f": 12}
    while i < len(literal):
        c = literal[i]
        if c != "\\":
            out.append(ord(c))
            i += 1
            continue
        nxt = literal[i + 1]
        if nxt in "xX":
            m = re.match(r"[0-9a-fA-F]+", literal[i + 2:])
            out.append(int(m.group(0), 16) & 0xFF)
            i += 2 + len(m.group(0))
        elif nxt.isdigit():
            m = re.match(r"[0-7]{1,3}", literal[i + 1:])
            out.append(int(m.group(0), 8) & 0xFF)
            i += 1 + len(m.group(0))
        else:
            out.append(simple[nxt])
            i += 2
    return bytes(out)


def startup_code_texts(path):
    """The texts DVXKU.COM's start-up code writes before the runtime runs."""
    with open(path, encoding="latin-1") as f:
        source = f.read()
    texts = []
    for literal in re.findall(r'\.(?:ascii|asciz|string)\s+"((?:[^"\\]|\\.)*)"', source):
        text = assembler_string(literal).strip(b"\r\n\0")
        if text:
            texts.append(text)
    return texts


def step_addresses(run_sources):
    """The step addresses of the tool's logic, as four upper-case hex digits.

    A step is marked by at(0x....) before the call it names; where the
    values have names, they are the hexadecimal constants of steps.hpp."""
    steps = set()
    for name in sorted(os.listdir(run_sources)):
        if not name.endswith((".cpp", ".hpp")):
            continue
        with open(os.path.join(run_sources, name), encoding="utf-8") as f:
            source = f.read()
        if name == "steps.hpp":
            found = re.findall(r"\b0x([0-9A-Fa-f]{4})\b", source)
        else:
            found = re.findall(r"\bat\(\s*0x([0-9A-Fa-f]{4})\s*\)", source)
        steps.update(v.upper() for v in found)
    if not steps:
        raise harness.Failure(f"no step addresses found in {run_sources}: are they still "
                              "marked by at(0x....)?")
    return steps


# ---------------------------------------------------------------------------
# What the documents say


def man_text(path):
    """The manual page's source with the roff escapes that stand for plain
    characters turned back into them."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for escape, plain in (("\\-", "-"), ("\\%", ""), ("\\&", ""), ("\\(aq", "'"),
                          ("\\(dq", '"'), ("\\e", "\\")):
        text = text.replace(escape, plain)
    return text


def man_entries(man):
    """{text: status} of the report entries: .BR "TEXT" " (N)"."""
    return {m.group(1): int(m.group(2))
            for m in re.finditer(r'^\.BR "([^"]+)" " \((\d+)\)"$', man, re.M)}


def man_exit_statuses(man):
    """Every number the EXIT STATUS section names in its tags."""
    section = re.search(r"^\.SH EXIT STATUS\n(.*?)^\.SH ", man, re.M | re.S)
    if section is None:
        return set()
    numbers = set()
    for tag in re.findall(r"^\.TP\n\.B (.+)$", section.group(1), re.M):
        numbers.update(int(n) for n in re.findall(r"\d+", tag))
    return numbers


def dos_entries(dos_text):
    """{text bytes: status} of DVXKU.TXT's report entries: a line "TEXT (N)"
    at the margin."""
    return {m.group(1): int(m.group(2))
            for m in re.finditer(rb"^(\S[^\r\n]*?) \((\d+)\)\r$", dos_text, re.M)}


def readme_entries(readme):
    """{text: status} of the README's report table: | TEXT | N | ... |."""
    return {m.group(1): int(m.group(2))
            for m in re.finditer(r"^\| ([^|]+?) \| (\d+) \|", readme, re.M)}


# ---------------------------------------------------------------------------
# The checks


def check_reports(args):
    reports, startup_status, usage_status = code_reports(args.texts)
    # DVXKU.COM's own start-up text ends it as the runtime's start-up
    # failure does.
    for text in startup_code_texts(args.startup_asm):
        reports[text] = startup_status
    problems = []
    man = man_entries(man_text(args.man))
    dos = dos_entries(read_bytes(args.dos_text))
    with open(args.readme, encoding="utf-8") as f:
        readme = readme_entries(f.read())
    for text, number in sorted(reports.items(), key=lambda r: (r[1], r[0])):
        shown = text.decode("cp437")
        for where, entries, key in (("manual page", man, shown),
                                    ("DVXKU.TXT", dos, text),
                                    ("README", readme, shown)):
            if key not in entries:
                problems.append(f"{where}: no entry for report {number} \"{shown}\"")
            elif entries[key] != number:
                problems.append(f"{where}: \"{shown}\" given status {entries[key]}, "
                                f"the tool ends with {number}")
    statuses = man_exit_statuses(man_text(args.man))
    for number in sorted(set(reports.values()) | {0, usage_status}):
        if number not in statuses:
            problems.append(f"manual page: EXIT STATUS does not name {number}")
    return problems, f"{len(reports)} reports in the manual page, DVXKU.TXT and the README"


def check_steps(args):
    steps = step_addresses(args.run_sources)
    man = set(re.findall(r"^\.TP\n\.B ([0-9A-F]{4})$", man_text(args.man), re.M))
    dos = set(m.decode() for m in
              re.findall(rb"^  ([0-9A-F]{4})  ", read_bytes(args.dos_text), re.M))
    problems = []
    for where, documented in (("manual page", man), ("DVXKU.TXT", dos)):
        for step in sorted(steps - documented):
            problems.append(f"{where}: step 1000:{step} of the code is not in the table")
        for step in sorted(documented - steps):
            problems.append(f"{where}: step 1000:{step} is in the table but not in the code")
    return problems, f"{len(steps)} step addresses in the manual page and DVXKU.TXT"


def man_failure_lines(man):
    """[(tag, text)] of the manual page's table of the line on standard error, and
    its example line."""
    section = re.search(r"^\.SS The line on standard error\n(.*?)^\.S[SH] ", man, re.M | re.S)
    if section is None:
        return None, None
    body = section.group(1)
    example = re.search(r"^\.EX\n(.*?)\n\.EE$", body, re.M | re.S)
    entries = []
    for m in re.finditer(r"^\.TP\n\.B (\"[^\"]+\"|\S+)\n(.*?)(?=^\.|\Z)", body, re.M | re.S):
        entries.append((m.group(1).strip('"'), " ".join(m.group(2).split())))
    return entries, example.group(1) if example else None


def check_diagnostics(args):
    reports, startup_status, _ = code_reports(args.texts)
    # The start-up failure is DOS's alone, which writes no such line.
    reports = {text: n for text, n in reports.items() if n != startup_status}
    table = diagnostics.rows(args.table)
    problems = []
    numbers_any = {n for n, steps, _, _ in table if steps is None}
    for text, number in sorted(reports.items(), key=lambda r: r[1]):
        if number not in numbers_any:
            problems.append(f"{args.table}: report {number} \"{text.decode('cp437')}\" has no "
                            f"row for any step")
    for n, steps, _, _ in table:
        if n not in set(reports.values()):
            problems.append(f"{args.table}: a row for {n}, which is no report of the tool")
    entries, example = man_failure_lines(man_text(args.man))
    if entries is None:
        return problems + ["manual page: no section \"The line on standard error\""], ""
    want = [(str(n) if steps is None else f"{n} at " + ", ".join(sorted(steps)),
             f"{cause}; {remedy}") for n, steps, cause, remedy in table]
    for i in range(max(len(want), len(entries))):
        w = want[i] if i < len(want) else None
        e = entries[i] if i < len(entries) else None
        if w != e:
            problems.append(f"manual page, line on standard error, entry {i + 1}: "
                            f"{e!r}, the table has {w!r}")
    line = diagnostics.failure_line(53, "0201", "Datei nicht gefunden", table)
    if example != line:
        problems.append(f"manual page: the example line is {example!r}, the tool writes {line!r}")
    return problems, f"{len(table)} causes and remedies in the manual page, the same as the tool's"


def code_warnings(run_sources):
    """{name: number} of the warnings of warnings.hpp, and the names noted in the run."""
    with open(os.path.join(run_sources, "warnings.hpp"), encoding="utf-8") as f:
        header = f.read()
    names = {m.group(1): int(m.group(2))
             for m in re.finditer(r"inline constexpr uint8_t (\w+) = (\d+);", header)}
    names.pop("last", None)
    noted = set()
    for name in os.listdir(run_sources):
        if name.endswith(".cpp"):
            with open(os.path.join(run_sources, name), encoding="utf-8") as f:
                noted |= set(re.findall(r"note_warning\(warning::(\w+)", f.read()))
    return names, noted


def man_warnings(man):
    """[(number, text)] of the manual page's list of warnings, N for a count."""
    section = re.search(r"^\.SS Warnings\n(.*?)^\.S[SH] ", man, re.M | re.S)
    if section is None:
        return None
    return [(int(m.group(1)), " ".join(m.group(2).split()))
            for m in re.finditer(r"^\.TP\n\.B (\d+)\n(.*?)(?=^\.|\Z)", section.group(1),
                                 re.M | re.S)]


def check_warnings(args):
    names, noted = code_warnings(args.run_sources)
    table = diagnostics.warning_rows(args.table)
    problems = []
    for name in sorted(set(names) - noted):
        problems.append(f"warning {name} ({names[name]}) is never noted in the run")
    numbers = sorted(names.values())
    if numbers != list(range(1, len(numbers) + 1)):
        problems.append(f"the warnings are not numbered 1 to {len(numbers)}: {numbers}")
    if [n for n, _, _ in table] != numbers:
        problems.append(f"{args.table}: rows {[n for n, _, _ in table]}, the code has {numbers}")
    entries = man_warnings(man_text(args.man))
    if entries is None:
        return problems + ["manual page: no section \"Warnings\""], ""
    want = [(n, f"{cause.replace('%N', 'N')}; {remedy}") for n, cause, remedy in table]
    if entries != want:
        problems.append(f"manual page, warnings: {entries!r}, the table has {want!r}")
    return problems, f"{len(table)} warnings in the manual page, the same as the tool's"


def check_dos_text(args):
    data = read_bytes(args.dos_text)
    problems = []
    if not data.endswith(b"\r\n"):
        problems.append("DVXKU.TXT: the last line does not end with CR LF")
    lines = data.split(b"\r\n")
    if lines[-1] == b"":
        lines.pop()
    for number, line in enumerate(lines, start=1):
        if b"\n" in line or b"\r" in line:
            problems.append(f"DVXKU.TXT:{number}: a CR or LF that is not part of CR LF")
        if any(b < 0x20 or b == 0x7F for b in line.replace(b"\r", b"").replace(b"\n", b"")):
            problems.append(f"DVXKU.TXT:{number}: a control byte")
        if len(line) > 80:
            problems.append(f"DVXKU.TXT:{number}: {len(line)} columns, more than 80")
    # UTF-8 bytes decode as code page 437 too, into the wrong letters: the
    # decoded file must be the source itself.
    with open(args.source, encoding="utf-8") as f:
        source = f.read()
    if data.decode("cp437").replace("\r\n", "\n") != source:
        problems.append(f"DVXKU.TXT: decoded as code page 437 it is not {args.source}")
    return problems, f"DVXKU.TXT: {len(lines)} lines, CR LF, code page 437, at most 80 columns"


def check_mandoc_lint(args):
    mandoc = shutil.which("mandoc")
    if mandoc is None:
        raise Skip("mandoc is not installed (apt-get install mandoc)")
    problems = []
    p = subprocess.run([mandoc, "-T", "lint", args.man], capture_output=True, text=True)
    for line in (p.stdout + p.stderr).splitlines():
        problems.append(f"mandoc: {line}")
    if p.returncode != 0 and not problems:
        problems.append(f"mandoc -T lint ended with {p.returncode}")
    return problems, "manual page: mandoc -T lint clean"


def check_man_warnings(args):
    man = shutil.which("man")
    if man is None:
        raise Skip("man is not installed (apt-get install man-db)")
    # What lintian runs over an installed manual page.
    env = dict(os.environ, LC_ALL="C.UTF-8", MANROFFSEQ="", MANWIDTH="80")
    p = subprocess.run([man, "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", args.man],
                       capture_output=True, text=True, env=env)
    return [f"man: {line}" for line in p.stderr.splitlines()], "manual page: man --warnings clean"


# Each check, what it needs given, and its function.
CHECKS = {
    "reports": (("texts", "startup_asm", "man", "dos_text", "readme"), check_reports),
    "steps": (("run_sources", "man", "dos_text"), check_steps),
    "dos-text": (("dos_text", "source"), check_dos_text),
    "diagnostics": (("texts", "table", "man"), check_diagnostics),
    "warnings": (("run_sources", "table", "man"), check_warnings),
    "mandoc-lint": (("man",), check_mandoc_lint),
    "man-warnings": (("man",), check_man_warnings),
}


def check_test(needs, function):
    def run():
        missing = [f"--{name.replace('_', '-')}" for name in needs
                   if getattr(harness.options, name) is None]
        harness.check(not missing, f"not given: {' '.join(missing)}")
        problems, summary = function(harness.options)
        harness.fail_if_any(problems, "\n  ")
        print(f"ok: {summary}")
    return run


for name, (needs, function) in CHECKS.items():
    harness.add(name, check_test(needs, function))


def arguments(parser):
    for option in ("--texts", "--startup-asm", "--man", "--dos-text", "--readme",
                   "--run-sources", "--source", "--table"):
        parser.add_argument(option)


if __name__ == "__main__":
    sys.exit(harness.main(__doc__, arguments))
