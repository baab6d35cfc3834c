"""The committed seed corpora (tests/fuzz/corpus/) are what make_corpus.py writes.

  python3 -m tests.fuzz.corpus_test

make_corpus.py is run into a temporary folder and every seed of every
target compared byte for byte with the committed one; a seed missing, one
too many or one that differs fails the test (a case added or changed since
the corpora were written: `python3 -m tests.fuzz.make_corpus` writes them
anew).
"""
import os
import subprocess
import sys
import tempfile

from tests.fuzz import make_corpus
from tests.helpers import ROOT, files, harness
from tests.helpers.harness import check, test


def seeds(corpus):
    """{TARGET/NAME: bytes} of every seed under the folder `corpus`."""
    found = {}
    for directory, _, names in os.walk(corpus):
        for name in names:
            path = os.path.join(directory, name)
            found[os.path.relpath(path, corpus)] = files.read(path)
    return found


@test
def test_the_committed_corpora_are_what_make_corpus_writes():
    with tempfile.TemporaryDirectory(prefix="dvxku-corpus-") as out:
        p = subprocess.run([sys.executable, "-m", "tests.fuzz.make_corpus", "--output", out],
                           cwd=ROOT, stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=harness.scaled(120))
        check(p.returncode == 0, f"make_corpus ended with {p.returncode}: {p.stderr[-500:]!r}")
        written = seeds(out)
    committed = seeds(make_corpus.CORPUS)
    check(written, "make_corpus wrote no seed")
    problems = [f"{name} is not committed" for name in sorted(written.keys() - committed.keys())]
    problems += [f"{name} is committed, but make_corpus writes no such seed"
                 for name in sorted(committed.keys() - written.keys())]
    for name in sorted(written.keys() & committed.keys()):
        difference = files.byte_difference(written[name], committed[name])
        if difference is not None:
            problems.append(f"{name}: the committed seed {difference}")
    print(f"{len(written)} seeds written, {len(committed)} committed")
    harness.fail_if_any(problems, "\n  ")


if __name__ == "__main__":
    sys.exit(harness.main(__doc__))
