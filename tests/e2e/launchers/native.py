"""Runs the native build directly, standard output to a file, standard input from /dev/null."""
import os
import subprocess
import tempfile

NAME = "native"
# Linux tells letter cases apart: names must come out exactly as expected.
CASE_INSENSITIVE_NAMES = False


def available(binary):
    if not os.path.isfile(binary) or not os.access(binary, os.X_OK):
        return False, f"{binary} is not an executable file"
    return True, ""


def run(binary, workdir, args, timeout):
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        finished = subprocess.run([os.path.abspath(binary).encode()] + list(args), cwd=workdir,
                                  stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                  timeout=timeout, check=False)
        err.seek(0)
        complaint = err.read()
        if complaint:
            # The tool writes nothing there; a sanitizer or the C++ runtime does.
            raise RuntimeError("standard error: " + complaint.decode("latin-1")[:2000])
        if finished.returncode < 0:
            raise RuntimeError(f"ended by signal {-finished.returncode}")
        out.seek(0)
        return out.read(), finished.returncode
