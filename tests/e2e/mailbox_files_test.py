"""The mailbox's files as links and devices, on the DOS and the Wine lane.

  python3 -m tests.e2e.mailbox_files_test --launcher dosbox|wine --binary PROGRAM --native DVXKU

Each case makes a mailbox whose init.dvx or dvxku.imp is a link (to
/dev/zero, /dev/full, users.dvx, init.dvx), runs the build under its
emulator and the native build on a mailbox of its own, and checks what
the build's run shows and leaves: the same as the native build's, or, where
the emulator itself does otherwise, that.

Links are a case for Windows (hard links and symbolic links) and for Linux,
not for DOS: DOS has no links, and a link that the host makes is, to DOS
under DOSBox, the file itself. DVXKU.COM cannot tell them apart, so the
link cases are not run on the DOS lane (the README and DVXKU.TXT say so).

Each case is a test of tests/helpers/harness.py (one line each, then the
summary; exit status 1 when a case failed, 77 when the emulator cannot run
here).
"""
import os
import subprocess
import sys
import tempfile

from tests.helpers import expected, files, harness, launchers, users

TIMEOUT = harness.scaled(60)
INIT = b"BOXADDRESS Q1BOX\r\n"
LAUNCHER = None


def users_of(count):
    return users.numbered(count)[0]


# (name, the lanes it is run on, what the mailbox holds: {name: bytes or a
# link target}, the argument words, what the emulator itself does otherwise:
# {lane: the error it ends with, its exit status and its last report})
CASES = [
    ("init_on_dev_zero", ("dosbox", "wine"),
     {"init.dvx": "/dev/zero", "users.dvx": users_of(3)}, [], {}),
    # A device has no length to cut, and a write to /dev/full finds it full.
    # DOSBox fails the write of a host device it cannot write as an access
    # error of its own, 75, where DOS and the other builds see a full disk.
    ("import_on_dev_full_last_block_at_the_close", ("dosbox", "wine"),
     {"dvxku.imp": "/dev/full", "users.dvx": users_of(3)}, [b"q1box"], {"dosbox": 75}),
    ("import_on_dev_full_a_block_while_the_run_goes_on", ("dosbox", "wine"),
     {"dvxku.imp": "/dev/full", "users.dvx": users_of(40)}, [b"q1box"], {"dosbox": 75}),
    ("import_hard_link_to_users", ("wine",),
     {"users.dvx": users_of(3), "init.dvx": INIT, "dvxku.imp": ("hard", "users.dvx")}, [], {}),
    ("import_hard_link_to_init_read", ("wine",),
     {"users.dvx": users_of(3), "init.dvx": INIT, "dvxku.imp": ("hard", "init.dvx")}, [], {}),
    ("import_hard_link_to_init_address_given", ("wine",),
     {"users.dvx": users_of(3), "init.dvx": INIT, "dvxku.imp": ("hard", "init.dvx")},
     [b"q1box"], {}),
    ("import_symbolic_link_to_users", ("wine",),
     {"users.dvx": users_of(3), "init.dvx": INIT, "dvxku.imp": "users.dvx"}, [b"q1box"], {}),
    ("import_symbolic_link_to_init_address_given", ("wine",),
     {"users.dvx": users_of(3), "init.dvx": INIT, "dvxku.imp": "init.dvx"}, [b"q1box"], {}),
]


def make_mailbox(d, mailbox):
    for name, what in mailbox.items():
        path = os.path.join(d, name)
        if isinstance(what, bytes):
            with open(path, "wb") as f:
                f.write(what)
    for name, what in mailbox.items():
        path = os.path.join(d, name)
        if isinstance(what, tuple):
            os.link(os.path.join(d, what[1]), path)
        elif isinstance(what, str):
            os.symlink(what, path)


def contents(d, mailbox):
    """The bytes of the mailbox's plain files after the run."""
    out = {}
    for name, what in mailbox.items():
        if isinstance(what, bytes):
            with open(os.path.join(d, name), "rb") as f:
                out[name] = f.read()
    return out


def last_report_text(console):
    at = console.rfind(expected.REPORT_AT)
    if at < 0:
        return None
    return console[console.rfind(b"\r\n", 0, at) + 2:at]


def case_test(files_there, args, otherwise):
    """The test of one case: the build's run against the native build's, or against
    what the emulator itself does otherwise."""
    def run():
        problems = []
        with tempfile.TemporaryDirectory(prefix="dvxku-files-") as there, \
                tempfile.TemporaryDirectory(prefix="dvxku-files-native-") as here:
            for d in (there, here):
                make_mailbox(d, files_there)
            native = subprocess.run([harness.options.native] + [a.decode() for a in args], cwd=here,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    timeout=TIMEOUT)
            try:
                console, status = LAUNCHER.run(harness.options.binary, there, args, TIMEOUT)
            except Exception as e:  # a run that hangs or breaks is a failure
                raise harness.Failure(f"the run did not end: {e}")
            if LAUNCHER.NAME in otherwise:
                number = otherwise[LAUNCHER.NAME]
                if status != number or last_report_text(console) != expected.TEXTS[number]:
                    problems.append(f"status {status}, {console[-100:]!r}; expected {number} "
                                    f"with {expected.TEXTS[number]!r}")
            else:
                difference = files.byte_difference(native.stdout, console)
                if difference is not None:
                    problems.append(f"console {difference}")
                if status != native.returncode:
                    problems.append(f"status {status}, the native build's {native.returncode}")
            if contents(there, files_there) != contents(here, files_there):
                problems.append("the mailbox's files differ from the native build's after the "
                                "run")
            if contents(there, files_there) != {n: w for n, w in files_there.items()
                                                 if isinstance(w, bytes)}:
                problems.append("a mailbox file was changed")
        harness.fail_if_any(problems)
    return run


for name, lanes, files_there, args, otherwise in CASES:
    harness.add(name, case_test(files_there, args, otherwise))


def arguments(parser):
    parser.add_argument("--launcher", required=True, choices=("dosbox", "wine"))
    parser.add_argument("--binary", required=True, type=os.path.abspath)
    parser.add_argument("--native", required=True, type=os.path.abspath)


def start(options):
    global LAUNCHER
    LAUNCHER = launchers.load(options.launcher)
    harness.require(LAUNCHER.available(options.binary))
    if options.launcher == "dosbox":
        print("not a case for DOS: links (DOS has no links; under DOSBox a host's link is the "
              "file itself)")
    return [name for name, lanes, _, _, _ in CASES if options.launcher in lanes]


if __name__ == "__main__":
    sys.exit(harness.main(__doc__, arguments, start))
