"""Command lines that DOSBox's shell would change reach DVXKU.COM intact.

  python3 -m tests.dos.command_tail_test DVXKU.COM NATIVE-DVXKU MAILBOX-DIR

Each argument list runs on the native tool and on DVXKU.COM under DOSBox
(through the DOSBox launcher); console bytes, exit status and files must be
the same. The lists are the ones a batch file cannot pass on as written.
"""
import sys

from tests.e2e import side_by_side
from tests.helpers.harness import test
from tests.helpers.launchers import dosbox

ARGUMENT_LISTS = [
    [b"q1box "],                   # a trailing blank, which the shell drops
    [b"q1box", b""],               # the same, as an empty second word
    [b"q1box\t"],                  # a trailing tab
    [b"a<b>c|d"],                  # redirection characters
    [b'a"b'],                      # an unpaired quote
    [b"a%1%b"],                    # batch-file parameters
    [b"a\x1ab"],                   # Ctrl-Z, the end of a batch file
    [b"x" * 126, b"yz"],           # past the 127 bytes of the tail area
]


@test
def test_tails_as_the_native_tool_sees_them():
    # DOS may spell the files it makes in upper case.
    side_by_side.tails_as_native(dosbox, ARGUMENT_LISTS, fold_case=True)


if __name__ == "__main__":
    sys.exit(side_by_side.main(__doc__, dosbox))
