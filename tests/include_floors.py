"""Fails when an include runs from a lower folder of the C++ code to a higher one.

The product's folders stand in floors, the ground first; a file may include from its own folder
and from the folders listed before it, never from one listed after it. A folder of tests/ named
after a product folder stands on that folder's floor: it may include its own tests/ folder,
tests/support/ and the product folders up to its own. tests/support/ and tests/programs/ serve
every floor and may include any product folder and tests/support/.

Usage: include_floors.py SOURCE_DIR
"""

import pathlib
import re
import sys

# The order of the floors, lowest first.
FLOORS = [
    # The ground: bounded text, then the platform seam, its owners and the system-library loader.
    "text",
    "platform",
    # The words every stage speaks: the exit status and the settings record.
    "core",
    # The stages.
    "scratch",
    "payload",
    "updater",
    "setup",
    # The run on top, the only place that knows every stage.
    "installer",
]
SHARED_TEST_FOLDERS = ["support", "programs"]
SOURCE_SUFFIXES = {".h", ".cc", ".c"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def allowed(folder_rank, include):
    """True when a file on the floor of folder_rank may include the path."""
    top = include.split("/", 1)[0]
    if top == "tests":
        return False
    return top in FLOORS and FLOORS.index(top) <= folder_rank


def check_file(path, relative, rule):
    problems = []
    text = path.read_text(encoding="utf-8", errors="replace")
    for match in INCLUDE.finditer(text):
        include = match.group(1)
        if not rule(include):
            line = text.count("\n", 0, match.start()) + 1
            problems.append(f"{relative}:{line}: includes {include}")
    return problems


def sources(directory):
    return sorted(p for p in directory.rglob("*") if p.suffix in SOURCE_SUFFIXES and p.is_file())


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    problems = []
    for rank, folder in enumerate(FLOORS):
        if not (root / folder).is_dir():
            problems.append(f"{folder}/: listed as a floor but missing")
            continue
        for path in sources(root / folder):
            problems += check_file(path, path.relative_to(root),
                                   lambda include, rank=rank: allowed(rank, include))
        tests = root / "tests" / folder
        if tests.is_dir():
            for path in sources(tests):
                problems += check_file(
                    path, path.relative_to(root),
                    lambda include, rank=rank, folder=folder: (
                        allowed(rank, include)
                        or include.startswith((f"tests/{folder}/", "tests/support/"))))
    for folder in SHARED_TEST_FOLDERS:
        for path in sources(root / "tests" / folder):
            problems += check_file(
                path, path.relative_to(root),
                lambda include: (allowed(len(FLOORS) - 1, include)
                                 or include.startswith("tests/support/")))
    # Every folder of C++ code stands on a floor; one left out would go unchecked.
    known = set(FLOORS) | {"tests", "samples", "benchmarks", "build", "resources"}
    for child in sorted(root.iterdir()):
        if child.is_dir() and not child.name.startswith(".") and child.name not in known:
            if sources(child):
                problems.append(f"{child.name}/: C++ code on no floor")
    known_tests = set(FLOORS) | set(SHARED_TEST_FOLDERS)
    for child in sorted((root / "tests").iterdir()):
        if child.is_dir() and child.name not in known_tests and sources(child):
            problems.append(f"tests/{child.name}/: C++ code on no floor")
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) against the floors: " + " < ".join(FLOORS))
        return 1
    print("every include points down: " + " < ".join(FLOORS))
    return 0


if __name__ == "__main__":
    sys.exit(main())
