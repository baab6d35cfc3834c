#!/usr/bin/env python3
"""The mailbox's files as links and devices, on the DOS and the Wine lane.

  mailbox_files_test.py --launcher dosbox|wine --binary PROGRAM --native DVXKU

Each case makes a mailbox whose init.dvx or dvxku.imp is a link (to
/dev/zero, /dev/full, users.dvx, init.dvx), runs the build under its
emulator and the native build on a mailbox of its own, and checks what
the build's run shows and leaves: the same as the native build's, or, where
the emulator itself does otherwise, that.

Links are a case for Windows (hard links and symbolic links) and for Linux,
not for DOS: DOS has no links, and a link that the host makes is, to DOS
under DOSBox, the file itself. DVXKU.COM cannot tell them apart, so the
link cases are not run on the DOS lane (the README and DVXKU.TXT say so).

One line per case (PASS, FAIL with what differed), then a count; the exit
status is 1 when a case failed, 77 when the emulator cannot run here.
"""
import argparse
import importlib
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(HERE, "launchers"))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import dvxku_files  # noqa: E402
import make_users  # noqa: E402

SKIPPED = 77
TIMEOUT = dvxku_files.scaled(60)
INIT = b"BOXADDRESS Q1BOX\r\n"


def users_of(count):
    return make_users.from_list([f"{make_users.call_sign(i).decode()} Q1BOX" for i in range(count)])


# (name, the lanes it is run on, what the mailbox holds: {name: bytes or a
# link target}, the argument words, what the emulator itself does otherwise:
# {lane: (status, text of its last report)})
CASES = [
    ("init.dvx a link to /dev/zero", ("dosbox", "wine"),
     {"init.dvx": "/dev/zero", "users.dvx": users_of(3)}, [], {}),
    # A device has no length to cut, and a write to /dev/full finds it full.
    # DOSBox fails the write of a host device it cannot write as an access
    # error of its own, 75, where DOS and the other builds see a full disk.
    ("dvxku.imp a link to /dev/full, the last block at the close", ("dosbox", "wine"),
     {"dvxku.imp": "/dev/full", "users.dvx": users_of(3)}, [b"q1box"],
     {"dosbox": (75, b"Pfad-/Datei-Zugriffsfehler")}),
    ("dvxku.imp a link to /dev/full, a block while the run goes on", ("dosbox", "wine"),
     {"dvxku.imp": "/dev/full", "users.dvx": users_of(40)}, [b"q1box"],
     {"dosbox": (75, b"Pfad-/Datei-Zugriffsfehler")}),
    ("dvxku.imp a hard link to users.dvx", ("wine",),
     {"users.dvx": users_of(3), "init.dvx": INIT, "dvxku.imp": ("hard", "users.dvx")}, [], {}),
    ("dvxku.imp a hard link to init.dvx, read", ("wine",),
     {"users.dvx": users_of(3), "init.dvx": INIT, "dvxku.imp": ("hard", "init.dvx")}, [], {}),
    ("dvxku.imp a hard link to init.dvx, the address given", ("wine",),
     {"users.dvx": users_of(3), "init.dvx": INIT, "dvxku.imp": ("hard", "init.dvx")},
     [b"q1box"], {}),
    ("dvxku.imp a symbolic link to users.dvx", ("wine",),
     {"users.dvx": users_of(3), "init.dvx": INIT, "dvxku.imp": "users.dvx"}, [b"q1box"], {}),
    ("dvxku.imp a symbolic link to init.dvx, the address given", ("wine",),
     {"users.dvx": users_of(3), "init.dvx": INIT, "dvxku.imp": "init.dvx"}, [b"q1box"], {}),
]


def make_mailbox(d, files):
    for name, what in files.items():
        path = os.path.join(d, name)
        if isinstance(what, bytes):
            with open(path, "wb") as f:
                f.write(what)
    for name, what in files.items():
        path = os.path.join(d, name)
        if isinstance(what, tuple):
            os.link(os.path.join(d, what[1]), path)
        elif isinstance(what, str):
            os.symlink(what, path)


def contents(d, files):
    """The bytes of the mailbox's plain files after the run."""
    out = {}
    for name, what in files.items():
        if isinstance(what, bytes):
            with open(os.path.join(d, name), "rb") as f:
                out[name] = f.read()
    return out


def last_report_text(console):
    marker = b" in Modul DVXKU    an Adresse 1000:"
    at = console.rfind(marker)
    if at < 0:
        return None
    return console[console.rfind(b"\r\n", 0, at) + 2:at]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True, choices=("dosbox", "wine"))
    parser.add_argument("--binary", required=True)
    parser.add_argument("--native", required=True)
    options = parser.parse_args()
    launcher = importlib.import_module(options.launcher)
    binary = os.path.abspath(options.binary)
    ok, why_not = launcher.available(binary)
    if not ok:
        print(f"SKIP: {why_not}")
        return SKIPPED
    if options.launcher == "dosbox":
        print("not a case for DOS: links (DOS has no links; under DOSBox a host's link is the "
              "file itself)")
    passed = failed = 0
    for name, lanes, files, args, otherwise in CASES:
        if options.launcher not in lanes:
            continue
        problems = []
        with tempfile.TemporaryDirectory(prefix="dvxku-files-") as there, \
                tempfile.TemporaryDirectory(prefix="dvxku-files-native-") as here:
            for d in (there, here):
                make_mailbox(d, files)
            native = subprocess.run([os.path.abspath(options.native)] + [a.decode() for a in args],
                                    cwd=here, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    timeout=TIMEOUT)
            try:
                console, status = launcher.run(binary, there, args, TIMEOUT)
            except Exception as e:  # a run that hangs or breaks is a failure
                console, status = b"", None
                problems.append(f"the run did not end: {e}")
            if status is not None:
                if options.launcher in otherwise:
                    want_status, want_text = otherwise[options.launcher]
                    if status != want_status or last_report_text(console) != want_text:
                        problems.append(f"status {status}, {console[-100:]!r}; expected "
                                        f"{want_status} with {want_text!r}")
                else:
                    difference = dvxku_files.byte_difference(native.stdout, console)
                    if difference is not None:
                        problems.append(f"console {difference}")
                    if status != native.returncode:
                        problems.append(f"status {status}, the native build's "
                                        f"{native.returncode}")
                if contents(there, files) != contents(here, files):
                    problems.append("the mailbox's files differ from the native build's after "
                                    "the run")
                if contents(there, files) != {n: w for n, w in files.items()
                                               if isinstance(w, bytes)}:
                    problems.append("a mailbox file was changed")
        if problems:
            failed += 1
            print(f"FAIL {name}: " + "; ".join(problems))
        else:
            passed += 1
            print(f"PASS {name}")
        sys.stdout.flush()
    print(f"{passed} passed, {failed} failed, 0 skipped")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
