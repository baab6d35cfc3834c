"""Runs the end-to-end cases of tests/cases/ through one launcher.

  python3 -m tests.e2e.run_cases --launcher NAME --binary PATH [--upper] [CASE ...]

Every case (or each one named) runs in a fresh temporary directory, once or
once per variant; the console bytes, the exit status and every file of the
directory afterwards are compared byte for byte with what the case expects.
Each case is a test of tests/helpers/harness.py: one line per case (PASS,
FAIL with what differed, or SKIP with the reason), then "N passed, N failed,
N skipped"; exit status 1 when a case failed, 77 when none could run, else
0. The case format is described in tests/e2e/README.md; the launchers are
tests/helpers/launchers/NAME.py.
"""
import os
import shutil
import sys
import tempfile

from tests.e2e.cases import CASES, CaseError, file_set, read_args, read_text, read_variants
from tests.helpers import diagnostics, expected, files, harness, launchers
from tests.helpers.harness import Failure, Skip

LAUNCHER = None


def write_tree(workdir, tree):
    for name, data in tree.items():
        path = os.path.join(workdir, name)
        if data is None:
            os.mkdir(path)
        else:
            with open(path, "wb") as f:
                f.write(data)


def expected_tree(before, after, upper):
    """{name as it must appear: bytes or None} for the directory after the run.

    A file of expected/files/ whose name matches a file of before/ without
    regard to letter case is that file: the tool finds its mailbox files in
    any spelling and writes them in place. Any other file of expected/files/
    is one the tool creates, under exactly that name.
    """
    tree = {}
    by_lower = {name.lower(): name for name in before}
    for name, data in before.items():
        tree[name.upper() if upper else name] = data
    for name, data in after.items():
        old = by_lower.get(name.lower())
        if old is None:
            tree[name] = data
        else:
            tree[old.upper() if upper else old] = data
    return tree


def compare_trees(want, got, case_insensitive):
    problems = []
    remaining = dict(got)
    for name, data in want.items():
        actual = name if name in remaining else None
        if actual is None and case_insensitive:
            actual = next((n for n in remaining if n.lower() == name.lower()), None)
        if actual is None:
            problems.append(f"{name} is missing")
            continue
        found = remaining.pop(actual)
        if data is None or found is None:
            if (data is None) != (found is None):
                problems.append(f"{name}: a file and a directory confused")
        elif found != data:
            problems.append(f"{name} {files.byte_difference(data, found)}")
    for name in sorted(remaining):
        problems.append(f"{name} should not exist")
    return problems


# The time stamp every file of before/ is given: a file the run must leave as
# it was must keep it, which holds it to no write at all, not only to the
# same bytes.
BEFORE_TIME = 946684800  # 2000-01-01 00:00:00 UTC


def stamp_before(workdir, names):
    for name in names:
        path = os.path.join(workdir, name)
        if os.path.isfile(path):
            os.utime(path, (BEFORE_TIME, BEFORE_TIME))


def restamped(workdir, names, case_insensitive):
    """The files of `names` whose time stamp is no longer BEFORE_TIME."""
    present = os.listdir(workdir)
    changed = []
    for name in names:
        found = name if name in present else None
        if found is None and case_insensitive:
            found = next((n for n in present if n.lower() == name.lower()), None)
        path = os.path.join(workdir, found) if found is not None else None
        if path is not None and os.path.isfile(path) and os.stat(path).st_mtime != BEFORE_TIME:
            changed.append(name)
    return changed


def run_case(case_dir, launcher, binary, options, args=None):
    author = options.author
    expected_dir = os.path.join(case_dir, "expected")
    console_path = os.path.join(expected_dir, "console")
    # A build whose console differs (DOS's German usage text) has its own.
    if any(os.path.exists(os.path.join(expected_dir, f"console.{launcher.NAME}{ext}"))
           for ext in ("", ".esc")):
        console_path += "." + launcher.NAME
    if os.path.exists(console_path + ".esc"):
        expected_console = files.unescape(read_text(console_path + ".esc"), author,
                                          options.version)
    elif os.path.exists(console_path):
        with open(console_path, "rb") as f:
            expected_console = f.read()
    else:
        raise CaseError("expected/console is missing")
    status_path = os.path.join(expected_dir, "status")
    if not os.path.exists(status_path):
        raise CaseError("expected/status is missing")
    expected_status = int(read_text(status_path).strip())
    warnings_path = os.path.join(expected_dir, "warnings")
    expected_warnings = (read_text(warnings_path).splitlines()
                         if os.path.exists(warnings_path) else [])
    if args is None:
        args = read_args(case_dir, author)
    before = file_set(os.path.join(case_dir, "before"), author)
    after = file_set(os.path.join(expected_dir, "files"), author)
    if options.upper and len({n.upper() for n in before}) != len(before):
        raise CaseError("before/ holds names that differ only in letter case")

    workdir = tempfile.mkdtemp(prefix="dvxku-case-")
    try:
        written = {(n.upper() if options.upper else n): d for n, d in before.items()}
        write_tree(workdir, written)
        rewritten = {n.lower() for n in after}
        kept = [n for n in written if n.lower() not in rewritten]
        stamp_before(workdir, kept)
        diagnostics.last_warnings = None
        try:
            console, status = launcher.run(binary, workdir, args, options.timeout)
        except Exception as e:  # a launcher that could not run the tool fails the case
            return [f"the run did not complete: {type(e).__name__}: {e}"]
        problems = []
        if status != expected_status:
            problems.append(f"exit status {status}, expected {expected_status}")
        if console != expected_console:
            problems.append(f"console {files.byte_difference(expected_console, console)}")
        # Only a build with a standard error of its own writes warnings.
        warnings = diagnostics.last_warnings
        if warnings is not None and warnings != expected_warnings:
            problems.append(f"warnings {warnings!r}, expected {expected_warnings!r}")
        want = expected_tree(before, after, options.upper)
        problems += compare_trees(want, files.snapshot(workdir),
                                  launcher.CASE_INSENSITIVE_NAMES)
        for name in restamped(workdir, kept, launcher.CASE_INSENSITIVE_NAMES):
            problems.append(f"{name} keeps its bytes but was written (its time stamp changed)")
        return problems
    finally:
        if options.keep:
            print(f"  (kept {workdir})")
        else:
            shutil.rmtree(workdir, ignore_errors=True)


def case_test(name):
    """The test of one case: every run of it (one per variant), each compared."""
    def run():
        options = harness.options
        case_dir = os.path.join(CASES, name)
        skip_files = [os.path.join(case_dir, "skip." + LAUNCHER.NAME)]
        if options.upper:
            skip_files.append(os.path.join(case_dir, "skip.upper"))
        for path in skip_files:
            if os.path.exists(path):
                raise Skip(read_text(path).strip() or os.path.basename(path))
        try:
            variants = read_variants(case_dir, options.author)
        except (CaseError, ValueError) as e:
            raise Failure(f"the case cannot be read: {e}")
        runs = [(None, None)] if variants is None else list(variants.items())
        failed = []
        for suffix, args in runs:
            try:
                problems = run_case(case_dir, LAUNCHER, options.binary, options, args)
            except (CaseError, ValueError, OSError, SystemExit) as e:
                problems = [f"the case cannot be read: {e}"]
            if problems:
                failed.append("; ".join(problems) if suffix is None else
                              f"variant {suffix}: " + "; ".join(problems))
        harness.fail_if_any(failed, " | ")
    return run


for case in sorted(os.listdir(CASES)):
    if os.path.isdir(os.path.join(CASES, case)):
        harness.add(case, case_test(case))


def arguments(parser):
    parser.add_argument("--launcher", required=True,
                        help="a launcher of tests/helpers/launchers/: native, dosbox, wine, qemu")
    parser.add_argument("--binary", required=True, help="the tool to run")
    parser.add_argument("--upper", action="store_true",
                        help="spell the mailbox files of before/ in upper case")
    expected.author_argument(parser)
    parser.add_argument("--timeout", type=float, default=120.0,
                        help="seconds per run (times DVXKU_TEST_TIME_SCALE)")
    parser.add_argument("--keep", action="store_true", help="keep each case's directory")


def start(options):
    global LAUNCHER
    options.timeout = harness.scaled(options.timeout)
    options.version = expected.build_version(options.release)
    try:
        LAUNCHER = launchers.load(options.launcher)
    except ModuleNotFoundError:
        raise SystemExit(f"run_cases: no launcher {options.launcher} in tests/helpers/launchers")
    harness.require(LAUNCHER.available(options.binary))


if __name__ == "__main__":
    sys.exit(harness.main(__doc__, arguments, start))
