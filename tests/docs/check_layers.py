"""Holds src/ to the layers HACKING.md draws: which folder may include which.

  python3 -m tests.docs.check_layers [--src DIR]

layers: every #include "..." of every file under src/ resolves to a file of
a folder that the including file's folder may include (LAYERS, the table of
HACKING.md's "The layers and what each may include"), or to a header the
build generates; the core (src/rt, src/data, src/run) includes no system
header but <stdint.h> and <stddef.h>; and no files include each other in a
circle.
planted: each wrong include of PLANTED, written into a copy of src/, is
found, so that the check cannot pass on a rule it no longer sees.

Each is a test of tests/helpers/harness.py and fails with every wrong
include, one line each.
"""
import os
import re
import shutil
import sys
import tempfile

from tests.helpers import ROOT, harness

# Each folder and the folders it may include besides itself, as HACKING.md's
# table has them; ALSO names the one file of a folder that may include more.
LAYERS = {
    "rt": [],
    "data": ["rt"],
    "run": ["rt", "data"],
    "platform/hosted": ["rt"],
    "platform/posix": ["platform/hosted", "rt"],
    "platform/win32": ["platform/hosted", "rt"],
    "platform/realmode": ["rt"],
}
ALSO = {"main.cpp": ["run/run_update.hpp"]}
# Headers the build writes, by the folder whose source they come from (None:
# the build settings, which every folder may read).
GENERATED = {"dvxku_config.hpp": None, "dvxku_version.hpp": None, "diagnostics_table.inc": "platform/hosted",
             "warnings_table.inc": "platform/hosted"}
CORE = ("rt", "data", "run")
CORE_SYSTEM_HEADERS = {"stdint.h", "stddef.h"}
SOURCES = (".cpp", ".hpp", ".h", ".inc", ".S")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.MULTILINE)


def folder_of(path):
    """The layer of a path relative to src/, or None for a file outside every layer."""
    directory = os.path.dirname(path)
    return directory if directory in LAYERS else None


def includes_of(src):
    """{file: [(kind, name as written, resolved path or None)]} of every source under
    src, each path relative to src."""
    found = {}
    for directory, _, names in os.walk(src):
        for name in sorted(names):
            if not name.endswith(SOURCES):
                continue
            path = os.path.relpath(os.path.join(directory, name), src)
            with open(os.path.join(src, path), encoding="latin-1") as f:
                text = f.read()
            entries = []
            for kind, written in INCLUDE.findall(text):
                resolved = None
                if kind == '"':
                    for base in (os.path.dirname(path), ""):
                        candidate = os.path.normpath(os.path.join(base, written))
                        if os.path.isfile(os.path.join(src, candidate)):
                            resolved = candidate
                            break
                entries.append((kind, written, resolved))
            found[path] = entries
    return found


def problems_in(src):
    """Every include under src that breaks the layers, one line each."""
    graph = includes_of(src)
    problems = []
    for path, entries in sorted(graph.items()):
        layer = folder_of(path)
        if layer is None:
            continue
        allowed = [layer] + LAYERS[layer]
        for kind, written, resolved in entries:
            if kind == "<":
                if layer in CORE and written not in CORE_SYSTEM_HEADERS:
                    problems.append(f"src/{path} includes <{written}>: the core is freestanding, "
                                    "<stdint.h> and <stddef.h> only")
                continue
            if resolved is None:
                if written not in GENERATED:
                    problems.append(f'src/{path} includes "{written}", which is no file of src/ '
                                    "and no header the build writes")
                elif GENERATED[written] not in (None, *allowed):
                    problems.append(f'src/{path} includes "{written}", generated for '
                                    f"src/{GENERATED[written]}/")
                continue
            if folder_of(resolved) in allowed or resolved in ALSO.get(os.path.basename(path), []):
                continue
            problems.append(f"src/{path} includes src/{resolved}: src/{layer}/ may include only "
                            + ", ".join(f"src/{a}/" for a in allowed))
    problems += [f"a circle of includes: {' -> '.join('src/' + p for p in c)}"
                 for c in circles(graph)]
    return problems


def circles(graph):
    """Each circle of includes found by a depth-first walk, as the files along it."""
    found, state, trail = [], {}, []

    def walk(path):
        state[path] = "on trail"
        trail.append(path)
        for _, _, target in graph.get(path, []):
            if target is None or target not in graph:
                continue
            if state.get(target) == "on trail":
                found.append(trail[trail.index(target):] + [target])
            elif target not in state:
                walk(target)
        trail.pop()
        state[path] = "done"

    for path in sorted(graph):
        if path not in state:
            walk(path)
    return found


def source_folder():
    return harness.options.src or os.path.join(ROOT, "src")


@harness.test
def test_layers():
    problems = problems_in(source_folder())
    harness.fail_if_any(problems, "\n  ")
    print(f"ok: the includes of {len(includes_of(source_folder()))} files keep to the layers")


# Wrong includes the check must find: (file, line added at its top, what the
# report says).
PLANTED = [
    ("rt/text.cpp", '#include "../platform/posix/posix_dos.hpp"', "src/rt/ may include only"),
    ("rt/dos.hpp", '#include "../run/steps.hpp"', "src/rt/ may include only"),
    ("data/user_record.hpp", '#include "../run/user_scan.hpp"', "src/data/ may include only"),
    ("platform/posix/posix_dos.cpp", '#include "../win32/win32_dos.hpp"',
     "src/platform/posix/ may include only"),
    ("platform/hosted/hosted_dos.cpp", '#include "../../run/run_update.hpp"',
     "src/platform/hosted/ may include only"),
    ("run/user_scan.cpp", "#include <string>", "the core is freestanding"),
    ("rt/text.hpp", '#include "channels.hpp"', "a circle of includes"),
    ("run/call_sign.cpp", '#include "missing.hpp"', "no file of src/"),
]


@harness.test
def test_planted():
    problems = []
    with tempfile.TemporaryDirectory(prefix="dvxku-layers-") as scratch:
        for path, line, report in PLANTED:
            copy = os.path.join(scratch, "src")
            shutil.rmtree(copy, ignore_errors=True)
            shutil.copytree(source_folder(), copy)
            target = os.path.join(copy, path)
            harness.check(os.path.isfile(target), f"src/{path} is gone: plant into another file")
            with open(target, encoding="latin-1") as f:
                text = f.read()
            with open(target, "w", encoding="latin-1") as f:
                f.write(line + "\n" + text)
            found = problems_in(copy)
            if not any(report in p for p in found):
                problems.append(f"{line} in src/{path} was not found: {found}")
    harness.fail_if_any(problems, "\n  ")
    print(f"ok: {len(PLANTED)} planted includes found")


def arguments(parser):
    parser.add_argument("--src", help="the source folder (default: src/ of this tree)")


if __name__ == "__main__":
    sys.exit(harness.main(__doc__, arguments))
