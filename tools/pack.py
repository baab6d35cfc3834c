#!/usr/bin/env python3
"""Packs a release archive: a zip (DOS, Windows) or a gzip'd tarball.

  pack.py --changelog CHANGELOG.md [--stored] OUTPUT MEMBER...

OUTPUT ends in .zip, .ZIP or .tar.gz. Each MEMBER is NAME=PATH, the file
PATH stored as NAME (a "/" in NAME makes a folder), with options after a
colon, NAME=PATH:crlf,exec:

  crlf  a text: its line ends made CR LF, for DOS's TYPE and for Notepad
  exec  a program: mode 0755 in a tarball (every other member is 0644)

Every build of the same inputs gives the same archive, byte for byte: the
members come in the order given, all with the date of the newest release of
CHANGELOG.md (its first "## VERSION - YYYY-MM-DD" line, at 12:00), DOS
attributes (the archive bit) in a zip, owner root and no user names in a
tarball, and a gzip header without name or time. --stored keeps a zip's
members uncompressed, so that every DOS unzip program, PKUNZIP 1.x
included, can take them out and no zlib version can change a byte.

The archive is written beside OUTPUT and moved in place, so an interrupted
run never leaves half an archive under its name.
"""
import argparse
import calendar
import gzip
import io
import os
import re
import sys
import tarfile
import zipfile

ARCHIVE_ATTRIBUTE = 0x20  # the DOS "archive" bit, as a freshly written file has


def release_date(changelog):
    """(year, month, day) of the top "## VERSION - YYYY-MM-DD" entry.

    An "## Unreleased" entry above it, where changes gather before a
    release, is passed over: the archives are dated as the last release."""
    with open(changelog, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"## \S+ - (\d{4})-(\d{2})-(\d{2})\s*$", line)
            if m:
                return tuple(int(g) for g in m.groups())
            if line.startswith("## ") and line.strip() != "## Unreleased":
                break
    sys.exit(f"{changelog}: no \"## VERSION - YYYY-MM-DD\" entry at the top")


def with_crlf(data):
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def parse_member(spec):
    """(name, path, options) of NAME=PATH[:OPTION,...]."""
    name, sep, rest = spec.partition("=")
    if not sep or not name or not rest:
        sys.exit(f"not NAME=PATH: {spec}")
    path, options = rest, set()
    head, colon, tail = rest.rpartition(":")
    if colon and tail and set(tail.split(",")) <= {"crlf", "exec"}:
        path, options = head, set(tail.split(","))
    return name, path, options


def member_bytes(path, options):
    with open(path, "rb") as f:
        data = f.read()
    return with_crlf(data) if "crlf" in options else data


def write_zip(target, members, date, stored):
    with zipfile.ZipFile(target, "w") as archive:
        for name, data, _ in members:
            info = zipfile.ZipInfo(name, date_time=date + (12, 0, 0))
            info.create_system = 0  # MS-DOS attributes, as DOS and Windows archivers write them
            info.external_attr = ARCHIVE_ATTRIBUTE
            info.compress_type = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
            archive.writestr(info, data, compresslevel=None if stored else 9)


def write_tarball(target, members, date):
    mtime = calendar.timegm(date + (12, 0, 0))
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as archive:
        for name, data, options in members:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mtime = mtime
            info.mode = 0o755 if "exec" in options else 0o644
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            archive.addfile(info, io.BytesIO(data))
    with open(target, "wb") as f:
        with gzip.GzipFile(filename="", mode="wb", fileobj=f, mtime=0, compresslevel=9) as z:
            z.write(raw.getvalue())


def main():
    parser = argparse.ArgumentParser(description="Packs a release archive.")
    parser.add_argument("--changelog", required=True)
    parser.add_argument("--stored", action="store_true", help="zip: no compression")
    parser.add_argument("output")
    parser.add_argument("members", nargs="+", metavar="NAME=PATH[:crlf,exec]")
    options = parser.parse_args()

    date = release_date(options.changelog)
    members = []
    for spec in options.members:
        name, path, flags = parse_member(spec)
        if any(name == m[0] for m in members):
            sys.exit(f"{name} is named twice")
        members.append((name, member_bytes(path, flags), flags))

    partial = options.output + ".part"
    if options.output.lower().endswith(".zip"):
        write_zip(partial, members, date, options.stored)
    elif options.output.endswith(".tar.gz"):
        write_tarball(partial, members, date)
    else:
        sys.exit(f"{options.output}: neither .zip nor .tar.gz")
    os.replace(partial, options.output)


if __name__ == "__main__":
    main()
