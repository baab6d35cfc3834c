#!/usr/bin/env python3
"""Command lines that DOSBox's shell would change reach DVXKU.COM intact.

Each argument list runs on the native tool and on DVXKU.COM under DOSBox
(through the DOSBox launcher); console bytes, exit status and files must be
the same. The lists are the ones a batch file cannot pass on as written.

usage: command_tail_test.py DVXKU.COM NATIVE-DVXKU MAILBOX-DIR
"""

import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "launchers"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import dosbox  # noqa: E402
import tail_check  # noqa: E402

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


if __name__ == "__main__":
    # DOS may spell the files it makes in upper case.
    sys.exit(tail_check.run_tail_table(dosbox, ARGUMENT_LISTS, fold_case=True))
