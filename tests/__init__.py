"""The tests of dvxku.

Every Python script of the tests (and of bench/) is run as a module from the
repository's root, by ctest as by hand:

    python3 -m tests.e2e.run_cases --launcher native --binary build/dvxku

so that what the scripts share, the package tests.helpers, is imported the
one way everywhere: `from tests.helpers import harness, expected, users`.
"""
