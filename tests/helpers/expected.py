"""The bytes the tool must write, built from its fixed texts.

Its console lines (the banner, the announcement of the address, a progress
line, the summary, a report, the start-up failure of DOS and the key
prompt), the import line of dvxku.imp, and whole runs worked out from the
records. The banner ends with the author's address, a build setting
(DVXKU_AUTHOR_ADDRESS): the scripts take it as --author, ctest passes it,
and default_author() reads the default from CMakeLists.txt.
"""
import os
import re
import subprocess

from tests.helpers import ROOT, users

# The texts of the reports the tests meet, by the number they end the run
# with (code page 437 bytes).
TEXTS = {
    5: b"Unzul\x84ssiger Funktionsaufruf",
    53: b"Datei nicht gefunden",
    57: b"Ger\x84te-E/A-Fehler",
    61: b"Diskette/Festplatte voll",
    62: b"Eingabe nach Dateiende",
    70: b"Zugriff nicht gestattet",
    75: b"Pfad-/Datei-Zugriffsfehler",
}
BANNER_START = b"Dravix-Mailbox Kelbor-Updater V1.0 von "
# Between a report's text and its step.
REPORT_AT = b" in Modul DVXKU    an Adresse 1000:"
# A report on the console, as the runtime writes it in every build: its text
# and its step.
REPORT = re.compile(rb"([^\r\n]*)" + re.escape(REPORT_AT) + rb"([0-9A-F]{4})\r\n")
PROMPT = b"Beliebige Taste zum Fortsetzen dr\x81cken"


def banner(author):
    return BANNER_START + author.encode("latin-1") + b"\r\n\r\n"


def announcement(address):
    return b"Using mycall " + address + b".\r\n\r\n"


def progress(index, count):
    return b" User-Eintrag  %d / %d     \r\n" % (index, count)


def summary(count, address):
    return b"\r\n %d Users in " % count + address + b"\r\n"


def report(number, step):
    """The report that ends a run with `number` at `step` (four hex digits, bytes)."""
    return b"\r\n" + TEXTS[number] + REPORT_AT + step + b"\r\n"


def startup_failure(text):
    """DVXKU.COM's line when DOS cannot run it (an old version, too little memory)."""
    return b"\r\n" + text + b"\r\n"


def prompt():
    """The key prompt on a terminal after a report, as the tool writes it."""
    return b"\r\n" + PROMPT + b"\r\n"


def import_line(call, home):
    """The line of dvxku.imp for a user: its call sign and home mailbox (bytes)."""
    return b"setuser " + call + b" forward " + home + b"\r\n"


def trimmed(value):
    """A call sign or mailbox as the tool takes it from its field: cut at its first "."
    or NUL, unless that byte comes first."""
    for k, b in enumerate(value):
        if b in (0x2E, 0):
            return value[:k] if k > 0 else value
    return value


def _run(author, address, count, selected, announce):
    """(console, dvxku.imp) of a run over `count` records of which `selected` gives
    (record number from 1, call, home) in order; a progress line each when `announce`."""
    console = [banner(author), announcement(address)]
    lines = []
    for index, call, home in selected:
        if announce:
            console.append(progress(index, count))
        if home != bytes(users.TAKEN):
            lines.append(import_line(call, home))
    console.append(summary(len(lines), address))
    return b"".join(console), b"".join(lines)


def every_user(author, calls, address=b"Q1BOX"):
    """(console, dvxku.imp) of `dvxku ADDRESS` on a users.dvx whose every user, of
    `calls` in order, is at home in `address`."""
    return _run(author, address, len(calls),
                ((i + 1, call, address) for i, call in enumerate(calls)), True)


def run_output(author, data, address):
    """(console, dvxku.imp) of `dvxku ADDRESS` (upper case, or b"ALL") on the users.dvx
    bytes `data`: whole records, a count below 10**7, an address of up to six bytes."""
    count = len(data) // users.RECORD
    everyone = address == b"ALL"
    view = memoryview(data)

    def selected():
        for i in range(count):
            record = view[i * users.RECORD:(i + 1) * users.RECORD]
            home = trimmed(users.home_of(record))
            if everyone or home == address:
                yield i + 1, trimmed(users.call_of(record)), home

    return _run(author, address, count, selected(), not everyone)


# The cache line that gives the address its default. The value is taken as
# written, so it must hold no CMake escape and no variable reference.
_AUTHOR_SETTING = re.compile(
    r'^[ \t]*set[ \t]*\([ \t]*DVXKU_AUTHOR_ADDRESS[ \t]+"([^"]*)"\s+CACHE\b',
    re.MULTILINE | re.IGNORECASE)


def author_in(cmake_text):
    """The default of DVXKU_AUTHOR_ADDRESS in the text of a CMakeLists.txt."""
    found = _AUTHOR_SETTING.findall(cmake_text)
    if len(found) != 1:
        raise ValueError('CMakeLists.txt must set the default of DVXKU_AUTHOR_ADDRESS once, '
                         f'as set(DVXKU_AUTHOR_ADDRESS "..." CACHE ...); found {len(found)}')
    value = found[0]
    if "\\" in value or re.search(r"\$[A-Za-z]*\{", value):
        raise ValueError(f"the default of DVXKU_AUTHOR_ADDRESS, {value!r}, is not written "
                         "plainly (an escape or a variable reference)")
    return value


def default_author():
    """The author's address of a build configured without DVXKU_AUTHOR_ADDRESS."""
    # Latin-1 keeps every byte of the file as the compiler sees it.
    with open(os.path.join(ROOT, "CMakeLists.txt"), "rb") as f:
        return author_in(f.read().decode("latin-1"))


def author_argument(parser):
    """--author ADDRESS, the build setting of the banner (ctest passes it), its default
    that of CMakeLists.txt; and --release, for a build with DVXKU_RELEASE (ctest passes
    it then), whose --version says the bare version."""
    parser.add_argument("--author", default=default_author(),
                        help="the author's address in the banner (the build setting; default: "
                             "the default of DVXKU_AUTHOR_ADDRESS in CMakeLists.txt)")
    parser.add_argument("--release", action="store_true",
                        help="the build is the release's (DVXKU_RELEASE): its --version says "
                             "the project's version alone")


_PROJECT_VERSION = re.compile(r"^project\(dvxku VERSION ([0-9.]+)\b", re.MULTILINE)


def build_version(release):
    """What a build of the commit checked out says after "dvxku " (cmake/version.cmake):
    the project's version, and for any but the release "+g" and the commit's first seven
    hex digits, or "+dev" where there is no git history of the source."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), "rb") as f:
        found = _PROJECT_VERSION.findall(f.read().decode("latin-1"))
    if len(found) != 1:
        raise ValueError("CMakeLists.txt must give the version once, as project(dvxku VERSION ...)")
    if release:
        return found[0]
    try:
        top = subprocess.run(["git", "-C", ROOT, "rev-parse", "--show-toplevel"],
                             capture_output=True, text=True, check=True).stdout.strip()
        if os.path.realpath(top) != os.path.realpath(ROOT):
            return found[0] + "+dev"
        commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short=7", "HEAD"],
                                capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return found[0] + "+dev"
    return found[0] + "+g" + commit
