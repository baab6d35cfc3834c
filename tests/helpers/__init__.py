"""What the Python tests share, each thing in one place.

  harness      the one way a Python test is written and run: a registry of
               test functions, Skip and Failure, check and same, main()
               with --list for ctest, the PASS/FAIL/SKIP lines and the
               summary, exit status 1, 77 or 0; the time scale of the limits
  expected     the bytes the tool must write: its console lines (banner,
               announcement, progress, summary, report, start-up failure,
               key prompt), the import line, whole runs worked out from the
               records; the banner's default author
  users        users.dvx: the record layout, and the maker of users.dvx
               files from a readable list or synthetic records (also a
               command: python3 -m tests.helpers.users --help)
  files        the escaped form of the cases, the line that says where two
               byte strings part, directory snapshots, mailbox copies and
               scratch directories
  diagnostics  the line on standard error after a report, as the table
               src/platform/hosted/diagnostics.tsv gives it
  skips        the skip policy: every skip of a ctest run shown, and with
               DVXKU_NO_SKIPS=1 failed unless tests/allowed_skips.txt allows
               it (python3 -m tests.helpers.skips ...)
  terminal     the pseudo-terminal of the key prompt and Ctrl-C tests
  launchers    one module per build that runs the tool once (native,
               dosbox, wine, qemu), and a run on a fresh copy of a mailbox

Every script runs as a module from the repository's root (python3 -m
tests.e2e.run_cases ...): no script changes sys.path. `python3 -m
tests.helpers` runs the package's own tests.
"""
import os

# The repository's root, where the scripts are run from.
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
