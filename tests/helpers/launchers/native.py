"""Runs the native build directly, standard output to a file, standard input from /dev/null.

Standard error must hold exactly the failure line of each report (none after
a run without one); the locale is pinned to C.UTF-8, so that line is UTF-8.
"""
import os
import subprocess
import tempfile

from tests.helpers import diagnostics

NAME = "native"
# Linux tells letter cases apart: names must come out exactly as expected.
CASE_INSENSITIVE_NAMES = False


def available(binary):
    if not os.path.isfile(binary) or not os.access(binary, os.X_OK):
        return False, f"{binary} is not an executable file"
    return True, ""


def run(binary, workdir, args, timeout):
    return run_command([], binary, workdir, args, timeout)


def run_command(words, binary, workdir, args, timeout):
    """Runs `binary` with `args` in `workdir`, behind the command words `words` (an
    emulator, say; none for the tool itself); gives (console, status)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        finished = subprocess.run(words + [os.path.abspath(binary).encode()] + list(args),
                                  cwd=workdir, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                  timeout=timeout, check=False,
                                  env=dict(os.environ, LC_ALL="C.UTF-8"))
        if finished.returncode < 0:
            raise RuntimeError(f"ended by signal {-finished.returncode}")
        err.seek(0)
        out.seek(0)
        console = out.read()
        # Anything else there comes from a sanitizer or the C++ runtime.
        problems = diagnostics.check_failure_lines(console, finished.returncode, err.read())
        if problems:
            raise RuntimeError("; ".join(problems)[:2000])
        return console, finished.returncode
