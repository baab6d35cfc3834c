#!/usr/bin/env python3
"""Runs the end-to-end cases of tests/cases/ through one launcher.

  run_cases.py --launcher NAME --binary PATH [--upper] [CASE ...]

Every case (or each one named) runs once in a fresh temporary directory; the
console bytes, the exit status and every file of the directory afterwards are
compared byte for byte with what the case expects. One line per case (PASS,
FAIL or SKIP with the reason), then "N passed, N failed, N skipped". The exit
status is 0 exactly when no case failed. The case format is described in
tests/e2e/README.md.
"""
import argparse
import importlib
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CASES = os.path.join(ROOT, "tests", "cases")
LAUNCHERS = os.path.join(HERE, "launchers")

sys.path.insert(0, os.path.join(ROOT, "tools"))
import dvxku_files  # noqa: E402
import make_users  # noqa: E402


class CaseError(Exception):
    """A case that is written wrongly: reported as a failure of the case."""


def read_text(path):
    with open(path, "rb") as f:
        return f.read().decode("latin-1")


def file_set(directory, author):
    """The files a case directory describes: {name: bytes, or None for a directory}.

    NAME.esc is the escaped form of NAME; users.txt (any letter case) is a
    readable user list that becomes users.dvx (same letter case); anything
    else is taken as it is. A subdirectory stands for a directory of that name
    (only its presence counts; a file in it, such as .keep, only keeps it in git).
    """
    files = {}
    if not os.path.isdir(directory):
        return files
    for entry in sorted(os.listdir(directory)):
        path = os.path.join(directory, entry)
        if os.path.isdir(path):
            name, data = entry, None
        elif entry.endswith(".esc"):
            name, data = entry[:-4], dvxku_files.unescape(read_text(path), author)
        elif entry.lower() == "users.txt":
            name = entry[:-4] + (".DVX" if entry[-4:].isupper() else ".dvx")
            data = make_users.from_list(read_text(path).splitlines())
        else:
            name = entry
            with open(path, "rb") as f:
                data = f.read()
        if name in files:
            raise CaseError(f"{directory}: {name} is given twice")
        files[name] = data
    return files


def read_variants(case_dir, author):
    """{suffix: argument words} of a case run once per line of its `variants` file.

    Each line is a suffix naming the variant, then its argument words, each
    after a tab and escaped. Every variant expects the same files and console.
    """
    path = os.path.join(case_dir, "variants")
    if not os.path.exists(path):
        return None
    variants = {}
    for line in read_text(path).split("\n"):
        if not line.strip():
            continue
        suffix, *words = line.split("\t")
        if suffix in variants:
            raise CaseError(f"variant {suffix} is given twice")
        variants[suffix] = [dvxku_files.unescape(w, author) for w in words]
    return variants


def read_args(case_dir, author):
    """The argument words: one per line of `args`, escaped; an empty line is an empty word."""
    path = os.path.join(case_dir, "args")
    if not os.path.exists(path):
        return []
    lines = read_text(path).split("\n")
    if lines[-1] == "":
        lines.pop()
    return [dvxku_files.unescape(line, author) for line in lines]


def write_tree(workdir, files):
    for name, data in files.items():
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
            problems.append(f"{name} {dvxku_files.byte_difference(data, found)}")
    for name in sorted(remaining):
        problems.append(f"{name} should not exist")
    return problems


def run_case(case_dir, launcher, binary, options, args=None):
    author = options.author
    expected_dir = os.path.join(case_dir, "expected")
    console_path = os.path.join(expected_dir, "console")
    if os.path.exists(console_path + ".esc"):
        expected_console = dvxku_files.unescape(read_text(console_path + ".esc"), author)
    elif os.path.exists(console_path):
        with open(console_path, "rb") as f:
            expected_console = f.read()
    else:
        raise CaseError("expected/console is missing")
    status_path = os.path.join(expected_dir, "status")
    if not os.path.exists(status_path):
        raise CaseError("expected/status is missing")
    expected_status = int(read_text(status_path).strip())
    if args is None:
        args = read_args(case_dir, author)
    before = file_set(os.path.join(case_dir, "before"), author)
    after = file_set(os.path.join(expected_dir, "files"), author)
    if options.upper and len({n.upper() for n in before}) != len(before):
        raise CaseError("before/ holds names that differ only in letter case")

    workdir = tempfile.mkdtemp(prefix="dvxku-case-")
    try:
        write_tree(workdir, {(n.upper() if options.upper else n): d for n, d in before.items()})
        try:
            console, status = launcher.run(binary, workdir, args, options.timeout)
        except Exception as e:  # a launcher that could not run the tool fails the case
            return [f"the run did not complete: {type(e).__name__}: {e}"]
        problems = []
        if status != expected_status:
            problems.append(f"exit status {status}, expected {expected_status}")
        if console != expected_console:
            problems.append(f"console {dvxku_files.byte_difference(expected_console, console)}")
        want = expected_tree(before, after, options.upper)
        problems += compare_trees(want, dvxku_files.snapshot(workdir),
                                  launcher.CASE_INSENSITIVE_NAMES)
        return problems
    finally:
        if options.keep:
            print(f"  (kept {workdir})")
        else:
            shutil.rmtree(workdir, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description="Runs the end-to-end cases.")
    parser.add_argument("--launcher", required=True, help="a module of tests/e2e/launchers/")
    parser.add_argument("--binary", required=True, help="the tool to run")
    parser.add_argument("--upper", action="store_true",
                        help="spell the mailbox files of before/ in upper case")
    parser.add_argument("--author",
                        help="the author's address in the banner (the build setting; default: "
                             "the default of DVXKU_AUTHOR_ADDRESS in CMakeLists.txt)")
    parser.add_argument("--timeout", type=float, default=120.0,
                        help="seconds per run (times DVXKU_TEST_TIME_SCALE)")
    parser.add_argument("--keep", action="store_true", help="keep each case's directory")
    parser.add_argument("cases", nargs="*", help="case names (default: every case)")
    options = parser.parse_args()
    if options.author is None:
        options.author = dvxku_files.default_author()
    options.timeout = dvxku_files.scaled(options.timeout)

    launcher_path = os.path.join(LAUNCHERS, options.launcher + ".py")
    if not os.path.exists(launcher_path):
        parser.error(f"no launcher {launcher_path}")
    # The launcher is named on the command line, so it is imported by that name.
    sys.path.insert(0, LAUNCHERS)
    launcher = importlib.import_module(options.launcher)
    names = options.cases or sorted(
        e for e in os.listdir(CASES) if os.path.isdir(os.path.join(CASES, e)))
    ready, why_not = launcher.available(options.binary)

    passed = failed = skipped = 0
    for name in names:
        case_dir = os.path.join(CASES, name)
        skip_files = [os.path.join(case_dir, "skip." + launcher.NAME)]
        if options.upper:
            skip_files.append(os.path.join(case_dir, "skip.upper"))
        reason = None
        if not ready:
            reason = why_not
        elif not os.path.isdir(case_dir):
            print(f"FAIL {name}: no such case")
            failed += 1
            continue
        for path in skip_files:
            if reason is None and os.path.exists(path):
                reason = read_text(path).strip() or os.path.basename(path)
        if reason is not None:
            print(f"SKIP {name}: {reason}")
            skipped += 1
            continue
        try:
            variants = read_variants(case_dir, options.author)
        except (CaseError, ValueError) as e:
            print(f"FAIL {name}: the case cannot be read: {e}")
            failed += 1
            continue
        runs = [(name, None)] if variants is None else [
            (f"{name}:{suffix}", words) for suffix, words in variants.items()]
        for run_name, args in runs:
            try:
                problems = run_case(case_dir, launcher, options.binary, options, args)
            except (CaseError, ValueError, OSError, SystemExit) as e:
                problems = [f"the case cannot be read: {e}"]
            if problems:
                print(f"FAIL {run_name}: " + "; ".join(problems))
                failed += 1
            else:
                print(f"PASS {run_name}")
                passed += 1
            sys.stdout.flush()
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
