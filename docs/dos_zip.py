#!/usr/bin/env python3
"""Packs the DOS release: DVXKU.ZIP with DVXKU.COM and DVXKU.TXT.

    docs/dos_zip.py OUTPUT FILE...

Every build of the same sources gives the same archive, byte for byte: the
members carry one fixed date, their names in upper case, no system
attributes but DOS's, and are stored, not compressed, so that no zlib
version can change a byte and every DOS unzip program, PKUNZIP 1.x
included, can take them out.
"""

import os
import sys
import zipfile

# The release date of 1.0.0, what DIR shows on DOS after unpacking.
FIXED_DATE = (2026, 12, 22, 12, 0, 0)
ARCHIVE_ATTRIBUTE = 0x20  # the DOS "archive" bit, as a freshly written file has


def main(argv):
    if len(argv) < 3:
        sys.exit("usage: dos_zip.py OUTPUT FILE...")
    output, members = argv[1], argv[2:]
    temporary = output + ".part"
    with zipfile.ZipFile(temporary, "w", zipfile.ZIP_STORED) as archive:
        for path in members:
            info = zipfile.ZipInfo(os.path.basename(path).upper(), date_time=FIXED_DATE)
            info.create_system = 0  # MS-DOS
            info.external_attr = ARCHIVE_ATTRIBUTE
            info.compress_type = zipfile.ZIP_STORED
            with open(path, "rb") as f:
                archive.writestr(info, f.read())
    os.replace(temporary, output)


if __name__ == "__main__":
    main(sys.argv)
