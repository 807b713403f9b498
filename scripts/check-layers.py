#!/usr/bin/env python3
"""Checks that the libraries of the tree depend in one direction.

Every library is a top-level folder of the same name (tools/netconfig aside,
which holds the network tool). The layers, bottom up:

    foundation
    state
    hardware, kinematics, platform, peripherals, vision, sensors, navigation
    trajectory
    programs
    motion
    project
    apps, fieldbus
    interface
    app (the Tarvik program)

A file may include headers of its own library and of libraries in lower
layers; the libraries of one layer do not include each other. The network
tool (tools/netconfig) includes only the foundation, the test helpers
(testsupport) only the foundation; the benchmarks may include anything.
Each library's CMakeLists.txt links only libraries below it.

Every "#include" with quotes of every file of the tree (tests included) is
checked; a violation is printed as "file:line: ..." and the exit status is 1.

    check-layers.py [ROOT]     check the tree at ROOT (default: the repository)
    check-layers.py --self-test
"""

import os
import re
import sys
import tempfile

LAYERS = [
    ["foundation"],
    ["state"],
    ["hardware", "kinematics", "platform", "peripherals", "vision", "sensors", "navigation"],
    ["trajectory"],
    ["programs"],
    ["motion"],
    ["project"],
    ["apps", "fieldbus"],
    ["interface"],
    ["app"],
]
LEVEL = {lib: level for level, libs in enumerate(LAYERS) for lib in libs}

# Folders with their own rules: what each may include besides itself.
SPECIAL = {
    "tools/netconfig": {"foundation"},
    "testsupport": {"foundation"},
    "bench": None,  # anything
}

# Longest folder first, so that a nested folder (tools/netconfig) wins over
# its parent.
FOLDERS = sorted(
    [(lib, lib) for lib in LEVEL] + [(folder, folder) for folder in SPECIAL],
    key=lambda entry: -len(entry[0]),
)

SKIPPED_DIRS = {".git", "build", "Data", ".ccache"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
LINK = re.compile(r"target_link_libraries\(\s*(\w+)\s+([^)]*)\)", re.S)


def library_of(path):
    """The library (or special folder) a path of the tree belongs to, or None."""
    path = path.replace(os.sep, "/")
    for folder, lib in FOLDERS:
        if path == folder or path.startswith(folder + "/"):
            return lib
    return None


def allowed(source, target):
    if source == target:
        return True
    if source in SPECIAL:
        permitted = SPECIAL[source]
        return permitted is None or target in permitted
    if target in SPECIAL:
        # Only the test helpers are shared, and only with tests.
        return False
    return LEVEL[target] < LEVEL[source]


def describe(lib):
    return lib if lib in SPECIAL else "%s (layer %d)" % (lib, LEVEL[lib])


def check_includes(root, relative, violations):
    source = library_of(relative)
    if source is None:
        return
    is_test = "/tests/" in "/" + relative or "/testpeers/" in "/" + relative or "/fuzz/" in "/" + relative
    with open(os.path.join(root, relative), errors="replace") as handle:
        for number, line in enumerate(handle, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            header = match.group(1)
            if "/" not in header:
                continue  # a header of the same folder, or a generated one
            target = library_of(header)
            if target is None:
                continue  # not a folder of the tree (a system or generated header)
            if target == "testsupport" and is_test:
                continue
            if not allowed(source, target):
                violations.append(
                    '%s:%d: %s includes "%s" of %s, which is not below it'
                    % (relative, number, describe(source), header, describe(target))
                )


def check_links(root, relative, violations):
    folder = os.path.dirname(relative)
    source = library_of(folder) if folder else None
    if source is None or source in SPECIAL:
        return
    text = open(os.path.join(root, relative), errors="replace").read()
    text = re.sub(r"#[^\n]*", "", text)
    for match in LINK.finditer(text):
        if match.group(1) != source:
            continue
        for word in match.group(2).split():
            if word in LEVEL and not allowed(source, word):
                number = text[: match.start()].count("\n") + 1
                violations.append(
                    "%s:%d: %s links %s, which is not below it" % (relative, number, describe(source), describe(word))
                )


def check(root):
    violations = []
    for directory, subdirs, files in os.walk(root):
        relative_dir = os.path.relpath(directory, root)
        subdirs[:] = sorted(d for d in subdirs if d not in SKIPPED_DIRS and not d.startswith("build"))
        for name in sorted(files):
            relative = os.path.normpath(os.path.join(relative_dir, name))
            if name.endswith((".h", ".hpp", ".cpp", ".cc")):
                check_includes(root, relative, violations)
            elif name == "CMakeLists.txt":
                check_links(root, relative, violations)
    return violations


def self_test():
    """A scratch tree with one good and two wrong dependences."""
    files = {
        "programs/Good.cpp": '#include "programs/Good.h"\n#include "trajectory/PathGenerator.h"\n',
        "trajectory/Up.cpp": '#include "state/StateSingleton.h"\n#include "motion/RobotMaster.h"\n',
        "programs/Bad.cpp": '#include "foundation/Log.h"\n#include "interface/OvixServer.h"\n',
        "hardware/Same.cpp": '#include "kinematics/RobotKinematic.h"\n',
        "programs/CMakeLists.txt": "add_library(programs STATIC x.cpp)\ntarget_link_libraries(programs PUBLIC foundation apps)\n",
        "programs/tests/T.cpp": '#include "testsupport/TempDir.h"\n',
    }
    expected = [
        'trajectory/Up.cpp:2: trajectory (layer 3) includes "motion/RobotMaster.h" of motion (layer 5), which is not below it',
        'hardware/Same.cpp:1: hardware (layer 2) includes "kinematics/RobotKinematic.h" of kinematics (layer 2), which is not below it',
        "programs/CMakeLists.txt:2: programs (layer 4) links apps (layer 7), which is not below it",
        'programs/Bad.cpp:2: programs (layer 4) includes "interface/OvixServer.h" of interface (layer 8), which is not below it',
    ]
    with tempfile.TemporaryDirectory() as scratch:
        for relative, text in files.items():
            os.makedirs(os.path.join(scratch, os.path.dirname(relative)), exist_ok=True)
            with open(os.path.join(scratch, relative), "w") as handle:
                handle.write(text)
        found = check(scratch)
    if sorted(found) != sorted(expected):
        print("check-layers self-test failed; found:\n  " + "\n  ".join(found))
        return 1
    print("check-layers self-test: the scratch tree's %d violations were found" % len(expected))
    return 0


def main(argv):
    if len(argv) > 1 and argv[1] == "--self-test":
        return self_test()
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    violations = check(root)
    for violation in violations:
        print(violation)
    if violations:
        print("check-layers: %d dependences against the order of the layers" % len(violations))
        return 1
    print("check-layers: every include and link follows the order of the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
