"""Runs DVXKU.COM under DOSBox, headless.

The case directory is mounted as drive C: and made the current drive. A
batch file there runs the tool with its standard output redirected to a
file and writes the exit status (ERRORLEVEL) to another file; then DOSBox
exits. The tool, the batch file and both result files carry names that no
mailbox file has, and are removed again before the directory is compared.

DOSBox's shell cannot hand every command line to a program: it drops
trailing blanks and tabs, treats <, > and | as redirection and an unpaired
quote as the start of a quoted word, cuts the tail to 125 bytes and reads
the batch file only up to a Ctrl-Z. run() refuses such arguments with
ValueError, so that a case that needs one is marked with skip.dosbox.
"""

import os
import shutil
import signal
import subprocess
import tempfile

NAME = "dosbox"
CASE_INSENSITIVE_NAMES = True

TOOL_NAME = "_DVXRUN.COM"
BATCH_NAME = "_DVXRUN.BAT"
OUTPUT_NAME = "_DVXOUT.TXT"
STATUS_NAME = "_DVXRC.TXT"
OWN_FILES = (TOOL_NAME, BATCH_NAME, OUTPUT_NAME, STATUS_NAME)

# The longest command tail DOSBox passes on whole, without its leading blank.
MAX_TAIL = 125

CONFIG = """\
[sdl]
output=surface
[dosbox]
machine=svga_s3
memsize=16
[cpu]
core=auto
cputype=auto
cycles=max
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


def available(binary):
    if not os.path.isfile(binary):
        return False, f"{binary} is not built"
    if dosbox_program() is None:
        return False, "dosbox is not installed"
    return True, ""


def command_line(args):
    """The bytes of the command tail as they go into the batch file."""
    tail = b" ".join(args)
    problem = None
    if len(tail) > MAX_TAIL:
        problem = f"longer than {MAX_TAIL} bytes"
    elif tail != tail.rstrip(b" \t"):
        problem = "ends in a blank or tab, which the shell drops"
    elif any(b in tail for b in b"\x00\r\n\x1a"):
        problem = "holds NUL, CR, LF or Ctrl-Z"
    else:
        quoted = False
        for b in tail:
            if b == ord('"'):
                quoted = not quoted
            elif b in b"<>|" and not quoted:
                problem = "holds a redirection character"
                break
        if quoted and problem is None:
            problem = "holds an unpaired quote"
    if problem is not None:
        raise ValueError(f"command line {tail!r} cannot be expressed in DOSBox: {problem}")
    # In a batch file a percent sign is written twice.
    return tail.replace(b"%", b"%%")


def batch_file(tail):
    lines = [b"@ECHO OFF", TOOL_NAME.encode() + (b" " + tail if tail else b"")
             + b" >" + OUTPUT_NAME.encode()]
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
    tail = command_line(args)
    for name in OWN_FILES:
        if find_entry(workdir, name) is not None:
            raise RuntimeError(f"{workdir} already holds {name}")
    shutil.copyfile(binary, os.path.join(workdir, TOOL_NAME))
    with open(os.path.join(workdir, BATCH_NAME), "wb") as f:
        f.write(batch_file(tail))

    with tempfile.TemporaryDirectory(prefix="dvxku-dosbox-") as home:
        config = os.path.join(home, "dosbox.conf")
        with open(config, "w") as f:
            f.write(CONFIG)
        commands = [f'mount c "{os.path.abspath(workdir)}"', "c:"]
        if dos_version is not None:
            commands.append(f"ver set {dos_version[0]} {dos_version[1]}")
        commands.append(BATCH_NAME)
        argv = [dosbox_program(), "-conf", config]
        for c in commands:
            argv += ["-c", c]
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=home)
        process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            remove_own_files(workdir)
            raise TimeoutError(f"DOSBox did not finish within {timeout} s")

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
