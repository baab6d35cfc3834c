"""Runs DVXKU.COM under DOSBox, headless.

The case directory is mounted as drive C: and made the current drive. A
batch file there starts the tool with its standard output redirected to a
file and writes the exit status (ERRORLEVEL) to another file; then DOSBox
exits. The tool, the batch file and the other files of the run carry names
that no mailbox file has, and are removed again before the directory is
compared.

DOSBox's shell does not hand every command line on as written: it drops
trailing blanks and tabs and takes <, >, | and quotes for itself. So the
batch file starts RUNTAIL.COM (built next to the tool, in realmode/, or
named by DVXKU_RUNTAIL), which runs the tool with the tail read from a file,
exactly as the native build sees its arguments: the words joined by single
blanks, a carriage return after them, 127 bytes at most.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time

NAME = "dosbox"
CASE_INSENSITIVE_NAMES = True

TOOL_NAME = "_DVXRUN.COM"
LOADER_NAME = "_DVXEXEC.COM"
TAIL_NAME = "_DVXTAIL.TXT"
BATCH_NAME = "_DVXRUN.BAT"
OUTPUT_NAME = "_DVXOUT.TXT"
STATUS_NAME = "_DVXRC.TXT"
OWN_FILES = (TOOL_NAME, LOADER_NAME, TAIL_NAME, BATCH_NAME, OUTPUT_NAME, STATUS_NAME)

# The command-tail area of the program segment prefix.
TAIL_CAPACITY = 127

CONFIG = """\
[sdl]
output=surface
[dosbox]
machine=svga_s3
memsize=16
[cpu]
core={core}
cputype={cputype}
cycles={cycles}
[mixer]
nosound=true
[midi]
mpu401=none
mididevice=none
[sblaster]
sbtype=none
[gus]
gus=false
[speaker]
pcspeaker=false
tandy=off
disney=false
[joystick]
joysticktype=none
[serial]
serial1=disabled
serial2=disabled
serial3=disabled
serial4=disabled
[dos]
xms=true
ems=true
umb=true
keyboardlayout=none
[ipx]
ipx=false
[autoexec]
"""


def dosbox_program():
    return shutil.which("dosbox")


def config(cycles=None):
    """DOSBox's configuration: as fast as the host allows, or, given `cycles`, an
    emulated 386 at that many cycles a millisecond (core=normal, cputype=386)."""
    if cycles is None:
        return CONFIG.format(core="auto", cputype="auto", cycles="max")
    return CONFIG.format(core="normal", cputype="386", cycles=f"fixed {cycles}")


def run_dosbox(drive, commands, timeout, cycles=None, home=None):
    """Runs DOSBox headless with the folder `drive` mounted as C:, made the current
    drive, then `commands` (DOS command lines; the last ends DOSBox, as a batch file
    that ends with EXIT does). DOSBox's home is `home`, or a fresh one. Gives the
    seconds it took; TimeoutError (DOSBox killed) when it did not end within `timeout`
    seconds."""
    if home is None:
        with tempfile.TemporaryDirectory(prefix="dvxku-dosbox-") as fresh:
            return run_dosbox(drive, commands, timeout, cycles, fresh)
    path = os.path.join(home, "dosbox.conf")
    with open(path, "w") as f:
        f.write(config(cycles))
    argv = [dosbox_program(), "-conf", path, "-c", f'mount c "{os.path.abspath(drive)}"',
            "-c", "c:"]
    for c in commands:
        argv += ["-c", c]
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=home)
    started = time.perf_counter()
    process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    # A wait with a timeout looks for the end in sleeps of up to 50 ms, which
    # would come out in the time; a timer ends DOSBox instead, and the wait
    # blocks until the process is gone.
    killed = []

    def kill():
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:  # ended as the timer went off
            return
        killed.append(True)

    timer = threading.Timer(timeout, kill)
    timer.start()
    try:
        process.wait()
    finally:
        timer.cancel()
    elapsed = time.perf_counter() - started
    if killed:
        raise TimeoutError(f"DOSBox did not finish within {timeout} s")
    return elapsed


def loader_for(binary):
    named = os.environ.get("DVXKU_RUNTAIL")
    if named:
        return named
    here = os.path.dirname(os.path.abspath(binary))
    for candidate in (os.path.join(here, "RUNTAIL.COM"),
                      os.path.join(here, "realmode", "RUNTAIL.COM")):
        if os.path.isfile(candidate):
            return candidate
    return None


def available(binary):
    if not os.path.isfile(binary):
        return False, f"{binary} is not built"
    if loader_for(binary) is None or not os.path.isfile(loader_for(binary)):
        return False, "RUNTAIL.COM is not built"
    if dosbox_program() is None:
        return False, "dosbox is not installed"
    return True, ""


def command_tail(args):
    """The command tail as the native build forms it from its arguments."""
    return (b" ".join(args) + b"\r")[:TAIL_CAPACITY]


def batch_file():
    lines = [b"@ECHO OFF", f"{LOADER_NAME} >{OUTPUT_NAME}".encode()]
    # A redirection on an IF line takes effect even when the condition is
    # false, so the status is found by jumps alone: the first level from the
    # top that ERRORLEVEL reaches is the status, written by one ECHO.
    for n in range(255, 0, -1):
        lines.append(f"IF ERRORLEVEL {n} GOTO S{n}".encode())
    lines.append(b"GOTO S0")
    for n in range(256):
        lines.append(f":S{n}".encode())
        lines.append(f"ECHO {n} >{STATUS_NAME}".encode())
        lines.append(b"GOTO END")
    lines.append(b":END")
    lines.append(b"EXIT")
    return b"\r\n".join(lines) + b"\r\n"


def find_entry(workdir, name):
    for entry in os.listdir(workdir):
        if entry.upper() == name:
            return os.path.join(workdir, entry)
    return None


def remove_own_files(workdir):
    for name in OWN_FILES:
        path = find_entry(workdir, name)
        if path is not None:
            os.remove(path)


def run(binary, workdir, args, timeout, dos_version=None):
    """Runs the tool in workdir; gives (console bytes, exit status).

    dos_version, a (major, minor) pair, makes DOSBox report that version.
    """
    for name in OWN_FILES:
        if find_entry(workdir, name) is not None:
            raise RuntimeError(f"{workdir} already holds {name}")
    shutil.copyfile(binary, os.path.join(workdir, TOOL_NAME))
    shutil.copyfile(loader_for(binary), os.path.join(workdir, LOADER_NAME))
    with open(os.path.join(workdir, TAIL_NAME), "wb") as f:
        f.write(command_tail(args))
    with open(os.path.join(workdir, BATCH_NAME), "wb") as f:
        f.write(batch_file())

    commands = []
    if dos_version is not None:
        commands.append(f"ver set {dos_version[0]} {dos_version[1]}")
    try:
        run_dosbox(workdir, commands + [BATCH_NAME], timeout)
    except TimeoutError:
        remove_own_files(workdir)
        raise

    output = find_entry(workdir, OUTPUT_NAME)
    status = find_entry(workdir, STATUS_NAME)
    try:
        if output is None or status is None:
            raise RuntimeError("DOSBox ended without running the batch file to its end")
        with open(output, "rb") as f:
            console = f.read()
        with open(status, "rb") as f:
            exit_status = int(f.read().strip())
    finally:
        remove_own_files(workdir)
    return console, exit_status
