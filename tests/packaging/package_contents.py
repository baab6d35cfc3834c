"""A Linux release file as a sysop unpacks it: what it holds and with which modes.

  python3 -m tests.packaging.package_contents --file FILE [--file FILE]...

FILE is a tarball (dvxku-VERSION-linux-ARCH.tar.gz) or a Debian package
(dvxku_VERSION-1_ARCH.deb, read with dpkg-deb). A tarball must hold
exactly its one folder with the program, dvxku.1, README.md, CHANGELOG.md,
LICENSE and the examples, the program and examples/dvxku-run.sh with their
run bit (0755), every other file 0644; and every file its own README.md
names by a path of the tarball's (`examples/...`, `dvxku.1`, a top-level
`*.md` but HACKING.md, which is the source's) must be in it, so that a
tarball unpacked on its own serves its guide. A package must hold the
program and the examples under /usr/share/doc/dvxku/examples/, the script
0755. One test, which fails with every problem of every file.
"""
import io
import os
import re
import subprocess
import sys
import tarfile

from tests.helpers import harness

EXAMPLES = ["examples/crontab", "examples/dvxku-run.sh", "examples/mailbox/init.dvx",
            "examples/mailbox/users.dvx", "examples/systemd/dvxku.service",
            "examples/systemd/dvxku.timer"]
TARBALL = ["dvxku", "dvxku.1", "README.md", "CHANGELOG.md", "LICENSE"] + EXAMPLES
RUNNABLE = {"dvxku", "examples/dvxku-run.sh"}
# Files the README names that are the source tree's, not a release file's.
SOURCE_ONLY = {"HACKING.md"}


def readme_names(readme):
    """The files of a release folder that README.md names in backticks."""
    names = set()
    for word in re.findall(r"`([^`\s]+)`", readme):
        if word.startswith("examples/") or re.fullmatch(r"[A-Za-z]+\.md|dvxku\.1|LICENSE", word):
            names.add(word.rstrip("/"))
    return names - SOURCE_ONLY


def check_tarball(path):
    problems = []
    folder = os.path.basename(path)[:-len(".tar.gz")]
    with tarfile.open(path) as tar:
        members = {m.name: m for m in tar.getmembers()}
        want = [folder + "/" + name for name in TARBALL]
        if sorted(members) != sorted(want):
            problems.append(f"holds {sorted(members)}, expected {sorted(want)}")
        for name in TARBALL:
            member = members.get(folder + "/" + name)
            mode = 0o755 if name in RUNNABLE else 0o644
            if member is not None and (member.mode & 0o7777) != mode:
                problems.append(f"{name} has mode {member.mode:o}, expected {mode:o}")
        readme = tar.extractfile(members[folder + "/README.md"]).read().decode("utf-8")
    held = set(TARBALL) | {os.path.dirname(n) for n in TARBALL if "/" in n}
    missing = sorted(n for n in readme_names(readme) if n not in held)
    if missing:
        problems.append(f"its README.md names {missing}, which it does not hold")
    return problems


def check_deb(path):
    listing = subprocess.run(["dpkg-deb", "--fsys-tarfile", path], capture_output=True,
                             check=True).stdout
    problems = []
    with tarfile.open(fileobj=io.BytesIO(listing)) as tar:
        members = {m.name.lstrip("./"): m for m in tar.getmembers()}
    doc = "usr/share/doc/dvxku/"
    for name, mode in [("usr/bin/dvxku", 0o755)] + [
            (doc + n, 0o755 if n in RUNNABLE else 0o644) for n in EXAMPLES]:
        member = members.get(name)
        if member is None:
            problems.append(f"lacks /{name}")
        elif (member.mode & 0o7777) != mode:
            problems.append(f"/{name} has mode {member.mode:o}, expected {mode:o}")
    return problems


@harness.test
def test_contents():
    problems = []
    for path in harness.options.files:
        check = check_deb if path.endswith(".deb") else check_tarball
        problems += [f"{os.path.basename(path)}: {p}" for p in check(path)]
    harness.fail_if_any(problems, "\n  ")


def arguments(parser):
    parser.add_argument("--file", dest="files", action="append", required=True,
                        help="a tarball or a Debian package (again for each one)")


if __name__ == "__main__":
    sys.exit(harness.main(__doc__, arguments))
