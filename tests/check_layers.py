#!/usr/bin/env python3
"""Fails when a source file includes a header of a folder above its own.

The folders of the runtime form layers (the README's Layout lists them); each may include its own folder
and the folders below it. Prints every offending `#include` line as path:line: text.
Usage: check_layers.py SOURCE_ROOT
"""
import pathlib
import re
import sys

# Bottom first. Folders on one line share a layer.
LAYERS = [
    ["runtime"],
    ["platform"],
    ["core"],
    ["datatypes"],
    ["io"],
    ["eval"],
    ["library"],
    ["gui-layer", "gui"],
    ["console"],
    ["boot"],
]
LEVEL = {folder: level for level, folders in enumerate(LAYERS) for folder in folders}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SUFFIXES = {".h", ".cpp", ".inc"}


def upward_includes(root):
    for folder in LEVEL:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in SUFFIXES:
                continue
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = match.group(1).split("/")[0]
                if LEVEL.get(target, -1) > LEVEL[folder]:
                    yield f"{path.relative_to(root)}:{number}: {line.strip()}"


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    if not (root / "core").is_dir():
        sys.exit(f"check_layers.py: {root} is not the source root")
    found = list(upward_includes(root))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} upward include(s): a folder may include only its own folder and the ones below it "
              "(README, Layout)")
        sys.exit(1)


if __name__ == "__main__":
    main()
