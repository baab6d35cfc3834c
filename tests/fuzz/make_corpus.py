"""Writes the fuzz targets' seed corpora from the end-to-end cases.

  python3 -m tests.fuzz.make_corpus [--output DIR]
      rewrites DIR/TARGET/ for every target (default DIR: tests/fuzz/corpus, the
      committed seeds, which ctest's fuzz_corpus holds to what this writes)

Every case of tests/cases/ gives one seed per target, named after the case:

  run_update   the case's mailbox in the framing of run_update_fuzz.cpp: DOS
               5.00, standard output redirected, the whole text space, no
               fault; the command tail as the native build makes it (the
               argument words joined by single blanks); init.dvx, users.dvx
               and dvxku.imp as the case's before/ has them, in any letter
               case. A case run once per line of its `variants` gives one
               seed per variant (CASE.VARIANT). Each has a twin with a fault
               (CASE.fault), so that the fuzzer starts from faults of every
               kind rather than having to find the header bytes for them:
               the fault and its call (1 to 7) come from the seed's name, so
               a case added or removed leaves every other seed as it was.
               And, from no case, every fault in turn on one small mailbox
               (FAULT_MAILBOX, seeds fault-NN), so that each kind has a seed
               whatever the names give.
  line_input   the case's init.dvx, after a first byte that gives the line
               input the whole text space it can have (255).
  number_text  the record count of the case's users.dvx (its length / 512)
               as the four bytes of a binary32; and, from no case, the
               values where the form changes (BOUNDARIES), which random bit
               patterns seldom meet.

A file the in-memory DOS cannot hold (a directory in before/) is left out of
the seed, and so is every seed longer than its target's max_len in
tools/fuzz.sh (the longest lines and the 16 MB users.dvx); the script says
which.
"""
import argparse
import os
import shutil
import struct
import zlib

from tests.e2e import cases
from tests.helpers import ROOT, expected, users

CASES = cases.CASES
CORPUS = os.path.join(ROOT, "tests", "fuzz", "corpus")
SEPARATOR = b"\x1e\x1e\x1e\x1e"
# as tools/fuzz.sh runs the targets
MAX_LEN = {"run_update": 65536, "line_input": 40000, "number_text": 4}

# Seven nines that carry into one digit (0.01 is 0.0099999998), the last
# seven-digit whole number and the first exponent form, the edges of the
# fixed form after the point, a fraction that rounds to seven digits before
# it, the largest and smallest binary32 and minus zero.
BOUNDARIES = {"carry-0.01": 0.01, "9999999": 9999999.0, "1E+07": 1e7, "1E-07": 1e-7,
              "1.2E-07": 1.2e-7, "1234567.5": 1234567.5, "largest": 3.4028234663852886e38,
              "smallest": 1.401298464324817e-45, "minus-zero": -0.0}

# A mailbox that reads init.dvx, selects two of three users and replaces an
# old dvxku.imp, so that a fault at any of its first calls meets a file.
FAULT_MAILBOX = {
    "init.dvx": b"BOXADDRESS Q1BOX\r\n",
    "users.dvx": b"".join(users.record(users.field(call), users.field(home))
                          for call, home in (("Q1ABC", "Q1BOX"), ("Q2XY", "Q2BOX"),
                                             ("Q1DEF", "Q1BOX"))),
    "dvxku.imp": b"setuser Q0OLD forward Q1BOX\r\n",
}

INIT_PRESENT, USERS_PRESENT, IMPORT_PRESENT = 0x08, 0x10, 0x20
FAULTS = 17  # the length of run_update_fuzz.cpp's table, "none" first
SHORT_WRITE_STORES = 5  # the fourth byte: a short write keeps 10 bytes


def mailbox_seed(files, words, fault=0, call=0):
    """The run_update input for a mailbox and its argument words."""
    by_lower = {name.lower(): data for name, data in files.items() if data is not None}
    flags = 0
    sections = [b" ".join(words)]
    for name, flag in (("init.dvx", INIT_PRESENT), ("users.dvx", USERS_PRESENT),
                       ("dvxku.imp", IMPORT_PRESENT)):
        data = by_lower.get(name)
        if data is not None:
            flags |= flag
        sections.append(data or b"")
    return bytes([flags, fault, call, SHORT_WRITE_STORES if fault else 0]) + SEPARATOR.join(sections)


def fault_of(name):
    """The fault (1 to FAULTS - 1) and the call (1 to 7) of a seed's twin, from its name."""
    h = zlib.crc32(name.encode())
    return 1 + h % (FAULTS - 1), 1 + h // (FAULTS - 1) % 7


def seeds_of(case, author):
    """{target: {seed name: bytes}} of one case."""
    case_dir = os.path.join(CASES, case)
    files = cases.file_set(os.path.join(case_dir, "before"), author)
    left_out = [name for name, data in files.items() if data is None]
    variants = cases.read_variants(case_dir, author)
    runs = {case: cases.read_args(case_dir, author)} if variants is None else {
        f"{case}.{suffix}": words for suffix, words in variants.items()}
    seeds = {"run_update": {}, "line_input": {}, "number_text": {}}
    for name, words in runs.items():
        seeds["run_update"][name] = mailbox_seed(files, words)
        seeds["run_update"][name + ".fault"] = mailbox_seed(files, words, *fault_of(name))
    by_lower = {name.lower(): data for name, data in files.items() if data is not None}
    if "init.dvx" in by_lower:
        seeds["line_input"][case] = b"\xff" + by_lower["init.dvx"]
    if "users.dvx" in by_lower:
        records = len(by_lower["users.dvx"]) / users.RECORD
        count = struct.unpack("<f", struct.pack("<f", records))[0]
        seeds["number_text"][case] = struct.pack("<f", count)
    return seeds, left_out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--output", default=CORPUS,
                        help="the folder of the corpora (default: tests/fuzz/corpus)")
    options = parser.parse_args()
    author = expected.default_author()
    corpora = {target: {} for target in MAX_LEN}
    names = [c for c in sorted(os.listdir(CASES)) if os.path.isdir(os.path.join(CASES, c))]
    for case in names:
        seeds, left_out = seeds_of(case, author)
        for name in left_out:
            print(f"{case}: {name} is a directory, left out of its seeds")
        for target, named in seeds.items():
            for name, data in named.items():
                if len(data) > MAX_LEN[target]:
                    print(f"{case}: {target} seed of {len(data)} bytes is longer than "
                          f"{MAX_LEN[target]}, left out")
                    continue
                corpora[target][name] = data
    for fault in range(1, FAULTS):
        corpora["run_update"][f"fault-{fault:02d}"] = mailbox_seed(FAULT_MAILBOX, [], fault,
                                                                   1 + fault % 7)
    for name, value in BOUNDARIES.items():
        corpora["number_text"]["boundary-" + name] = struct.pack("<f", value)
    for target, named in corpora.items():
        directory = os.path.join(options.output, target)
        shutil.rmtree(directory, ignore_errors=True)
        os.makedirs(directory)
        # Two cases with the same bytes keep a seed each: dropping one by name
        # would rename a seed when a case that sorts first comes along.
        for name, data in sorted(named.items()):
            with open(os.path.join(directory, name), "wb") as f:
                f.write(data)
        print(f"{target}: {len(named)} seeds")


if __name__ == "__main__":
    main()
