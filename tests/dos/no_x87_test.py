"""DVXKU.COM holds no coprocessor instruction: it must run on a 386 alone.

The file is a flat image that mixes code and data, so only the code is
disassembled: every input section the link map places in .text, each from
its own first byte (where an instruction begins), as 16-bit code at its load
address. Any x87 instruction (an escape opcode D8h-DFh, whatever objdump
calls it, or WAIT/FWAIT) fails the test, and so does a byte that does not
decode, which would mean data inside the code and a scan that cannot be
trusted. Before the scan, the same decoder must find the coprocessor
instructions in a small sample of them, so that a change in objdump's
output cannot make the test pass blindly.

The real-mode objects that the list names are checked as well: none may
need a libgcc helper for floating-point or 64-bit division. The link would
fail on such a call in code the program keeps; in code it drops, only this
check sees it.

  python3 -m tests.dos.no_x87_test DVXKU.COM DVXKU.map DVXKU.objects

DVXKU.objects, which the real-mode build writes beside the program, lists
its objects, one a line.
"""

import os
import re
import subprocess
import sys
import tempfile

from tests.helpers import harness
from tests.helpers.harness import check, test

LOAD_ADDRESS = 0x100

# fninit; fnstsw [0x200]; fldcw [0x202]; fld1; fadd st, st(1); fwait; nop
X87_SAMPLE = bytes.fromhex("dbe3" "dd3e0002" "d92e0202" "d9e8" "d8c1" "9b" "90")
X87_SAMPLE_COUNT = 6

# The prefixes objdump may show as words of their own before an instruction.
PREFIXES = {"data16", "data32", "addr16", "addr32", "lock", "rep", "repz", "repnz", "repe",
            "repne", "cs", "ds", "es", "fs", "gs", "ss"}

# libgcc's soft-float routines (__addsf3, __floatsisf, __ltsf2, __mulsc3 ...)
# and its 64-bit division.
LIBGCC_HELPER = re.compile(r"^__(?:[a-z]+[sdtx]f[0-9]?|[a-z]+[sdtx]c3|u?(?:div|mod)di3)$")

LINE = re.compile(r"^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*\t?(.*)$")
SECTION = re.compile(r"^ (\.text\S*|\.startup\S*)(?:\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+\S)?")
OUTPUT_SECTION = re.compile(r"^(\.\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)")
ADDRESS_AND_SIZE = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+\S")


def code_sections(map_path):
    """(name, address, size) of every input section in the output section .text."""
    with open(map_path) as f:
        lines = f.read().splitlines()
    sections = []
    in_text = False
    i = 0
    while i < len(lines):
        line = lines[i]
        out = OUTPUT_SECTION.match(line)
        if out:
            in_text = out.group(1) == ".text"
        elif in_text:
            m = SECTION.match(line)
            if m:
                name, address, size = m.group(1), m.group(2), m.group(3)
                if address is None and i + 1 < len(lines):
                    # A long name puts address and size on the next line.
                    nxt = ADDRESS_AND_SIZE.match(lines[i + 1])
                    if nxt:
                        address, size = nxt.group(1), nxt.group(2)
                        i += 1
                if address is not None and int(size, 16) > 0:
                    sections.append((name, int(address, 16), int(size, 16)))
        i += 1
    return sections


def disassemble(objdump, image_path, start, stop):
    """(address, opcode bytes, mnemonic, text) of each instruction in [start, stop)."""
    p = subprocess.run([objdump, "-D", "-b", "binary", "-m", "i8086",
                        f"--adjust-vma={LOAD_ADDRESS:#x}", f"--start-address={start:#x}",
                        f"--stop-address={stop:#x}", image_path],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=True)
    instructions = []
    for line in p.stdout.splitlines():
        m = LINE.match(line)
        if not m:
            continue
        address = int(m.group(1), 16)
        raw = bytes.fromhex(m.group(2).replace(" ", ""))
        text = m.group(3).strip()
        if not text:
            # The rest of a long instruction's bytes, on a line of their own.
            if instructions:
                a, r, mn, t = instructions[-1]
                instructions[-1] = (a, r + raw, mn, t)
            continue
        words = text.split()
        while len(words) > 1 and words[0] in PREFIXES:
            words.pop(0)
        instructions.append((address, raw, words[0], text))
    return instructions


def is_x87(raw, mnemonic):
    opcode = raw.lstrip(bytes([0x26, 0x2e, 0x36, 0x3e, 0x64, 0x65, 0x66, 0x67, 0xf0, 0xf2,
                               0xf3]))
    if opcode and (0xD8 <= opcode[0] <= 0xDF or opcode[0] == 0x9B):
        return True
    return mnemonic.startswith("f") and mnemonic not in PREFIXES or mnemonic == "wait"


def libgcc_helpers(nm, objects):
    """(object, symbol) for each libgcc helper an object calls for."""
    p = subprocess.run([nm, "--undefined-only", "--format=posix", "-A"] + objects,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=True)
    found = []
    for line in p.stdout.splitlines():
        # "path.o: symbol U"
        where, _, rest = line.rpartition(": ")
        symbol = rest.split()[0] if rest.split() else ""
        if LIBGCC_HELPER.match(symbol):
            found.append((os.path.basename(where), symbol))
    return found


def objdump():
    return os.environ.get("OBJDUMP", "objdump")


@test
def test_the_decoder_finds_the_coprocessor_instructions_of_its_sample():
    with tempfile.TemporaryDirectory(prefix="dvxku-x87-") as tmp:
        sample = os.path.join(tmp, "sample.bin")
        with open(sample, "wb") as f:
            f.write(X87_SAMPLE)
        found = [i for i in disassemble(objdump(), sample, LOAD_ADDRESS,
                                        LOAD_ADDRESS + len(X87_SAMPLE))
                 if is_x87(i[1], i[2])]
    check(len(found) == X87_SAMPLE_COUNT,
          f"the decoder finds {len(found)} of the {X87_SAMPLE_COUNT} x87 instructions of its "
          f"sample: {[i[3] for i in found]}")


@test
def test_no_coprocessor_instruction_in_the_code():
    options = harness.options
    size = os.path.getsize(options.com)
    sections = code_sections(options.map)
    check(sections, f"no code sections found in {options.map}")
    findings = []
    code_bytes = 0
    count = 0
    for name, address, length in sections:
        if address < LOAD_ADDRESS or address + length > LOAD_ADDRESS + size:
            findings.append(f"{name} at {address:#06x} lies outside the file")
            continue
        code_bytes += length
        instructions = disassemble(objdump(), options.com, address, address + length)
        count += len(instructions)
        if not instructions or instructions[0][0] != address:
            findings.append(f"{name}: the disassembly does not begin at {address:#06x}")
        for a, raw, mnemonic, text in instructions:
            if mnemonic == "(bad)":
                findings.append(f"{name}: {a:#06x} does not decode: {raw.hex()}")
            elif is_x87(raw, mnemonic):
                findings.append(f"{name}: {a:#06x} {raw.hex()} {text}")
    print(f"{len(sections)} code sections, {code_bytes} of the file's {size} bytes, "
          f"{count} instructions")
    harness.fail_if_any(findings, "\n  ")


@test
def test_no_floating_point_or_64_bit_division_helper_is_called():
    with open(harness.options.objects) as f:
        objects = [line for line in f.read().splitlines() if line]
    if not objects:
        harness.fail_if_any([f"{harness.options.objects} names no object"], "")
    helpers = libgcc_helpers(os.environ.get("NM", "nm"), objects)
    print(f"{len(objects)} objects")
    harness.fail_if_any([f"{where} calls {symbol}" for where, symbol in helpers], "\n  ")


def arguments(parser):
    parser.add_argument("com", help="DVXKU.COM")
    parser.add_argument("map", help="its link map, DVXKU.map")
    parser.add_argument("objects", help="the list of its real-mode objects, DVXKU.objects")


if __name__ == "__main__":
    sys.exit(harness.main(__doc__, arguments))
