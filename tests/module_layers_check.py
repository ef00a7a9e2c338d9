#!/usr/bin/env python3
"""The module's includes run down only: the driver (the files directly in
src/) over the subsystems, the subsystems over format/, format/ over util/,
and no subsystem into another. A file of a folder includes headers of its own
folder and of the folders below it; a bare name that is a header of the
driver's, or a path that leaves src/, runs back up.

Checks the module's tree (--source-dir), and first a small fixture of its
own, so that a check that catches nothing fails too. Prints every include
that runs back up, with its file and line; exit 1 when there is one."""
import argparse
import os
import re
import sys
import tempfile

# The folders of src/ and the folders each may include from, besides itself.
BELOW = {
    "util": set(),
    "format": {"util"},
    "reader": {"format", "util"},
    "stream": {"format", "util"},
    "summary": {"format", "util"},
    "differential": {"format", "util"},
}

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.M)


def violations(src):
    """Every include under `src` that runs back up, as 'file:line: text'."""
    found = []
    driver = {f for f in os.listdir(src) if os.path.isfile(os.path.join(src, f))}
    folders = sorted(d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d)))
    for folder in folders:
        if folder not in BELOW:
            found.append(f"{folder}/: a folder without a place in the layers")
            continue
        allowed = BELOW[folder] | {folder}
        for root, _, files in os.walk(os.path.join(src, folder)):
            for name in sorted(files):
                path = os.path.join(root, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for m in INCLUDE.finditer(text):
                    target = m.group(1)
                    line = text.count("\n", 0, m.start(1)) + 1
                    where = f"{os.path.relpath(path, src)}:{line}: #include \"{target}\""
                    resolved = os.path.normpath(os.path.join(root, target))
                    if os.path.isfile(resolved):
                        # Beside the file, or found through a relative path.
                        rel = os.path.relpath(resolved, src)
                        top = rel.split(os.sep)[0]
                        if rel.startswith(".."):
                            found.append(f"{where}: leaves src/")
                        elif os.sep not in rel:
                            found.append(f"{where}: the driver's header")
                        elif top not in allowed:
                            found.append(f"{where}: {top}/ is not below {folder}/")
                        continue
                    head = target.split("/")[0]
                    if "/" in target and head in BELOW:
                        if head not in allowed:
                            found.append(f"{where}: {head}/ is not below {folder}/")
                    elif target in driver:
                        found.append(f"{where}: the driver's header")
    return found


def self_test():
    """The check on a fixture: one clean tree, one with each way up."""
    files = {
        "oper_Driver.h": "",
        "oper_Driver.cpp": '#include "reader/Reader.h"\n#include "summary/Table.h"\n',
        "util/Console.h": "",
        "format/Names.h": '#include "util/Console.h"\n',
        "reader/Reader.h": '#include "format/Names.h"\n#include "Helper.h"\n',
        "reader/Helper.h": "",
        "summary/Table.h": '#include "format/Names.h"\n#include <vector>\n#include "ZOTPlatform.h"\n',
    }
    ups = {
        "reader/Up.cpp": '#include "oper_Driver.h"\n',  # into the driver
        "summary/Across.cpp": '  #  include "reader/Reader.h"\n',  # into a sibling
        "format/Back.cpp": '#include "summary/Table.h"\n',  # format over a subsystem
        "util/Under.cpp": '#include "format/Names.h"\n',  # the ground floor over format
        "stream/Dots.cpp": '#include "../reader/Reader.h"\n',  # a sibling by a relative path
    }
    with tempfile.TemporaryDirectory() as tmp:
        for name, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(tmp, name)), exist_ok=True)
            with open(os.path.join(tmp, name), "w") as f:
                f.write(text)
        clean = violations(tmp)
        if clean:
            return [f"fixture: a clean tree reported: {v}" for v in clean]
        for name, text in ups.items():
            os.makedirs(os.path.dirname(os.path.join(tmp, name)), exist_ok=True)
            with open(os.path.join(tmp, name), "w") as f:
                f.write(text)
        seen = violations(tmp)
        missed = [n for n in ups if not any(v.startswith(n + ":") for v in seen)]
        return [f"fixture: {n} not reported" for n in missed] + (
            [] if len(seen) == len(ups) else [f"fixture: reported {seen}"])


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--source-dir", required=True, help="the checkout")
    args = ap.parse_args()
    problems = self_test()
    problems += violations(os.path.join(args.source_dir, "dsc_ZOTOPAMeasure.m", "src"))
    for p in problems:
        print(p)
    if not problems:
        print("OK")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
