#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own.
CONTRIBUTING.md describes the same order in words.

Each line of LAYERS is one layer, lowest first; a file belongs to the longest
folder (or file) prefix named there, so app/startup sits above the rest of
app/. Files of one layer include each other freely. Only quoted includes with
a folder count: system headers and a test's own neighbours are not layers.
"""
import os
import re
import sys

LAYERS = """
platform
core
resources
crypto
files
state
image
app
graphics
input
sound
movie
files/loader
script
network
scene
gui
state/scene
commands
app/startup app/main.cpp
"""


SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    os.chdir(root)
    rank = {}
    for number, line in enumerate(LAYERS.split("\n")):
        for prefix in line.split():
            rank[prefix] = number

    def layer_of(path):
        best = None
        for prefix in rank:
            if path == prefix or path.startswith(prefix + "/"):
                if best is None or len(prefix) > len(best):
                    best = prefix
        return best

    failures = []
    for top in sorted({prefix.split("/")[0] for prefix in rank}):
        for folder, subfolders, files in os.walk(top):
            subfolders.sort()
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, name)
                own = layer_of(path)
                with open(path, encoding="utf-8", errors="replace") as source:
                    for number, text in enumerate(source, 1):
                        match = INCLUDE.match(text)
                        if not match or "/" not in match.group(1):
                            continue
                        target = match.group(1)
                        other = layer_of(target)
                        if other is None or rank[other] <= rank[own]:
                            continue
                        failures.append(f"{path}:{number}: layer {own} includes {target} from layer {other} above it")
    for failure in failures:
        print(failure)
    if failures:
        print(f"check-layers: {len(failures)} problem(s); the layer order is in .ci/check-layers.py and CONTRIBUTING.md")
        return 1
    print("check-layers: every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
