#!/usr/bin/env python3
"""Names that two files of one unity-built target both define for themselves.

The test programs, and every library of the release preset, are compiled in batches of files (a
unity build), so the files of a batch share one translation unit. Two files that define the same
name for themselves then either fail to compile or, worse, compile: a call meant for one file's
helper may pick another file's overload. This check lists every such name, whichever batches the
files fall in today; rename one of them, or share one definition through a header.

- Test folders (tests/unit/*, tests/system): every name a test file defines at file level (a
  function, a variable, a type).
- Library folders (the *.cpp directly in a folder of src): every name defined in an anonymous
  namespace or as static; the rest are the library's own, declared once in its headers.

    tests/check_unity_names.py SOURCE_DIR    exit 1 and one line per clash, or exit 0
"""
import collections
import pathlib
import re
import sys

# A definition starting at the first column: a type, or a function or variable name followed by
# its parameters, initialiser or end. Aliases (`using X = Y;`) may repeat, so they are not listed.
DEFINITION = re.compile(
    r"^(?:(?:inline|static|constexpr|const|template\s*<[^>]*>)\s+)*"
    r"(?:(?:struct|class|enum(?:\s+class)?)\s+(?P<type>\w+)"
    r"|[\w:<>,\s*&]+?[\s*&](?P<name>\w+)\s*(?:\(|=|\{|;|\[))")
SKIPPED = ("TEST", "namespace", "return", "using ", "extern ")


def definitions(source, file_local_only):
    """The names `source` defines at file level; with file_local_only, only those inside an
    anonymous namespace or declared static."""
    anonymous = 0
    for line in source.read_text().splitlines():
        if line.startswith("namespace {"):
            anonymous += 1
            continue
        if anonymous and line.startswith("}  // namespace") and "namespace " not in line[15:]:
            anonymous -= 1
            continue
        if not line or line[0] in " \t#/}" or line.startswith(SKIPPED):
            continue
        match = DEFINITION.match(line)
        if not match:
            continue
        if file_local_only and not anonymous and not line.startswith("static "):
            continue
        yield match.group("type") or match.group("name")


def clashes_in(folder, sources, file_local_only, top):
    where = collections.defaultdict(set)
    for source in sources:
        for name in definitions(source, file_local_only):
            where[name].add(source.name)
    found = 0
    for name, files in sorted(where.items()):
        if len(files) > 1:
            print("%s: %s is defined in %s" % (folder.relative_to(top), name,
                                               ", ".join(sorted(files))))
            found += 1
    return found


def main(top):
    tests = top / "tests"
    found = 0
    for folder in [p for p in sorted((tests / "unit").iterdir()) if p.is_dir()] + [tests / "system"]:
        found += clashes_in(folder, sorted(folder.glob("*_test.cpp")), False, top)
    for folder in sorted({p.parent for p in (top / "src").rglob("*.cpp")}):
        if folder.name == "main":  # a program's one main routine, no library
            continue
        found += clashes_in(folder, sorted(folder.glob("*.cpp")), True, top)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1])))
