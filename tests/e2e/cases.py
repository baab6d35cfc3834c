"""The end-to-end cases of tests/cases/ as data: what a case folder describes.

The format is described in tests/e2e/README.md; run_cases.py runs them and
tests/fuzz/make_corpus.py makes the fuzz targets' seeds of them.
"""
import os

from tests.helpers import ROOT, files, users

CASES = os.path.join(ROOT, "tests", "cases")


class CaseError(Exception):
    """A case that is written wrongly: reported as a failure of the case."""


def read_text(path):
    with open(path, "rb") as f:
        return f.read().decode("latin-1")


def file_set(directory, author):
    """The files a case directory describes: {name: bytes, or None for a directory}.

    NAME.esc is the escaped form of NAME; users.txt (any letter case) is a
    readable user list that becomes users.dvx (same letter case); anything
    else is taken as it is. A subdirectory stands for a directory of that name
    (only its presence counts; a file in it, such as .keep, only keeps it in git).
    """
    found = {}
    if not os.path.isdir(directory):
        return found
    for entry in sorted(os.listdir(directory)):
        path = os.path.join(directory, entry)
        if os.path.isdir(path):
            name, data = entry, None
        elif entry.endswith(".esc"):
            name, data = entry[:-4], files.unescape(read_text(path), author)
        elif entry.lower() == "users.txt":
            name = entry[:-4] + (".DVX" if entry[-4:].isupper() else ".dvx")
            data = users.from_list(read_text(path).splitlines())
        else:
            name = entry
            with open(path, "rb") as f:
                data = f.read()
        if name in found:
            raise CaseError(f"{directory}: {name} is given twice")
        found[name] = data
    return found


def read_variants(case_dir, author):
    """{suffix: argument words} of a case run once per line of its `variants` file.

    Each line is a suffix naming the variant, then its argument words, each
    after a tab and escaped. Every variant expects the same files and console.
    """
    path = os.path.join(case_dir, "variants")
    if not os.path.exists(path):
        return None
    variants = {}
    for line in read_text(path).split("\n"):
        if not line.strip():
            continue
        suffix, *words = line.split("\t")
        if suffix in variants:
            raise CaseError(f"variant {suffix} is given twice")
        variants[suffix] = [files.unescape(w, author) for w in words]
    return variants


def read_args(case_dir, author):
    """The argument words: one per line of `args`, escaped; an empty line is an empty word."""
    path = os.path.join(case_dir, "args")
    if not os.path.exists(path):
        return []
    lines = read_text(path).split("\n")
    if lines[-1] == "":
        lines.pop()
    return [files.unescape(line, author) for line in lines]
