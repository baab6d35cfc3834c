"""The users.dvx maker (users): its fields in the escaped form, an output file that is
never left truncated, synthetic records, and its help.

  python3 -m tests.helpers.users_test      (or, with the other tests of the package,
                                            python3 -m tests.helpers)
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile

from tests.helpers import ROOT, harness, users
from tests.helpers.harness import check, raises, same, test

OLD = b"the users.dvx that was there before\n" * 40


def run_maker(args):
    """The maker as a sysop runs it, from the repository's root."""
    return subprocess.run([sys.executable, "-m", "tests.helpers.users"] + args, cwd=ROOT,
                          capture_output=True, stdin=subprocess.DEVNULL, timeout=60)


@test
def test_a_field_in_the_escaped_form_and_its_seven_bytes():
    table = [
        ("Q1BOX", b"Q1BOX\0\0"),
        ("-", b"\0" * 7),
        ("\\x2d", b"-\0\0\0\0\0\0"),
        ("ABCDEFG", b"ABCDEFG"),
        ("\\x84\\s1", b"\x84 1\0\0\0\0"),
        ("a\\tb\\\\", b"a\tb\\\0\0\0"),
        ("\\r\\n", b"\r\n\0\0\0\0\0"),
        ("\\*7{\\xff}", b"\xff" * 7),
        ("\\*3{\\0}X", b"\0\0\0X\0\0\0"),
    ]
    for text, data in table:
        made = users.from_list([f"{text} {text}"])
        same(users.RECORD, len(made), f"{text!r}: the record's length")
        same(data, made[0:7], f"{text!r}: the call sign's field")
        same(data, made[22:29], f"{text!r}: the home mailbox's field")


@test
def test_a_field_that_cannot_be_written_stops_with_its_line():
    for text in ("ABCDEFGH", "\\*8{x}", "\\A", "\\q", "\\x4", "ab\\"):
        stop = raises(SystemExit, users.from_list, ["Q1 Q1BOX", f"{text} Q1BOX"])
        check(str(stop.code).startswith("line 2: "), f"{text!r}: {stop.code}")


@test
def test_numbered_and_synthetic_users_are_the_records_of_their_list():
    data, calls = users.numbered(40, b"Q2BOX")
    same(users.from_list([f"{c.decode()} Q2BOX" for c in calls]), data, "40 numbered users")
    same([b"Q00000", b"Q00001", b"Q0000Z", b"Q00010"],
         [calls[0], calls[1], calls[35], calls[36]], "their call signs")
    top = tempfile.mkdtemp(prefix="dvxku-users-")
    try:
        path = os.path.join(top, "users.dvx")
        users.write_synthetic(path, 1000, [("Q1BOX", 0.25), ("", 0.5)], "Q0REST")
        with open(path, "rb") as f:
            data = f.read()
    finally:
        shutil.rmtree(top)
    records = [data[i * users.RECORD:(i + 1) * users.RECORD] for i in range(1000)]
    homes = [users.home_of(r) for r in records]
    same({b"Q1BOX\0": 250, bytes(6): 500, b"Q0REST": 250},
         {home: homes.count(home) for home in set(homes)}, "the synthetic homes shared out")
    listed = [f"{users.call_sign(i).decode()} {users.home_of(r).rstrip(bytes(1)).decode() or '-'}"
              for i, r in enumerate(records)]
    same(users.from_list(listed), data, "the synthetic records against their list")


class Output:
    """A directory holding the users.dvx of before (mode 0640) for the maker to replace."""

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="dvxku-make-users-")
        self.output = os.path.join(self.dir, "users.dvx")
        self.list = os.path.join(self.dir, "users.txt")
        with open(self.output, "wb") as f:
            f.write(OLD)
        os.chmod(self.output, 0o640)
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.dir, ignore_errors=True)

    def write_list(self, lines):
        with open(self.list, "w", encoding="latin-1") as f:
            f.write("".join(line + "\n" for line in lines))

    def check_untouched(self, what):
        with open(self.output, "rb") as f:
            same(OLD, f.read(), f"{what}: users.dvx")
        same(["users.dvx", "users.txt"], sorted(os.listdir(self.dir)), f"{what}: the files")


@test
def test_an_error_in_the_list_leaves_the_output_as_it_was():
    # Every error comes after lines that are good, so a writer that starts
    # before the list is read through would already have written them.
    good = ["Q1 Q1BOX"] * 3 + ["%repeat 200", "Q2 Q2BOX"]
    for bad in ("Q3 \\q", "Q3 ABCDEFGH", "Q3 Q1BOX EXTRA", "%nothing 1", "%cut 600",
                "%zeros x", "%fill zz"):
        with Output() as out:
            out.write_list(good + [bad, "Q4 Q1BOX"])
            p = run_maker([out.list, "-o", out.output])
            check(p.returncode != 0, f"{bad!r}: exit status 0")
            check(b"line 6: " in p.stderr, f"{bad!r}: standard error {p.stderr!r}")
            out.check_untouched(repr(bad))


@test
def test_a_synthetic_run_that_fails_leaves_the_output_as_it_was():
    for share in ("Q1BOX=0.7", "ABCDEFGHI=0.1"):
        with Output() as out:
            out.write_list([])
            p = run_maker(["--synthetic", "100", "--share", "Q2BOX=0.5", "--share", share,
                           "-o", out.output])
            check(p.returncode != 0, f"{share}: exit status 0")
            check(b"Traceback" not in p.stderr, f"{share}: {p.stderr!r}")
            out.check_untouched(share)


@test
def test_a_good_list_replaces_the_output_whole_and_keeps_its_mode():
    with Output() as out:
        out.write_list(["Q1 Q1BOX"])
        p = run_maker([out.list, "-o", out.output])
        same(0, p.returncode, f"exit status ({p.stderr!r})")
        with open(out.output, "rb") as f:
            same(users.from_list(["Q1 Q1BOX"]), f.read(), "users.dvx")
        same(0o640, stat.S_IMODE(os.stat(out.output).st_mode), "the mode")
        same(["users.dvx", "users.txt"], sorted(os.listdir(out.dir)), "the files")


@test
def test_a_new_output_gets_the_mode_of_a_newly_opened_file():
    with Output() as out:
        os.remove(out.output)
        out.write_list(["Q1 Q1BOX"])
        mask = os.umask(0o022)
        try:
            p = run_maker([out.list, "-o", out.output])
        finally:
            os.umask(mask)
        same(0, p.returncode, f"exit status ({p.stderr!r})")
        same(0o644, stat.S_IMODE(os.stat(out.output).st_mode), "the mode")


@test
def test_through_a_symbolic_link_the_file_it_names_is_written():
    with Output() as out:
        os.rename(out.output, os.path.join(out.dir, "real.dvx"))
        os.symlink("real.dvx", out.output)
        out.write_list(["Q1 Q1BOX"])
        p = run_maker([out.list, "-o", out.output])
        same(0, p.returncode, f"exit status ({p.stderr!r})")
        check(os.path.islink(out.output), "the link is gone")
        with open(os.path.join(out.dir, "real.dvx"), "rb") as f:
            same(users.from_list(["Q1 Q1BOX"]), f.read(), "real.dvx")


@test
def test_a_pipe_named_as_output_is_written_into():
    with Output() as out:
        out.write_list(["Q1 Q1BOX"])
        p = run_maker([out.list, "-o", "/dev/stdout"])
        same(0, p.returncode, f"exit status ({p.stderr!r})")
        same(users.from_list(["Q1 Q1BOX"]), p.stdout, "standard output")
        same(["users.dvx", "users.txt"], sorted(os.listdir(out.dir)), "the files")


@test
def test_the_help_shows_the_list_format_as_written():
    p = run_maker(["--help"])
    same(0, p.returncode, "exit status")
    help_text = p.stdout.decode()
    # Reflowed text would join these lines and lose their columns.
    lines = [
        "  %fill XX      from here on, the bytes the tool never reads (offsets 7 to 21\n"
        "                and 29 to 511) hold the byte XX (hex); \"%fill 00\" ends it.\n",
        "  - HOME        \"-\" alone is an empty field (seven NUL bytes).\n",
        "byte, \\s blank, \\t tab, \\r CR, \\n LF, \\\\ backslash, \\*N{...} N copies of\n",
    ]
    for line in lines:
        check(line in help_text, f"the help does not show {line!r}: {help_text!r}")


if __name__ == "__main__":
    sys.exit(harness.main(__doc__))
