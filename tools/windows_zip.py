#!/usr/bin/env python3
"""Packs the Windows build for a Windows machine.

  windows_zip.py --exe dvxku.exe --readme README.md [--license LICENSE] OUT.zip

The archive holds dvxku.exe, the README as README.TXT with CR LF line ends
(so that Notepad of any Windows version shows its lines) and the licence
as LICENSE.TXT where there is one. Every entry has the same fixed time
stamp and attributes, so the same inputs always give the same bytes.
"""
import argparse
import os
import zipfile

# The earliest time a zip entry can hold: no build time leaks into the archive.
FIXED_TIME = (1980, 1, 1, 0, 0, 0)


def with_crlf(data):
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def add(archive, name, data):
    entry = zipfile.ZipInfo(name, date_time=FIXED_TIME)
    entry.create_system = 0  # MS-DOS attributes, as a Windows archiver writes them
    entry.external_attr = 0x20  # the archive bit, nothing else
    entry.compress_type = zipfile.ZIP_DEFLATED
    archive.writestr(entry, data, compresslevel=9)


def main():
    parser = argparse.ArgumentParser(description="Packs the Windows build.")
    parser.add_argument("--exe", required=True)
    parser.add_argument("--readme", required=True)
    parser.add_argument("--license")
    parser.add_argument("out")
    options = parser.parse_args()

    entries = []
    with open(options.exe, "rb") as f:
        entries.append(("dvxku.exe", f.read()))
    with open(options.readme, "rb") as f:
        entries.append(("README.TXT", with_crlf(f.read())))
    if options.license:
        with open(options.license, "rb") as f:
            entries.append(("LICENSE.TXT", with_crlf(f.read())))

    # Written beside the target and moved in place, so that an interrupted
    # run never leaves a half archive under the final name.
    partial = options.out + ".partial"
    with zipfile.ZipFile(partial, "w") as archive:
        for name, data in entries:
            add(archive, name, data)
    os.replace(partial, options.out)


if __name__ == "__main__":
    main()
