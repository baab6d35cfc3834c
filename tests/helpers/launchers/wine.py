"""Runs dvxku.exe under Wine, headless.

Wine gets a prefix of its own for each width of program, so that the 64-bit
and the 32-bit lanes each run in a Wine of their own: DVXKU_WINEPREFIX (else
wine-prefix next to the tool, in the build directory) with -win64 or -win32
after it. A prefix is made on first use: under a lock, so that lanes run
side by side by ctest make it once between them, and marked ready only when
it is complete, so that an interrupted first start is made again rather than
used half made. A prefix found made for the other width (a 32-bit one, say,
made while 64-bit Wine was missing) or broken is made anew, and so is one
that was ready but cannot run the program at hand. No window or dialog is
ever needed: no display is handed on, and the parts of Wine that would offer
to install Mono or Gecko or write menu entries into the home directory are
turned off.

Wine builds a program's command line from the words it is started with and
quotes every word with a blank, a tab or a quote in it, and every empty
one. The tool reads its tail from the command line as typed, so the words
must reach it joined by single blanks, exactly as the native build forms
its tail: dvxku_runtail.exe (DVXKU_WINE_RUNTAIL, else found in the Windows
sub-build beside the tool) starts the tool with that command line, byte for
byte, from a file. Standard output goes to a file, standard input is
/dev/null. Code page 1252 (Wine's choice for the C locale) carries every
byte but NUL through the command line unchanged.

Run on its own, `python3 -m tests.helpers.launchers.wine PROGRAM [WORD ...]`
runs a Windows program in the prefix of its width and ends with its exit
status, or with 77 (skipped) and the reason when Wine cannot run it here.
"""

import contextlib
import fcntl
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

from tests.helpers import diagnostics, harness

NAME = "wine"
# Wine finds an existing file in any letter case but creates and keeps
# names exactly as given: they must come out as on Linux.
CASE_INSENSITIVE_NAMES = False

READY_MARK = ".dvxku-ready"
# Seconds, before DVXKU_TEST_TIME_SCALE: making a prefix, and the first
# start of the loader in it.
PREFIX_TIMEOUT = 600
PROBE_TIMEOUT = 120
# The loader's answer when it is started without its two arguments.
LOADER_USAGE_STATUS = 125
# Seconds the server of a prefix stays after the last program in it ended.
SERVER_LINGER = 30
# What Wine writes (through its start.exe) when it takes a file for no program
# it can run, and how often the loader is started before that counts: once in
# some thousands of starts, on a busy machine, Wine has taken the loader so
# (the very words, "ShellExecuteEx failed: File not found", that a file which
# is no program gets) while the loader was there all along.
WINE_COULD_NOT_START = b"Application could not be started"
LOADER_STARTS = 3


def wine_program():
    return shutil.which("wine")


def architecture(program):
    """Wine's name for the width of a Windows program: win64 or win32."""
    return "win64" if is_64_bit(program) else "win32"


def prefix_for(binary):
    base = os.environ.get("DVXKU_WINEPREFIX")
    if not base:
        base = os.path.join(os.path.dirname(os.path.abspath(binary)), "wine-prefix")
    return os.path.abspath(base) + "-" + architecture(binary)


def loader_for(binary):
    named = os.environ.get("DVXKU_WINE_RUNTAIL")
    if named:
        return os.path.abspath(named)
    here = os.path.dirname(os.path.abspath(binary))
    for arch in ("x64", "x86"):
        candidate = os.path.join(here, "windows", arch, "tests", "win32", "dvxku_runtail.exe")
        if os.path.isfile(candidate) and is_64_bit(candidate) == is_64_bit(binary):
            return candidate
    return None


def is_64_bit(program):
    """Whether a Windows program is for x86-64 (its PE header says so)."""
    with open(program, "rb") as f:
        header = f.read(4096)
    at = int.from_bytes(header[0x3C:0x40], "little")
    return header[at + 4:at + 6] == b"\x64\x86"


def environment(prefix):
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "WINEARCH"):
        env.pop(name, None)
    env.update(
        WINEPREFIX=prefix,
        WINEDEBUG="-all",
        WINEDLLOVERRIDES="mscoree=d;mshtml=d;winemenubuilder.exe=d",
        # Code page 1252 and OEM code page 437 whatever the user's locale.
        LC_ALL="C",
    )
    return env


def windows_path(path):
    """The path as Wine's drive Z: (the Unix root) shows it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


@contextlib.contextmanager
def locked(path):
    with open(path, "a") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(f, fcntl.LOCK_UN)


def ready_mark(prefix):
    """What the ready mark of a prefix says (each making writes its own), or None."""
    try:
        with open(os.path.join(prefix, READY_MARK)) as f:
            return f.read()
    except OSError:
        return None


def prefix_problem(prefix, arch):
    """"" when the prefix is ready for programs of that width, else what is wrong with it."""
    if ready_mark(prefix) is None:
        return "it is not made"
    try:
        with open(os.path.join(prefix, "system.reg"), "rb") as f:
            head = f.read(4096)
    except OSError:
        return "it has no system.reg"
    made_for = re.search(rb"^#arch=(\w+)", head, re.MULTILINE)
    if made_for is None:
        return "its system.reg names no architecture"
    if made_for.group(1).decode() != arch:
        return f"it was made for {made_for.group(1).decode()}"
    if not os.path.isdir(os.path.join(prefix, "dosdevices", "z:")):
        return "it has no drive Z:"
    return ""


def make_prefix(prefix, arch, failed_mark=None):
    """Makes the prefix for programs of width `arch` (win64, win32) unless it is ready for
    them; gives "" or why it cannot be made. failed_mark, the ready mark of a prefix that
    could not run a program, has it made anew, unless another process has done so since."""
    if failed_mark is None and not prefix_problem(prefix, arch):
        return ""
    os.makedirs(os.path.dirname(prefix), exist_ok=True)
    with locked(prefix + ".lock"):
        if not prefix_problem(prefix, arch) and (failed_mark is None or
                                                 ready_mark(prefix) != failed_mark):
            return ""
        env = environment(prefix)
        limit = harness.scaled(PREFIX_TIMEOUT)
        try:
            if os.path.exists(prefix):
                # Its server, if one still runs, lets go of it first.
                subprocess.run(["wineserver", "-k"], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               timeout=limit, check=False)
                shutil.rmtree(prefix, ignore_errors=True)
            boot = subprocess.run([wine_program(), "wineboot", "--init"],
                                  env=dict(env, WINEARCH=arch), stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  timeout=limit, check=False)
            # wineboot hands work on to the server; the prefix is complete
            # once the server has nothing left to do.
            subprocess.run(["wineserver", "--wait"], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=limit, check=False)
        except (OSError, subprocess.TimeoutExpired) as e:
            return f"the {arch} Wine prefix {prefix} cannot be made: {e}"
        if boot.returncode != 0 or not os.path.isdir(os.path.join(prefix, "dosdevices", "z:")):
            said = [line for line in boot.stdout.decode("latin-1").splitlines() if line.strip()]
            missing = "64-bit Wine (wine64)" if arch == "win64" else "32-bit Wine (wine32)"
            return (f"the {arch} Wine prefix {prefix} cannot be made"
                    + (f": {said[-1].strip()}" if said else "") + f" ({missing} missing?)")
        with open(os.path.join(prefix, READY_MARK), "w") as f:
            f.write(f"{os.getpid()} {os.urandom(8).hex()}\n")
        problem = prefix_problem(prefix, arch)
        if problem:
            return f"the {arch} Wine prefix {prefix} was made, but {problem}"
    return ""


def keep_server(prefix):
    """Has the prefix's server stay a while after its last program; nothing where one runs.

    Debian's wineserver leaves as soon as its last program has ended, so each
    program of a series would start it anew, and a program that comes just as
    the old server leaves can find it gone and end without running at all."""
    try:
        subprocess.run(["wineserver", f"-p{SERVER_LINGER}"], env=environment(prefix),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=harness.scaled(PROBE_TIMEOUT),
                       check=False)
    except (OSError, subprocess.TimeoutExpired):
        pass  # the program starts a server of its own


def popen(argv, prefix, settings=None, **how):
    """Starts argv (a Windows program, or cmd, and its words) under Wine in `prefix`, with
    the environment's `settings` ({name: value}) over Wine's own; `how` as for Popen."""
    keep_server(prefix)
    env = dict(environment(prefix), **(settings or {}))
    return subprocess.Popen([wine_program()] + argv, env=env, **how)


def start(argv, prefix, cwd, stdout, stderr, timeout):
    """Runs argv under Wine; gives its exit status."""
    process = popen(argv, prefix, cwd=cwd, stdin=subprocess.DEVNULL, stdout=stdout,
                    stderr=stderr, start_new_session=True)
    try:
        return process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        raise TimeoutError(f"Wine did not finish within {timeout} s")


def can_run(loader, prefix):
    """Gives "" when Wine runs the loader here, else why not (e.g. no 32-bit Wine)."""
    with tempfile.TemporaryDirectory(prefix="dvxku-wine-") as scratch:
        with tempfile.TemporaryFile() as err:
            status = start([loader], prefix, scratch, subprocess.DEVNULL, err,
                           harness.scaled(PROBE_TIMEOUT))
            err.seek(0)
            said = err.read().decode("latin-1")
    if status == LOADER_USAGE_STATUS and "usage" in said:
        return ""
    lines = [line for line in said.splitlines() if line.strip()]
    if lines:
        return f"Wine cannot run {os.path.basename(loader)} here: {lines[0]}"
    bits = "64-bit" if is_64_bit(loader) else "32-bit"
    return (f"Wine cannot run the {bits} {os.path.basename(loader)} here: it ended with "
            f"status {status} and said nothing")


def ready(program, loader=None):
    """Makes the prefix for `program` ready; gives "" or why Wine cannot run it here.

    With a loader of the program's width, the loader is started once in the
    prefix; a ready prefix in which it does not start is made anew, once."""
    prefix = prefix_for(program)
    arch = architecture(program)
    why_not = make_prefix(prefix, arch)
    if why_not or loader is None:
        return why_not
    mark = ready_mark(prefix)
    why_not = can_run(loader, prefix)
    if why_not:
        why_not = make_prefix(prefix, arch, failed_mark=mark) or can_run(loader, prefix)
    return why_not


def available(binary):
    if wine_program() is None:
        return False, "wine is not installed"
    if not os.path.isfile(binary):
        return False, f"{binary} is not built"
    loader = loader_for(binary)
    if loader is None or not os.path.isfile(loader):
        return False, "dvxku_runtail.exe is not built"
    why_not = ready(binary, loader)
    return why_not == "", why_not


def run(binary, workdir, args, timeout):
    """Runs the tool in workdir with those argument words; gives (console bytes, exit status)."""
    tail = b" ".join(args)
    if b"\0" in tail:
        raise ValueError("a command line cannot hold a NUL byte")
    with tempfile.TemporaryDirectory(prefix="dvxku-wine-") as scratch:
        tail_file = os.path.join(scratch, "tail")
        with open(tail_file, "wb") as f:
            f.write(tail)
        argv = [loader_for(binary), windows_path(tail_file), windows_path(binary)]
        for attempt in range(1, LOADER_STARTS + 1):
            with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
                status = start(argv, prefix_for(binary), workdir, out, err, timeout)
                err.seek(0)
                complaint = err.read()
                out.seek(0)
                console = out.read()
            if status != 0 and console.startswith(WINE_COULD_NOT_START) and attempt < LOADER_STARTS:
                # Wine itself did not start the loader, so the tool never ran and
                # the directory is as it was: said, and started again.
                print(f"wine.py: Wine did not start {os.path.basename(argv[0])} (status {status}: "
                      f"{console.decode('latin-1').strip()!r}); starting it again",
                      file=sys.stderr, flush=True)
                continue
            # The failure line of each report, in code page 437 with CR LF, as
            # dvxku.exe writes it to a file; anything else comes from Wine or
            # the loader.
            problems = diagnostics.check_failure_lines(console, status, complaint,
                                                       encoding="cp437", line_end="\r\n")
            if problems:
                raise RuntimeError("; ".join(problems)[:2000])
            return console, status


def main(argv):
    if len(argv) < 2:
        print("usage: python3 -m tests.helpers.launchers.wine PROGRAM [WORD ...]",
              file=sys.stderr)
        return 2
    program = argv[1]
    if wine_program() is None:
        print("SKIP: wine is not installed")
        return harness.SKIPPED
    loader = loader_for(program)
    why_not = ready(program, loader if loader is not None and os.path.isfile(loader) else None)
    if why_not:
        print(f"SKIP: {why_not}")
        return harness.SKIPPED
    sys.stdout.flush()
    return start([program] + argv[2:], prefix_for(program), None, None, None, None)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
