"""DVXKU.COM under DOSBox reporting different DOS versions.

  python3 -m tests.dos.dos_version_test DVXKU.COM NATIVE-DVXKU MAILBOX-DIR

Below 2.10 the run ends at once with the start-up failure: CR LF, the text,
CR LF, no file touched, exit status 1. From 2.10 on it runs as the native
tool does, byte for byte.
"""
import sys

from tests.dos import startup
from tests.e2e import side_by_side
from tests.helpers import harness, launchers
from tests.helpers.harness import same, test
from tests.helpers.launchers import dosbox, native

STARTUP_FAILURE = b"DOS 2.10 oder h\x94here Version erforderlich"


@test
def test_versions_before_2_10_end_with_the_startup_failure():
    for version in [(2, 0), (2, 9), (1, 0)]:
        startup.check_startup_failure(harness.options.binary, harness.options.mailbox,
                                      STARTUP_FAILURE, f"DOS {version[0]}.{version[1]:02d}",
                                      dos_version=version)


@test
def test_versions_from_2_10_on_run_as_the_native_tool():
    options = harness.options
    want = launchers.run_on_copy(native, options.native, options.mailbox, [], startup.TIMEOUT,
                                 fold_case=True)
    same(0, want[1], "the native tool's exit status")
    for version in [(2, 10), (3, 30)]:
        got = launchers.run_on_copy(dosbox, options.binary, options.mailbox, [], startup.TIMEOUT,
                                    fold_case=True, dos_version=version)
        label = f"DOS {version[0]}.{version[1]:02d}"
        same(want[0], got[0], f"{label}: the native tool's console bytes")
        same(want[1], got[1], f"{label}: the native tool's exit status")
        same(want[2], got[2], f"{label}: the native tool's files")


if __name__ == "__main__":
    sys.exit(side_by_side.main(__doc__, dosbox))
