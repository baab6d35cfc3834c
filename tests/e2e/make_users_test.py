"""tools/make_users.py: its fields in the escaped form, an output file that is
never left truncated, and its help.

  python3 -m unittest make_users_test    (in tests/e2e)
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import make_users  # noqa: E402

SCRIPT = os.path.join(ROOT, "tools", "make_users.py")
OLD = b"the users.dvx that was there before\n" * 40


def run_script(args, workdir):
    return subprocess.run([sys.executable, SCRIPT] + args, cwd=workdir, capture_output=True,
                          stdin=subprocess.DEVNULL, timeout=60)


class Fields(unittest.TestCase):
    def test_a_field_in_the_escaped_form_and_its_seven_bytes(self):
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
            with self.subTest(text=text):
                users = make_users.from_list([f"{text} {text}"])
                self.assertEqual(len(users), make_users.RECORD)
                self.assertEqual(users[0:7], data)
                self.assertEqual(users[22:29], data)

    def test_a_field_that_cannot_be_written_stops_with_its_line(self):
        for text in ("ABCDEFGH", "\\*8{x}", "\\A", "\\q", "\\x4", "ab\\"):
            with self.subTest(text=text):
                with self.assertRaises(SystemExit) as stop:
                    make_users.from_list(["Q1 Q1BOX", f"{text} Q1BOX"])
                self.assertTrue(str(stop.exception.code).startswith("line 2: "),
                                stop.exception.code)


class Output(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="dvxku-make-users-")
        self.output = os.path.join(self.dir, "users.dvx")
        with open(self.output, "wb") as f:
            f.write(OLD)
        os.chmod(self.output, 0o640)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def write_list(self, lines):
        with open(os.path.join(self.dir, "users.txt"), "w", encoding="latin-1") as f:
            f.write("".join(line + "\n" for line in lines))

    def assert_untouched(self):
        with open(self.output, "rb") as f:
            self.assertEqual(f.read(), OLD)
        self.assertEqual(sorted(os.listdir(self.dir)), ["users.dvx", "users.txt"])

    def test_an_error_in_the_list_leaves_the_output_as_it_was(self):
        # Every error comes after lines that are good, so a writer that starts
        # before the list is read through would already have written them.
        good = ["Q1 Q1BOX"] * 3 + ["%repeat 200", "Q2 Q2BOX"]
        for bad in ("Q3 \\q", "Q3 ABCDEFGH", "Q3 Q1BOX EXTRA", "%nothing 1", "%cut 600",
                    "%zeros x", "%fill zz"):
            with self.subTest(bad=bad):
                self.write_list(good + [bad, "Q4 Q1BOX"])
                p = run_script(["users.txt", "-o", "users.dvx"], self.dir)
                self.assertNotEqual(p.returncode, 0)
                self.assertIn(b"line 6: ", p.stderr)
                self.assert_untouched()

    def test_a_synthetic_run_that_fails_leaves_the_output_as_it_was(self):
        for share in ("Q1BOX=0.7", "ABCDEFGHI=0.1"):
            with self.subTest(share=share):
                self.write_list([])
                p = run_script(["--synthetic", "100", "--share", "Q2BOX=0.5", "--share", share,
                                "-o", "users.dvx"], self.dir)
                self.assertNotEqual(p.returncode, 0)
                self.assertNotIn(b"Traceback", p.stderr)
                self.assert_untouched()

    def test_a_good_list_replaces_the_output_whole_and_keeps_its_mode(self):
        self.write_list(["Q1 Q1BOX"])
        p = run_script(["users.txt", "-o", "users.dvx"], self.dir)
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(self.output, "rb") as f:
            self.assertEqual(f.read(), make_users.from_list(["Q1 Q1BOX"]))
        self.assertEqual(stat.S_IMODE(os.stat(self.output).st_mode), 0o640)
        self.assertEqual(sorted(os.listdir(self.dir)), ["users.dvx", "users.txt"])

    def test_a_new_output_gets_the_mode_of_a_newly_opened_file(self):
        os.remove(self.output)
        self.write_list(["Q1 Q1BOX"])
        mask = os.umask(0o022)
        try:
            p = run_script(["users.txt", "-o", "users.dvx"], self.dir)
        finally:
            os.umask(mask)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(stat.S_IMODE(os.stat(self.output).st_mode), 0o644)

    def test_through_a_symbolic_link_the_file_it_names_is_written(self):
        os.rename(self.output, os.path.join(self.dir, "real.dvx"))
        os.symlink("real.dvx", self.output)
        self.write_list(["Q1 Q1BOX"])
        p = run_script(["users.txt", "-o", "users.dvx"], self.dir)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertTrue(os.path.islink(self.output))
        with open(os.path.join(self.dir, "real.dvx"), "rb") as f:
            self.assertEqual(f.read(), make_users.from_list(["Q1 Q1BOX"]))


    def test_a_pipe_named_as_output_is_written_into(self):
        self.write_list(["Q1 Q1BOX"])
        p = run_script(["users.txt", "-o", "/dev/stdout"], self.dir)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout, make_users.from_list(["Q1 Q1BOX"]))
        self.assertEqual(sorted(os.listdir(self.dir)), ["users.dvx", "users.txt"])

class Help(unittest.TestCase):
    def test_the_help_shows_the_list_format_as_written(self):
        p = run_script(["--help"], ROOT)
        self.assertEqual(p.returncode, 0)
        help_text = p.stdout.decode()
        # Reflowed text would join these lines and lose their columns.
        lines = [
            "  %fill XX      from here on, the bytes the tool never reads (offsets 7 to 21\n"
            "                and 29 to 511) hold the byte XX (hex); \"%fill 00\" ends it.\n",
            "  - HOME        \"-\" alone is an empty field (seven NUL bytes).\n",
            "byte, \\s blank, \\t tab, \\r CR, \\n LF, \\\\ backslash, \\*N{...} N copies of\n",
        ]
        for line in lines:
            with self.subTest(line=line[:20]):
                self.assertIn(line, help_text)


if __name__ == "__main__":
    unittest.main()
