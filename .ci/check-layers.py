#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own.
CONTRIBUTING.md describes the same order in words.

Each line of LAYERS is one layer, lowest first; a file belongs to the longest
folder (or file) prefix named there, so app/startup sits above the rest of
app/. Files of one layer include each other freely. Only quoted includes with
a folder count: system headers and a test's own neighbours are not layers.

KNOWN lists the upward includes still in the tree, as "file -> header". They
are the next ones to move down; a new upward include fails, and so does an
entry here that no longer exists, so the list only shrinks.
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

KNOWN = """
commands/events/scene_event_site.cpp -> app/startup/game_scene.h
commands/families/button_slider_commands.cpp -> app/startup/game_scene.h
commands/families/character_commands.cpp -> app/startup/game_scene.h
commands/families/draw2d_commands.cpp -> app/startup/game_scene.h
commands/families/draw2d_wait_commands.cpp -> app/startup/game_scene.h
commands/families/draw3d_commands.cpp -> app/startup/game_scene.h
commands/families/gui_object_commands.cpp -> app/startup/game_scene.h
commands/families/layer_plane_commands.cpp -> app/startup/game_scene.h
commands/families/line_edit_commands.cpp -> app/startup/game_scene.h
commands/families/mouse_ex_commands.cpp -> app/startup/game_scene.h
commands/families/polygon_command_support.cpp -> app/startup/game_scene.h
commands/families/polygon_commands.cpp -> app/startup/game_scene.h
commands/families/sound_movie_movies.cpp -> app/startup/game_scene.h
commands/families/sound_movie_voice_bgm.cpp -> app/startup/game_scene.h
commands/families/status_commands.cpp -> app/startup/game_scene.h
commands/families/system_commands.cpp -> app/startup/game_scene.h
commands/families/system_settings.cpp -> app/startup/game_scene.h
commands/families/text_commands.cpp -> app/startup/game_scene.h
commands/families/text_window_commands.cpp -> app/startup/game_scene.h
commands/families/text_window_helpers.cpp -> app/startup/game_scene.h
commands/families/timer_input_commands.cpp -> app/startup/game_scene.h
commands/process/command_conventions.cpp -> app/startup/game_scene.h
commands/process/scene_registry.cpp -> app/startup/game_scene.h
commands/process/scene_script_process.cpp -> app/startup/game_scene.h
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

    known = {line.strip() for line in KNOWN.split("\n") if line.strip()}
    seen = set()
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
                        entry = f"{path} -> {target}"
                        if entry in known:
                            seen.add(entry)
                            continue
                        failures.append(f"{path}:{number}: layer {own} includes {target} from layer {other} above it")
    for entry in sorted(known - seen):
        failures.append(f"KNOWN lists {entry}, which is no longer an upward include: remove the entry")
    for failure in failures:
        print(failure)
    if failures:
        print(f"check-layers: {len(failures)} problem(s); the layer order is in .ci/check-layers.py and CONTRIBUTING.md")
        return 1
    print(f"check-layers: every include points down ({len(known)} known upward includes left)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
