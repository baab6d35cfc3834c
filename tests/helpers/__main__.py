"""The package's own tests, all at once (ctest's py_helpers):

  python3 -m tests.helpers
"""
import sys

from tests.helpers import (diagnostics_test, files_test, harness, qemu_launcher_test, skips_test,
                           users_test)

sys.exit(harness.main(__doc__, include=(files_test, users_test, diagnostics_test, skips_test,
                                        qemu_launcher_test)))
