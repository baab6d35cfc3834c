"""The one way a Python test of dvxku is written and run.

A test is a function registered with @test (or add(), for the tests a
script makes from a table or from data). It passes when it returns; it
fails when it raises Failure (through check, same, only_files, raises,
fail_if_any) or any other exception; it is skipped when it raises Skip with
the reason (what the machine does not allow here). main() runs the tests
the script itself registers (a module it imports for what that shares
brings no tests along):

  python3 -m SCRIPT [OPTION ...] [TEST ...]   the tests named (default: all)
  python3 -m SCRIPT --list                    each test's name and time limit

One line per test, "PASS NAME", "FAIL NAME: what was wrong" or "SKIP NAME:
reason" (the lines tests/helpers/skips.py reads), then "N passed, N failed,
N skipped". The exit status is 1 when a test failed, 77 (what ctest counts
as skipped, SKIP_RETURN_CODE) when none failed and none passed, else 0: a
test that could not run shows as skipped, never as passed.

Every time limit of the tests is multiplied by DVXKU_TEST_TIME_SCALE (a
positive number, default 1) for a slow or busy machine: scaled(seconds).
"""
import argparse
import contextlib
import os
import re
import sys
import traceback

from tests.helpers import files

# What ctest takes for "skipped" (SKIP_RETURN_CODE).
SKIPPED = 77
# The time limit --list gives a test that names none, in seconds, before
# DVXKU_TEST_TIME_SCALE (ctest scales the limits it is given).
DEFAULT_SECONDS = 120


class Skip(Exception):
    """The test cannot run here; the message says why."""


class Failure(Exception):
    """What the test found wrong."""


class _Test:
    def __init__(self, name, function, seconds):
        self.name, self.function, self.seconds = name, function, seconds
        # The module the test was written in (a script run is "__main__").
        self.module = function.__module__


_tests = []
# The script's options, once main() has read its command line.
options = None
# The name of a test as skips.py reads it from a SKIP line.
_NAME = re.compile(r"[^\s:]+")


def add(name, function, seconds=None):
    """Registers function() as the test `name` (no blank, no colon), with its time limit."""
    if not _NAME.fullmatch(name):
        raise ValueError(f"a test's name holds no blank and no colon: {name!r}")
    new = _Test(name, function, seconds)
    if any(t.name == name and t.module == new.module for t in _tests):
        raise ValueError(f"two tests named {name} in {new.module}")
    _tests.append(new)
    return function


def test(function=None, *, seconds=None):
    """@test or @test(seconds=N): registers the function as a test, named as the
    function without a leading "test_"."""
    def register(f):
        name = f.__name__[len("test_"):] if f.__name__.startswith("test_") else f.__name__
        return add(name, f, seconds)
    return register(function) if function is not None else register


def tests_of(modules=("__main__",)):
    """{name: test} of the tests written in those modules, in the order they were
    registered."""
    found = {}
    for t in _tests:
        if t.module in modules:
            if t.name in found:
                raise ValueError(f"two tests named {t.name}, in {found[t.name].module} and "
                                 f"{t.module}")
            found[t.name] = t
    return found


# The checks.

def check(condition, what):
    if not condition:
        raise Failure(what)


def same(expected, actual, what):
    """Fails with `what` and where they differ unless the two are equal (bytes are shown
    from their first difference on)."""
    if isinstance(expected, (bytes, bytearray)) and isinstance(actual, (bytes, bytearray)):
        difference = files.byte_difference(bytes(expected), bytes(actual))
        if difference is not None:
            raise Failure(f"{what} {difference}")
    elif expected != actual:
        raise Failure(f"{what}: {actual!r}, expected {expected!r}")


def fail_if_any(problems, separator="; "):
    """Fails with every problem of the list, when there is one."""
    if problems:
        raise Failure(separator.join(problems))


def raises(kind, function, *args, **kwargs):
    """The exception of type `kind` that function(*args, **kwargs) raises; fails when it
    raises none."""
    try:
        function(*args, **kwargs)
    except kind as e:
        return e
    raise Failure(f"{getattr(function, '__name__', function)}{args!r} raised no "
                  f"{kind.__name__}")


def only_files(directory, names_wanted):
    found = sorted(os.listdir(directory))
    check(found == sorted(names_wanted),
          f"the directory holds {found}, expected {sorted(names_wanted)}")


def stop(process):
    """Kills a process the test started and waits for it, if it still runs (a test that
    failed halfway leaves none behind)."""
    if process.poll() is None:
        process.kill()
        process.wait()


def require(ready):
    """Skips unless `ready`, a launcher's available() answer (ok, reason), says ok."""
    ok, why_not = ready
    if not ok:
        raise Skip(why_not)


@contextlib.contextmanager
def environment(**settings):
    """The environment with these settings (None: the variable unset) for the time of the
    with block, as it was afterwards."""
    saved = {name: os.environ.get(name) for name in settings}

    def put(values):
        for name, value in values.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value

    put(settings)
    try:
        yield
    finally:
        put(saved)


# Time limits.

TIME_SCALE_VARIABLE = "DVXKU_TEST_TIME_SCALE"


def time_scale():
    """The factor every time limit of the tests is multiplied by: DVXKU_TEST_TIME_SCALE
    (a positive number; default 1), more than 1 for a slow or busy machine."""
    text = os.environ.get(TIME_SCALE_VARIABLE, "").strip() or "1"
    try:
        value = float(text)
    except ValueError:
        value = 0.0
    if not value > 0 or value != value or value == float("inf"):
        raise SystemExit(f"{TIME_SCALE_VARIABLE}={text!r}: not a positive number")
    return value


def scaled(seconds):
    """A time limit of `seconds` on a machine of the usual speed, times DVXKU_TEST_TIME_SCALE."""
    return seconds * time_scale()


# Running.

def run(chosen, why_not=None, out=None):
    """Runs the tests `chosen` (every one skipped with `why_not` when it is given);
    prints a line each and the summary; gives the exit status."""
    out = out or sys.stdout
    passed = failed = skipped = 0
    for t in chosen:
        name = t.name
        try:
            if why_not is not None:
                raise Skip(why_not)
            t.function()
        except Skip as e:
            print(f"SKIP {name}: {e}", file=out)
            skipped += 1
        except Failure as e:
            print(f"FAIL {name}: {e}", file=out)
            failed += 1
        except Exception as e:  # a test that broke is a failure, never a pass
            print(f"FAIL {name}: {type(e).__name__}: {e}", file=out)
            out.flush()
            traceback.print_exc()
            failed += 1
        else:
            print(f"PASS {name}", file=out)
            passed += 1
        out.flush()
    print(f"{passed} passed, {failed} failed, {skipped} skipped", file=out)
    out.flush()
    if failed:
        return 1
    return SKIPPED if passed == 0 else 0


def main(doc, arguments=None, start=None, seconds=DEFAULT_SECONDS, argv=None, include=()):
    """The command line of a test script; gives its exit status. Its tests are those the
    script itself registers, and those of the modules in `include` (a module imported for
    what it shares brings no tests along).

    doc is the script's help; arguments(parser) adds the script's own options
    and operands, which the tests then find in harness.options; start(options)
    runs once before the tests: a Skip it raises skips every test with its
    reason, and the names it may give are the tests that apply here (the
    others are not run). `seconds` is the time limit --list gives a test that
    names none."""
    global options
    argv = sys.argv[1:] if argv is None else argv
    own = tests_of(("__main__",) + tuple(m.__name__ for m in include))
    if "--list" in argv:
        for t in own.values():
            print(t.name, t.seconds or seconds)
        return 0
    parser = argparse.ArgumentParser(description=doc,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    if arguments is not None:
        arguments(parser)
    parser.add_argument("--list", action="store_true",
                        help="print each test's name and its time limit in seconds, and end")
    parser.add_argument("tests", nargs="*", metavar="TEST",
                        help="the tests to run (default: every one): " + ", ".join(own))
    options = parser.parse_args(argv)
    unknown = [name for name in options.tests if name not in own]
    if unknown:
        parser.error(f"no such test: {', '.join(unknown)}")
    chosen = [own[name] for name in options.tests] or list(own.values())
    why_not = None
    if start is not None:
        try:
            applying = start(options)
        except Skip as e:
            why_not = str(e)
        else:
            if applying is not None:
                chosen = [t for t in chosen if t.name in applying]
    return run(chosen, why_not)
