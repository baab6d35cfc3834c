"""Another build run beside the native tool on fresh copies of a mailbox, compared.

The DOS and Wine lanes each hold a table of command lines that their
platform's shell or C runtime could change; tails_as_native() runs every list
on the native tool and through the build's launcher, each in a fresh copy of
a mailbox, and compares console bytes, exit status and files. main() is the
command line of such a table's script:

  python3 -m SCRIPT BINARY NATIVE-DVXKU MAILBOX-DIR [TEST ...]
"""
import os

from tests.helpers import harness, launchers
from tests.helpers.launchers import native

TIMEOUT = harness.scaled(60)


def tails_as_native(launcher, argument_lists, fold_case=False):
    """Fails unless every argument list gives the same console, status and files on the
    build as on the native tool (names in any letter case with fold_case)."""
    options = harness.options
    differ = []
    for args in argument_lists:
        want = launchers.run_on_copy(native, options.native, options.mailbox, args, TIMEOUT,
                                     fold_case)
        got = launchers.run_on_copy(launcher, options.binary, options.mailbox, args, TIMEOUT,
                                    fold_case)
        line = next((l for l in got[0].split(b"\r\n") if l.startswith(b"Using")), b"")
        print(("  same    " if want == got else "  differs ") + f"{args!r:.50}: {line!r:.60}")
        if want != got:
            differ.append(f"{args!r}: native {want[0]!r} {want[1]}, "
                          f"{launcher.NAME} {got[0]!r} {got[1]}")
    harness.fail_if_any(differ, "\n  ")


def arguments(parser):
    """BINARY NATIVE-DVXKU MAILBOX-DIR: the build, the native tool and a mailbox."""
    parser.add_argument("binary", type=os.path.abspath, help="the build under test")
    parser.add_argument("native", type=os.path.abspath, help="the native tool")
    parser.add_argument("mailbox", type=os.path.abspath,
                        help="the mailbox folder each run gets a copy of")


def main(doc, launcher):
    """The command line of a script of such tests on `launcher`'s build."""
    return harness.main(doc, arguments,
                        lambda options: harness.require(launcher.available(options.binary)))
