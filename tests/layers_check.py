#!/usr/bin/env python3
"""Checks that the folders of src/ include only the headers they may.

Dependencies point down: the program and the C API sit on the image files
and the codec, the codec on the models, the models on the coder and the
common records. The image files and the codec do not know each other, and
nothing includes the program. Every #include of a project header in src/
(quoted or in angle brackets) is resolved to its folder and checked against
the table below; each include that breaks it is named with its file and line.

    layers_check.py [ROOT]     check ROOT/src (ROOT defaults to the checkout)
    layers_check.py --self-test
"""

import os
import re
import sys
import tempfile

# Folder -> the other folders whose headers it may include. "include" is the
# public header folder beside src/. A folder may always include its own.
ALLOWED = {
    "common": set(),
    "coder": {"common"},
    "model": {"common"},
    "model16": {"model", "coder", "common"},
    "model256": {"model", "coder", "common"},
    "model2": {"coder", "common"},
    "codec": {"model", "model16", "model256", "model2", "coder", "common"},
    "image": {"common"},
    "api": {"image", "codec", "common", "include"},
    "app": {"image", "codec", "common", "include"},
}

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')


def folder_of(root, path):
    """The layer of a file below ROOT: its first folder under src/, or
    "include" for the public headers."""
    rel = os.path.relpath(path, root).split(os.sep)
    if rel[0] == "src" and len(rel) > 2:
        return rel[1]
    if rel[0] == "include":
        return "include"
    return None


def resolve(root, including, name, quoted):
    """The project file an include names, or None when it is not one of ours
    (a system or library header)."""
    candidates = []
    if quoted:
        candidates.append(os.path.join(os.path.dirname(including), name))
    candidates.append(os.path.join(root, "src", name))
    candidates.append(os.path.join(root, "include", name))
    for candidate in candidates:
        if os.path.isfile(candidate):
            return os.path.normpath(candidate)
    return None


def check(root):
    """Returns the list of broken rules, one line each."""
    problems = []
    src = os.path.join(root, "src")
    for directory, _, files in sorted(os.walk(src)):
        for file_name in sorted(files):
            if not file_name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(directory, file_name)
            rel = os.path.relpath(path, root)
            layer = folder_of(root, path)
            if layer is None:
                problems.append(f"{rel}: lies outside any folder of src/")
                continue
            if layer not in ALLOWED:
                problems.append(f"{rel}: folder src/{layer}/ has no place in the layer table "
                                f"of tests/layers_check.py")
                continue
            with open(path, encoding="utf-8", errors="replace") as text:
                for number, line in enumerate(text, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    quoted = match.group(1) == '"'
                    name = match.group(2)
                    target = resolve(root, path, name, quoted)
                    if target is None:
                        if quoted:
                            problems.append(f"{rel}:{number}: includes \"{name}\", "
                                            f"which is no file of the project")
                        continue
                    used = folder_of(root, target)
                    if used == layer or used in ALLOWED[layer]:
                        continue
                    problems.append(f"{rel}:{number}: src/{layer}/ must not include {name} "
                                    f"(from {used or 'outside src/'}); it may use "
                                    f"{', '.join(sorted(ALLOWED[layer])) or 'only its own folder'}")
    return problems


def self_test():
    """Builds small trees and checks that the rules catch what they should
    and let pass what they should."""
    cases = [
        # (including file, include line, header it names, expected to pass)
        ("src/codec/decoder.cpp", '#include "model16/pixel_coder16.h"', "src/model16/pixel_coder16.h", True),
        ("src/model2/mixer2.h", '#include "coder/binary_coder.h"', "src/coder/binary_coder.h", True),
        ("src/app/program.cpp", '#include "nuvolk.h"', "include/nuvolk.h", True),
        ("src/image/bmp.cpp", '#include "bmp.h"', "src/image/bmp.h", True),
        ("src/codec/decoder.cpp", '#include "image/bmp.h"', "src/image/bmp.h", False),
        ("src/image/png_file.cpp", '#include <codec/codec.h>', "src/codec/codec.h", False),
        ("src/model2/mixer2.h", '#include "model/records.h"', "src/model/records.h", False),
        ("src/model/records.h", '#include "model16/context_table16.h"', "src/model16/context_table16.h", False),
        ("src/common/reporter.h", '#include "coder/arith_coder.h"', "src/coder/arith_coder.h", False),
        ("src/codec/encoder.cpp", '#include "app/console.h"', "src/app/console.h", False),
        ("src/api/status.cpp", '#include "app/options.h"', "src/app/options.h", False),
        ("src/app/program.cpp", '#include "model/image.h"', "src/model/image.h", False),
        ("src/codec/decoder.cpp", '#include "codec/missing.h"', None, False),
        ("src/newfolder/thing.h", '#include "common/failure.h"', "src/common/failure.h", False),
    ]
    failures = 0
    for including, line, header, should_pass in cases:
        with tempfile.TemporaryDirectory() as root:
            for rel, text in ((including, line + "\n"), (header, "")):
                if rel is None:
                    continue
                os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
                with open(os.path.join(root, rel), "w", encoding="utf-8") as out:
                    out.write(text)
            problems = check(root)
            passed = not problems
            if passed != should_pass:
                failures += 1
                print(f"self-test: {including} with {line}: expected "
                      f"{'no report' if should_pass else 'a report'}, got {problems or 'none'}")
    print(f"self-test: {len(cases) - failures} of {len(cases)} cases right")
    return failures == 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return 0 if self_test() else 1
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    problems = check(root)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) against the layers")
        return 1
    print("layers: every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
