"""Runs a Linux build for another processor under qemu-user (or natively where the kernel can).

The processor is read from the program's ELF header: 64-bit ARM under
qemu-aarch64 as a Cortex-A53 (the ARMv8.0 of a Raspberry Pi 3; the Pi 4's
Cortex-A72 has nothing more), 32-bit ARM under qemu-arm as an ARM1176 (the
ARMv6 of a Raspberry Pi 1 and Zero, the oldest Pi), so that an instruction
that model lacks ends the run, and s390x under qemu-s390x. A program for the
machine this runs on, or one it runs too (32-bit x86 on an x86-64 kernel
with its 32-bit support), runs natively, as on a machine of its own; which
of the two, `how(binary)` says and the test prints. The program is static
(the cross builds are linked so), so qemu needs no libraries of the target.

DVXKU_QEMU_CPU names another CPU model for qemu and runs the program under
qemu even where the kernel would run it: pentium2 holds the i386 program to
the i686 instruction set without SSE (a Pentium Pro or II), where this
kernel would run it on its own processor. DVXKU_QEMU_PAGE_SIZE (bytes) has
qemu report that page size to the program, as --page-size below.

Otherwise as the native launcher: standard output to a file, standard input
from /dev/null, the locale C.UTF-8, and standard error must hold exactly the
failure line of each report: anything else there (qemu's own complaint of a
signal or an instruction it cannot run) fails the run.

Run on its own, `python3 -m tests.helpers.launchers.qemu [--page-size BYTES]
PROGRAM [WORD ...]` runs PROGRAM (a unit test program of a cross build, say)
the same way with those words, standard input and output its own, and ends
with its exit status, or with 77 (skipped) and the reason when it cannot run
here. --page-size runs it under qemu even where the kernel would run it,
with qemu reporting that page size to the program (qemu's -p), as a kernel
of 16 KiB or 64 KiB pages would.
"""
import os
import platform
import shutil
import subprocess
import sys
import tempfile

from tests.helpers import harness
from tests.helpers.launchers import native

NAME = "qemu"
CASE_INSENSITIVE_NAMES = False

# e_machine of the ELF header: (name, qemu program, qemu's CPU model or None).
MACHINES = {
    3: ("i386", "qemu-i386", None),
    62: ("x86-64", "qemu-x86_64", None),
    40: ("arm", "qemu-arm", "arm1176"),
    183: ("aarch64", "qemu-aarch64", "cortex-a53"),
    22: ("s390x", "qemu-s390x", None),
}
# The processors whose programs a kernel of the machine here may run itself
# (platform.machine()); any other goes to qemu straight away, also where
# binfmt_misc would hand it to a qemu of its own choice of CPU.
NATIVE_ON = {
    "x86_64": (62, 3),
    "i686": (3,),
    "i386": (3,),
    "aarch64": (183, 40),
    "armv7l": (40,),
    "armv6l": (40,),
    "s390x": (22,),
}
# Where Debian's cross packages keep a target's own libraries, for a program
# that is not static (qemu's -L): by e_machine, 32-bit ARM by its float ABI.
LIBRARIES = {
    3: "/usr/i686-linux-gnu",
    62: "/usr/x86_64-linux-gnu",
    183: "/usr/aarch64-linux-gnu",
    22: "/usr/s390x-linux-gnu",
}
ARM_LIBRARIES = {True: "/usr/arm-linux-gnueabihf", False: "/usr/arm-linux-gnueabi"}
EF_ARM_ABI_FLOAT_HARD = 0x400
# Seconds a program gets to show, natively, that this kernel runs it.
PROBE_TIMEOUT = 30

_native = {}  # binary -> whether it runs natively here


def elf_header(binary):
    """(e_machine, e_flags) of the program's ELF header, or None when it is no ELF file."""
    with open(binary, "rb") as f:
        header = f.read(64)
    if len(header) < 52 or header[:4] != b"\x7fELF" or header[4] not in (1, 2) \
            or header[5] not in (1, 2):
        return None
    order = "little" if header[5] == 1 else "big"
    flags_at = 36 if header[4] == 1 else 48
    return (int.from_bytes(header[18:20], order),
            int.from_bytes(header[flags_at:flags_at + 4], order))


def dynamic(binary):
    """Whether the program names a loader (PT_INTERP): it is not static."""
    with open(binary, "rb") as f:
        data = f.read(1 << 16)
    wide, order = data[4] == 2, "little" if data[5] == 1 else "big"

    def number(at, size):
        return int.from_bytes(data[at:at + size], order)

    table, size, count = ((number(32, 8), number(54, 2), number(56, 2)) if wide else
                          (number(28, 4), number(42, 2), number(44, 2)))
    return any(number(table + i * size, 4) == 3 for i in range(count)
               if table + (i + 1) * size <= len(data))


def machine(binary):
    """The ELF e_machine of the program, or None when it is no ELF file."""
    header = elf_header(binary)
    return header[0] if header else None


def libraries(binary):
    """The directory of the target's own libraries, for qemu -L, or None."""
    found, flags = elf_header(binary)
    if found == 40:
        path = ARM_LIBRARIES[bool(flags & EF_ARM_ABI_FLOAT_HARD)]
    else:
        path = LIBRARIES.get(found)
    return path if path and os.path.isdir(path) else None


def runs_natively(binary):
    """Whether the kernel here runs the program itself (found by starting it once)."""
    key = os.path.abspath(binary)
    if machine(binary) not in NATIVE_ON.get(platform.machine(), ()):
        return False
    if key not in _native:
        with tempfile.TemporaryDirectory(prefix="dvxku-qemu-") as scratch:
            try:
                done = subprocess.run([key, "--version"], cwd=scratch, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                      timeout=harness.scaled(PROBE_TIMEOUT), check=False)
                _native[key] = done.returncode == 0
            except OSError:  # ENOEXEC: a format this kernel does not run
                _native[key] = False
    return _native[key]


def qemu_program(name):
    return shutil.which(name) or shutil.which(name + "-static")


def prefix(binary, page_size=None):
    """The words that start the program here: [] natively, else qemu and its CPU model
    (and, given page_size, the page size qemu reports); None when it cannot run here,
    with the reason second."""
    if not os.path.isfile(binary) or not os.access(binary, os.X_OK):
        return None, f"{binary} is not built"
    found = machine(binary)
    if found not in MACHINES:
        return None, f"{binary} is no Linux program of a known processor (ELF machine {found})"
    name, qemu, cpu = MACHINES[found]
    if page_size is None and os.environ.get("DVXKU_QEMU_PAGE_SIZE", "").isdigit():
        page_size = int(os.environ["DVXKU_QEMU_PAGE_SIZE"])
    chosen = os.environ.get("DVXKU_QEMU_CPU")
    if chosen:
        cpu = chosen
    elif page_size is None and runs_natively(binary):
        return [], ""
    program = qemu_program(qemu)
    if program is None:
        return None, (f"{qemu} is not installed (apt-get install qemu-user), and this "
                      f"{platform.machine()} kernel does not run {name} programs")
    words = [program] + (["-cpu", cpu] if cpu else [])
    if page_size is not None:
        words += ["-p", str(page_size)]
    if dynamic(binary) and libraries(binary):
        words += ["-L", libraries(binary)]
    return words, ""


def how(binary, page_size=None):
    """How the program runs here, in words."""
    words, why_not = prefix(binary, page_size)
    if words is None:
        return why_not
    if not words:
        return f"{binary} runs natively on this {platform.machine()} kernel"
    return f"{binary} runs under {' '.join(words)}"


def available(binary):
    words, why_not = prefix(binary)
    if words is None:
        return False, why_not
    print(how(binary), flush=True)
    return True, ""


def run(binary, workdir, args, timeout):
    words, why_not = prefix(binary)
    if words is None:
        raise RuntimeError(why_not)
    return native.run_command(words, binary, workdir, args, timeout)


def main(argv):
    page_size = None
    if len(argv) >= 3 and argv[1] == "--page-size" and argv[2].isdigit():
        page_size = int(argv[2])
        argv = argv[:1] + argv[3:]
    if len(argv) < 2:
        print("usage: python3 -m tests.helpers.launchers.qemu [--page-size BYTES] PROGRAM "
              "[WORD ...]", file=sys.stderr)
        return 2
    words, why_not = prefix(argv[1], page_size)
    if words is None:
        print(f"SKIP: {why_not}")
        return harness.SKIPPED
    print(how(argv[1], page_size), flush=True)
    status = subprocess.run(words + argv[1:], check=False).returncode
    if status < 0:
        print(f"{argv[1]} ended by signal {-status}", file=sys.stderr)
        return 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
