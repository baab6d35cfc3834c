"""The pseudo-terminal of the tests of the key prompt, Ctrl-C and the console.

open_pty() gives a terminal (master, slave) that does not echo what a test
types; spawn() starts a program in a session of its own with the terminal
as its controlling terminal; read_until(), drain() and is_raw() watch it
from the master's side; type_ahead() types keys before a program starts.
interrupted_while_written() sends SIGINT through the first half of a run.
"""
import fcntl
import os
import pty
import resource
import select
import signal
import subprocess
import sys
import termios
import time

from tests.helpers.harness import Skip, check


def open_pty(as_written=True):
    """A pseudo-terminal, (master, slave), without echo of what the test types;
    as_written: no CR added before LF either, so the master gets the program's bytes
    as it wrote them. Skips where there is none."""
    try:
        master, slave = pty.openpty()
    except OSError as e:
        raise Skip(f"no pseudo-terminal: {e}")
    attrs = termios.tcgetattr(slave)
    if as_written:
        attrs[1] &= ~termios.OPOST
    attrs[3] &= ~termios.ECHO
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    return master, slave


def session(terminal_fd=0, no_core=False, controlling=True):
    """What a child runs before the program (preexec_fn): a session of its own whose
    controlling terminal is the one on `terminal_fd` (with controlling=False, as
    `setsid` leaves it: none, the terminal only an open file); with no_core, a signal
    that ends the program leaves no core file."""
    def start():
        os.setsid()
        if controlling:
            fcntl.ioctl(terminal_fd, termios.TIOCSCTTY, 0)
        if no_core:
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    return start


def spawn(argv, cwd, slave, stdin_on_pty=True, stdout_on_pty=True, stdout_file=None,
          stderr=subprocess.DEVNULL, env=None, no_core=False, controlling=True):
    """Starts argv on the terminal: standard input and output on it, or input from
    /dev/null and output to `stdout_file`; the terminal is its controlling terminal,
    or with controlling=False that of no process (`setsid argv`)."""
    return subprocess.Popen(argv, cwd=cwd, env=env,
                            stdin=slave if stdin_on_pty else subprocess.DEVNULL,
                            stdout=slave if stdout_on_pty else stdout_file, stderr=stderr,
                            preexec_fn=session(0 if stdin_on_pty else 1, no_core, controlling))


def read_until(master, process, wanted, seconds, shown=bytes):
    """Reads the terminal until `wanted` shows in shown(what was read), the process
    ended, or time ran out; gives shown(what was read)."""
    got = bytearray()
    end = time.monotonic() + seconds
    while wanted not in shown(bytes(got)) and time.monotonic() < end:
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # EIO: the last writer is gone
                break
            if not chunk:
                break
            got += chunk
        elif process.poll() is not None and not select.select([master], [], [], 0)[0]:
            break
    return shown(bytes(got))


def drain(master, seconds=2.0):
    """What the terminal gets in the next `seconds`, or until its last writer is gone."""
    got = bytearray()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        ready, _, _ = select.select([master], [], [], 0.05)
        if not ready:
            continue
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        got += chunk
    return bytes(got)


def is_raw(master):
    """Whether the terminal is in the key prompt's raw mode (the master shows the slave's modes)."""
    return not termios.tcgetattr(master)[3] & termios.ICANON


def type_ahead(master, slave, keys, seconds):
    """Types `keys` on the terminal and waits until they are in its input queue, where
    a program started now finds them. (The terminal takes what the master writes a
    moment later, on a kernel thread of its own: a program that flushed its input
    in that moment would find the keys only afterwards, as if typed then.) The
    queue is looked at with canonical input off, which counts bytes without a line
    end too; the modes are put back as they were."""
    modes = termios.tcgetattr(slave)
    counting = list(modes)
    counting[3] &= ~termios.ICANON
    termios.tcsetattr(slave, termios.TCSANOW, counting)
    os.write(master, keys)
    waiting = bytearray(4)
    end = time.monotonic() + seconds
    while True:
        fcntl.ioctl(slave, termios.FIONREAD, waiting)
        if int.from_bytes(waiting, sys.byteorder) >= len(keys):
            break
        check(time.monotonic() < end, "the terminal did not take the keys typed ahead")
        time.sleep(0.001)
    termios.tcsetattr(slave, termios.TCSANOW, modes)


def interrupted_while_written(process, path, size, seconds=None):
    """Reads the console pipe of `process` in gulps of 64 KiB to its end (or for `seconds`)
    and sends it SIGINT after each gulp while the file at `path` holds more than nothing
    and less than half of its `size`: well inside the run, never in its last moments.
    The run goes no further than the reading lets it, so it lasts however fast the
    machine is. Gives (the console, how many signals were sent)."""
    console = bytearray()
    signals = 0
    end = None if seconds is None else time.monotonic() + seconds
    while end is None or time.monotonic() < end:
        chunk = process.stdout.read1(65536)
        if not chunk:
            break
        console += chunk
        written = os.path.getsize(path) if os.path.exists(path) else 0
        if 0 < written < size // 2:
            process.send_signal(signal.SIGINT)
            signals += 1
            time.sleep(0.002)
    return bytes(console), signals
