"""How the qemu launcher tells a program's processor and how it starts it.

  python3 -m tests.helpers.qemu_launcher_test   (or, with the other tests of the
                                                 package, python3 -m tests.helpers)
"""
import os
import platform
import sys
import tempfile

from tests.helpers import harness
from tests.helpers.harness import same, test
from tests.helpers.launchers import qemu


def elf(wide, big, machine, flags=0, interpreter=False):
    """The head of an ELF program: its header and one program header (PT_INTERP or PT_LOAD)."""
    order = "big" if big else "little"

    def n(value, size):
        return value.to_bytes(size, order)

    ident = b"\x7fELF" + bytes([2 if wide else 1, 2 if big else 1, 1]) + bytes(9)
    kind = 3 if interpreter else 1
    if wide:
        header = (ident + n(2, 2) + n(machine, 2) + n(1, 4) + n(0, 8) + n(64, 8) + n(0, 8)
                  + n(flags, 4) + n(64, 2) + n(56, 2) + n(1, 2) + n(64, 2) + n(0, 2) + n(0, 2))
        table = n(kind, 4) + bytes(52)
    else:
        header = (ident + n(2, 2) + n(machine, 2) + n(1, 4) + n(0, 4) + n(52, 4) + n(0, 4)
                  + n(flags, 4) + n(52, 2) + n(32, 2) + n(1, 2) + n(40, 2) + n(0, 2) + n(0, 2))
        table = n(kind, 4) + bytes(28)
    return header + table


def written(data):
    f = tempfile.NamedTemporaryFile(prefix="dvxku-elf-", delete=False)
    f.write(data)
    f.close()
    os.chmod(f.name, 0o755)
    return f.name


# Each processor's header, in its own byte order and width: (wide, big-endian,
# e_machine, e_flags) and what the launcher must read from it.
HEADERS = [
    ((True, False, 183, 0), 183, "/usr/aarch64-linux-gnu"),
    ((False, False, 40, 0x05000200), 40, "/usr/arm-linux-gnueabi"),  # EABI5, soft float
    ((False, False, 40, 0x05000400), 40, "/usr/arm-linux-gnueabihf"),  # EABI5, hard float
    ((True, True, 22, 0), 22, "/usr/s390x-linux-gnu"),
    ((False, False, 3, 0), 3, "/usr/i686-linux-gnu"),
]


@test
def the_processor_and_its_libraries_come_from_the_header():
    for (wide, big, machine, flags), want, libraries in HEADERS:
        for interpreter in (False, True):
            path = written(elf(wide, big, machine, flags, interpreter))
            try:
                same(want, qemu.machine(path), f"e_machine of {path}")
                same(interpreter, qemu.dynamic(path), f"a loader named ({machine}, {interpreter})")
                header = qemu.elf_header(path)
                same(flags, header[1], f"e_flags of machine {machine}")
                found = qemu.libraries(path)
                same(libraries if os.path.isdir(libraries) else None, found,
                     f"the libraries of machine {machine}, flags {flags:#x}")
            finally:
                os.remove(path)


@test
def a_file_that_is_no_program_is_named_so():
    for data in (b"", b"#!/bin/sh\n", b"\x7fELF\x03\x01" + bytes(60)):
        path = written(data)
        try:
            same(None, qemu.machine(path), f"the machine of {data[:8]!r}")
            words, why_not = qemu.prefix(path)
            same(None, words, f"how {data[:8]!r} would start")
            harness.check("no Linux program" in why_not, why_not)
        finally:
            os.remove(path)


@test
def a_foreign_program_goes_to_qemu_with_the_oldest_processor_it_serves():
    if platform.machine() != "x86_64":
        raise harness.Skip(f"written for an x86-64 machine, this is {platform.machine()}")
    for (wide, big, machine, flags), _, _ in HEADERS:
        if machine == 3:
            continue  # this kernel may run it itself
        path = written(elf(wide, big, machine, flags))
        try:
            with harness.environment(DVXKU_QEMU_CPU=None):
                words, why_not = qemu.prefix(path)
                if words is None:
                    harness.check("qemu-user" in why_not, why_not)
                    continue
                same(qemu.MACHINES[machine][1], os.path.basename(words[0]), "the qemu")
                cpu = qemu.MACHINES[machine][2]
                same(["-cpu", cpu] if cpu else [], words[1:3] if cpu else words[1:],
                     f"the CPU model of machine {machine}")
                same(["-p", "16384"], qemu.prefix(path, 16384)[0][-2:], "the page size asked")
            with harness.environment(DVXKU_QEMU_CPU="max"):
                same(["-cpu", "max"], qemu.prefix(path)[0][1:3], "the CPU model named")
            with harness.environment(DVXKU_QEMU_CPU=None, DVXKU_QEMU_PAGE_SIZE="65536"):
                same(["-p", "65536"], qemu.prefix(path)[0][-2:], "the page size named")
        finally:
            os.remove(path)


if __name__ == "__main__":
    sys.exit(harness.main(__doc__))
