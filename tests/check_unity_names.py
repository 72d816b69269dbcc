#!/usr/bin/env python3
"""Names that two test files of one unity-built program both define at file level.

The unit and system test programs are compiled in batches of files (a unity build), so the files
of a batch share one translation unit. Two files that define the same name in their anonymous
namespaces then either fail to compile or, worse, compile: a call meant for one file's helper may
pick another file's overload. This check lists every name that is defined at file level (a
function, a variable, a type) in more than one test file of a folder, whichever batches the files
fall in today; rename one of them, or share one definition through a header of the folder.

    tests/check_unity_names.py TESTS_DIR     exit 1 and one line per clash, or exit 0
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


def definitions(source):
    for line in source.read_text().splitlines():
        if not line or line[0] in " \t#/}" or line.startswith(SKIPPED):
            continue
        match = DEFINITION.match(line)
        if match:
            yield match.group("type") or match.group("name")


def main(tests):
    folders = [p for p in sorted((tests / "unit").iterdir()) if p.is_dir()] + [tests / "system"]
    clashes = 0
    for folder in folders:
        where = collections.defaultdict(set)
        for source in sorted(folder.glob("*_test.cpp")):
            for name in definitions(source):
                where[name].add(source.name)
        for name, files in sorted(where.items()):
            if len(files) > 1:
                print("%s: %s is defined in %s" % (folder.relative_to(tests), name,
                                                   ", ".join(sorted(files))))
                clashes += 1
    return 1 if clashes else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1])))
