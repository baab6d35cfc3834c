"""A Windows archive as a Windows sysop gets it, checked and run under Wine.

  python3 -m tests.win32.package_test ZIP PROGRAM-NAME PROGRAM DVXKU.TXT NATIVE-DVXKU

The archive must hold exactly the program (PROGRAM-NAME, the bytes of
PROGRAM), README.TXT (plain ASCII, CR LF, at most 80 columns), DVXKU-RUN.BAT,
the example mailbox, DVXKU.TXT as built and LICENSE.TXT, the texts with CR
LF; every program README.TXT and DVXKU-RUN.BAT name must be the one the
archive holds (or cmd.exe). Then it is unpacked into an empty folder, the
guide's "Try it" commands are run there as printed by Wine's cmd and must
write the native tool's import file, and DVXKU-RUN.BAT is run by Wine's cmd
(wine cmd /c): on the example mailbox it must say the run is
complete, end with 0 and leave the import file the native tool writes; on
the mailbox without init.dvx it must take the branch of status 53, show the
failure line and end with 53; and put into the mailbox's folder with the
program, as the guide says, it must run there without being told the
folder (one whose name has a blank, as the guide's quoted schtasks line
has it); given a folder that is not there, it must say so and end with 1.
Two tests: the contents, and the batch under Wine (skipped where Wine cannot
run the program here).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

from tests.helpers import ROOT, diagnostics, files, harness
from tests.helpers.harness import test
from tests.helpers.launchers import wine

TIMEOUT = harness.scaled(120)
TEXTS = ("README.TXT", "DVXKU-RUN.BAT", "LICENSE.TXT")


def check_contents(archive, program_name, program, dos_text, check):
    names = archive.namelist()
    want = [program_name, "README.TXT", "DVXKU-RUN.BAT", "mailbox/init.dvx",
            "mailbox/users.dvx", "DVXKU.TXT", "LICENSE.TXT"]
    check(names == want, f"the archive holds {names}, expected {want}")
    with open(program, "rb") as f:
        check(archive.read(program_name) == f.read(), f"{program_name} is not {program}")
    with open(dos_text, "rb") as f:
        check(archive.read("DVXKU.TXT") == f.read(), "DVXKU.TXT is not the one built")
    for name in TEXTS:
        data = archive.read(name)
        check(data.count(b"\n") == data.count(b"\r\n") > 0 and data.endswith(b"\r\n"),
              f"{name}: not CR LF throughout")
    guide = archive.read("README.TXT")
    check(all(b < 0x80 for b in guide), "README.TXT is not plain ASCII")
    wide = [n for n, line in enumerate(guide.split(b"\r\n"), 1) if len(line) > 80]
    check(not wide, f"README.TXT: lines {wide} are wider than 80 columns")
    check(program_name.encode() in guide and b"schtasks /Create" in guide,
          "README.TXT does not name the program and the Task Scheduler line")
    for name in ("README.TXT", "DVXKU-RUN.BAT"):
        # The batch's own folder, %~dp0, is no part of a name.
        text = archive.read(name).replace(b"%~dp0", b" ")
        named = {m.lower() for m in re.findall(rb"[\w-]+\.exe\b", text, re.I)}
        others = named - {program_name.lower().encode(), b"cmd.exe"}
        check(not others, f"{name} names {sorted(others)}, which the archive does not hold")


def guide_commands(guide):
    """The commands of README.TXT's "Try it": the indented lines after "and run"."""
    lines = guide.decode("ascii").split("\r\n")
    start = lines.index("Try it")
    commands = []
    for line in lines[start:]:
        if line.startswith("    "):
            commands.append(line.strip())
        elif commands:
            break
    return commands


def run_batch(prefix, folder, batch, argument):
    """wine cmd /c BATCH [ARGUMENT] in `folder`; gives (what it printed, status)."""
    command = [wine.wine_program(), "cmd", "/c", wine.windows_path(batch)]
    if argument is not None:
        command.append(wine.windows_path(argument))
    p = subprocess.run(command, cwd=folder, env=wine.environment(prefix),
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
    return p.stdout + p.stderr, p.returncode


def native_import(native, mailbox):
    with tempfile.TemporaryDirectory(prefix="dvxku-native-") as work:
        files.copy_mailbox(mailbox, work)
        subprocess.run([native], cwd=work, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=TIMEOUT, check=True)
        with open(os.path.join(work, "dvxku.imp"), "rb") as f:
            return f.read()


def check_runs(archive, program, native, check):
    prefix = wine.prefix_for(program)
    want_import = native_import(native, os.path.join(ROOT, "examples", "mailbox"))
    line_53 = diagnostics.failure_line(53, "0201", "Datei nicht gefunden").encode("cp437")
    with tempfile.TemporaryDirectory(prefix="dvxku-package-") as top:
        unpacked = os.path.join(top, "unpacked")
        os.mkdir(unpacked)
        archive.extractall(unpacked)
        batch = os.path.join(unpacked, "DVXKU-RUN.BAT")
        mailbox = os.path.join(unpacked, "mailbox")

        # The guide's first commands as printed, in the unpacked folder.
        commands = guide_commands(archive.read("README.TXT"))
        check(commands == ["cd mailbox", "..\\dvxku.exe"], f"README.TXT's Try it: {commands}")
        p = subprocess.run([wine.wine_program(), "cmd", "/c", " && ".join(commands)],
                           cwd=unpacked, env=wine.environment(prefix), stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=TIMEOUT)
        imp = os.path.join(mailbox, "dvxku.imp")
        check(p.returncode == 0 and b" 9 Users in Q1BOX" in p.stdout,
              f"the guide's Try it: status {p.returncode}: {p.stdout[-200:]!r} {p.stderr!r}")
        check(os.path.exists(imp) and files.read(imp) == want_import,
              "the guide's Try it: dvxku.imp is not the native one")
        os.remove(imp)

        said, status = run_batch(prefix, unpacked, batch, mailbox)
        check(status == 0, f"the example mailbox: status {status}: {said!r}")
        check(b"dvxku.imp is complete." in said, f"the example mailbox: the batch said {said!r}")
        with open(os.path.join(mailbox, "dvxku.imp"), "rb") as f:
            check(f.read() == want_import, "the example mailbox: dvxku.imp is not the native one")

        os.remove(os.path.join(mailbox, "init.dvx"))
        said, status = run_batch(prefix, unpacked, batch, mailbox)
        check(status == 53, f"without init.dvx: status {status}: {said!r}")
        check(b"init.dvx is missing: is this the mailbox's folder?" in said and line_53 in said,
              f"without init.dvx: the batch said {said!r}")

        said, status = run_batch(prefix, unpacked, batch, os.path.join(top, "nowhere"))
        check(status == 1 and b"There is no folder" in said,
              f"a folder that is not there: status {status}: {said!r}")

        # As the guide has it: the batch and the program in the mailbox's
        # folder, started from elsewhere without naming the folder.
        own = os.path.join(top, "DRAVIX BOX")
        shutil.copytree(os.path.join(ROOT, "examples", "mailbox"), own)
        for name in (os.path.basename(program_name_in(archive)), "DVXKU-RUN.BAT"):
            shutil.copy(os.path.join(unpacked, name), own)
        said, status = run_batch(prefix, top, os.path.join(own, "DVXKU-RUN.BAT"), None)
        check(status == 0 and b"dvxku.imp is complete." in said,
              f"in its own folder: status {status}: {said!r}")
        check(os.path.exists(os.path.join(own, "dvxku.imp")), "in its own folder: no dvxku.imp")


def program_name_in(archive):
    return archive.namelist()[0]


def findings(checks):
    """Runs checks(check) with a check that notes each problem; fails with every one."""
    problems = []

    def check(condition, what):
        if not condition:
            problems.append(what)
        return condition

    checks(check)
    harness.fail_if_any(problems, "\n  ")


@test
def test_contents():
    options = harness.options
    with zipfile.ZipFile(options.zip) as archive:
        findings(lambda check: check_contents(archive, options.program_name, options.program,
                                              options.dos_text, check))


@test
def test_batch_under_wine():
    options = harness.options
    harness.require(wine.available(options.program))
    with zipfile.ZipFile(options.zip) as archive:
        findings(lambda check: check_runs(archive, options.program, options.native, check))


def arguments(parser):
    parser.add_argument("zip", help="the archive")
    parser.add_argument("program_name", help="the program's name in it")
    parser.add_argument("program", type=os.path.abspath, help="the program as built")
    parser.add_argument("dos_text", help="DVXKU.TXT as built")
    parser.add_argument("native", type=os.path.abspath, help="the native tool")


if __name__ == "__main__":
    sys.exit(harness.main(__doc__, arguments))
