#!/usr/bin/env python3
"""Peak memory of the engine on one small scene, and what holds it.

    scene_memory.py BUILD_DIR [--size=WxH] [--heaptrack] [--keep=DIR]

The scene, played headless: a WxH background (1920x1080 by default), a
600x900 character with alpha fading in over 1 s, a line typing out, a pause
where a player would click, then the background cross-fading over 1 s into a
second one; then the game quits. The game (scripts, packs, pictures) is made
here with BUILD_DIR's script_asm and pcfpack, and played by BUILD_DIR's
engine in a fresh temporary home.

Printed: the process's peak resident set (VmHWM) and, read at the sample
where the resident set was largest, its mappings summed by kind: the heap,
anonymous mappings (large blocks malloc maps on its own, one line per size
so frame-sized buffers can be told apart), the engine's code and data, the
shared libraries, stacks. With --heaptrack the engine runs under heaptrack
and the heap at its peak is summed by the engine folder that asked for it.
"""

import argparse
import collections
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
MIB = 1024.0 * 1024.0


def write_png(path, width, height, pixel):
    """An RGBA PNG whose pixel(x, y) gives (r, g, b, a); rows are built as
    whole byte strings so a 1920x1080 picture takes a second or two."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        raw += pixel(y, width)
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 6)))
        f.write(chunk(b"IEND", b""))


def gradient_row(top, bottom, height):
    def row(y, width):
        t = y / max(1, height - 1)
        r, g, b = (int(top[i] + (bottom[i] - top[i]) * t) for i in range(3))
        # A little texture along the row, so the picture is not one colour.
        return b"".join(bytes((r, (g + (x >> 4)) & 255, b, 255)) for x in range(0, width, 16)) * 16
    return lambda y, width: row(y, width)[: 4 * width]


def character_row(width, height):
    # A figure: an opaque ellipse with a soft edge on a transparent ground.
    cx, cy, rx, ry = width / 2, height / 2, width * 0.45, height * 0.48
    def row(y, w):
        out = bytearray(4 * w)
        dy = (y - cy) / ry
        for x in range(w):
            d = ((x - cx) / rx) ** 2 + dy * dy
            a = 255 if d < 0.9 else (int(255 * (1.0 - d) / 0.1) if d < 1.0 else 0)
            out[4 * x: 4 * x + 4] = bytes((200, 120 + (y * 100) // height, 140, a))
        return bytes(out)
    return row


def pack_int(high, low):
    return (high << 32) | (low & 0xFFFFFFFF)


def scene_script(width, height):
    char_x, char_y = (width - 600) // 2, max(0, height - 900)
    frame_w, frame_h = width - 120, 240
    return f"""; The memory scene: background, the character fading in, a line, a
; pause for the click, a cross-fade to the second background, quit.
  OP_PUSH_INT 0
  OP_MOV_SRCVAR ir8, 99
  OP_MOV_SRCVAR sr8, "bg_b.png"
  OPLAYER_CREATESURFACE
  OP_PUSH_INT 0
  OP_MOV_SRCVAR ir8, 100
  OP_MOV_SRCVAR sr8, "bg_a.png"
  OPLAYER_CREATESURFACE
  OP_MOV_SRCVAR ir8, 300
  OPGUIOBJECT_SETTEXTWINDOW
  OP_MOV_SRCVAR ir8, 300
  OP_PUSH_INT {pack_int(height - frame_h - 20, 60)}
  OPGUIOBJECT_SETPOS
  OP_MOV_SRCVAR ir8, 0xFFFFFFFF
  OP_MOV_SRCVAR sr8, "text_frame.png"
  OP_MOV_SRCVAR sr7, ""
  OPTEXTEX_SETTEXTWINDOW
  OP_PUSH_INT {pack_int(frame_h - 40, frame_w - 80)}
  OP_PUSH_INT {pack_int(40, 40)}
  OPTEXTEX_SETTEXTRECT
  OP_MOV_SRCVAR ir8, 32
  OPTEXT_SETSIZE
  OP_MOV_SRCVAR ir8, 1
  OPTEXTEX_SETVISIBLE
  OP_MOV_SRCVAR ir8, 0
  OP_MOV_SRCVAR ir7, 20
  OPTEXTEX_SETSTATUS
  OP_PUSH_INT {pack_int(char_y, char_x)}
  OP_MOV_SRCVAR ir8, 101
  OP_MOV_SRCVAR sr8, "character.png"
  OPLAYER_CREATESURFACE
  OP_MOV_SRCVAR ir7, 0
  OPLAYER_SETALPHA
  OP_PUSH_INT 1000
  OP_PUSH_FLT 0.0
  OP_PUSH_INT 257
  OP_PUSH_INT 255
  OP_MOV_SRCVAR ir8, 101
  OPDRAWLAYER_ALPHAFADE
  OPDRAW2D_WAITFORLAYERSINGLEITEM
  OPTEXT_BEGIN
  OP_MOV_SRCVAR sr8, "Good morning. This line types out while the memory is measured."
  OPTEXT_SETTEXT
  OPTEXT_UPDATE
  OP_MOV_SRCVAR ir8, 500
  OPTEXT_WAITTIME
  OP_PUSH_INT 1000
  OP_PUSH_FLT 0.0
  OP_PUSH_INT 257
  OP_PUSH_INT 0
  OP_MOV_SRCVAR ir8, 100
  OPDRAWLAYER_ALPHAFADE
  OP_MOV_SRCVAR ir8, 100
  OPDRAW2D_WAITFORLAYERSINGLEITEM
  OP_MOV_SRCVAR ir8, 500
  OPTEXT_WAITTIME
  OPSYSTEM_POSTQUIT
  OP_END
"""


SYSTEM_INI = """[BaseSystem]
RegistryKey=MemoryScene\\Scene
RegUserDirKey=UserDirectory
RegSaveDirKey=SaveDirectory
ScriptDirectory=script

[SettingFileName]
InitializeConfigFile=init.ini
KeySettingFile=keys.ini
MouseSettingFile=mouse.ini
BeginScriptFile=main.spt

[GameSystem]
GameKey=MemoryScene
Title=Memory scene
Version=1.0
GroupName=MemoryScene
Copyright="Public domain"

[GraphicStatus]
PrimaryResolution={resolution}
"""

RESOLUTIONS = {(800, 600): "SVGA", (1024, 768): "XGA", (1280, 720): "HDTV", (1920, 1080): "FHDTV"}


def make_game(build, game, width, height):
    stage = os.path.join(game, "stage")
    for sub in ("system", "script"):
        os.makedirs(os.path.join(stage, sub))
    with open(os.path.join(stage, "system", "system.ini"), "w") as f:
        f.write(SYSTEM_INI.format(resolution=RESOLUTIONS[(width, height)]))
    source = os.path.join(stage, "main.sasm")
    with open(source, "w") as f:
        f.write(scene_script(width, height))
    asm = os.path.join(build, "tools", "script_asm", "script_asm")
    pack = os.path.join(build, "tools", "pack", "pcfpack")
    subprocess.run([asm, "--no-lines", source, os.path.join(stage, "script", "main.spt")], check=True)
    subprocess.run([pack, "create", os.path.join(stage, "system"), os.path.join(game, "system.pcf")], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run([pack, "create", os.path.join(stage, "script"), os.path.join(game, "script.pcf")], check=True,
                   stdout=subprocess.DEVNULL)
    for name in ("init.ini", "keys.ini", "mouse.ini"):
        shutil.copy(os.path.join(SOURCE_DIR, "sample", name), game)
    write_png(os.path.join(game, "bg_a.png"), width, height, gradient_row((40, 60, 120), (200, 160, 90), height))
    write_png(os.path.join(game, "bg_b.png"), width, height, gradient_row((120, 40, 30), (20, 20, 60), height))
    write_png(os.path.join(game, "character.png"), 600, 900, character_row(600, 900))
    write_png(os.path.join(game, "text_frame.png"), width - 120, 240, gradient_row((10, 10, 30), (30, 30, 60), 240))


def read_status(pid):
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmHWM", "VmRSS", "RssAnon", "RssFile", "RssShmem"):
                values[key] = int(rest.split()[0])
    return values


def read_smaps(pid):
    """Mappings as (name, size kB, Rss kB, Anonymous kB)."""
    mappings = []
    current = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                parts = line.split(None, 5)
                current = {"name": parts[5].strip() if len(parts) > 5 else "", "perms": parts[1]}
                mappings.append(current)
            elif current is not None:
                key, _, rest = line.partition(":")
                if key in ("Size", "Rss", "Anonymous"):
                    current[key] = int(rest.split()[0])
    return mappings


def summarise(mappings, engine_path):
    kinds = collections.OrderedDict()
    anon_sizes = collections.Counter()
    anon_count = collections.Counter()
    libraries = collections.Counter()
    for m in mappings:
        name, rss = m["name"], m.get("Rss", 0)
        if name == "[heap]":
            kind = "heap (brk)"
        elif name == "":
            kind = "anonymous mappings"
            if rss:
                anon_sizes[m.get("Size", 0)] += rss
                anon_count[m.get("Size", 0)] += 1
        elif name.startswith("[stack"):
            kind = "stack"
        elif os.path.realpath(name) == os.path.realpath(engine_path):
            kind = "engine code and data"
        elif name.startswith("/"):
            kind = "libraries and files"
            libraries[os.path.basename(name)] += rss
        else:
            kind = f"other {name}"
        kinds[kind] = kinds.get(kind, 0) + rss
    return kinds, anon_sizes, anon_count, libraries


def run_engine(engine, game, env, heaptrack_out):
    command = [engine, "--backend=headless"]
    if heaptrack_out:
        command = ["heaptrack", "-o", heaptrack_out] + command
    proc = subprocess.Popen(command, cwd=game, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    pid = proc.pid
    if heaptrack_out:
        # heaptrack starts the engine as its child; the child is measured.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            children = subprocess.run(["pgrep", "-P", str(proc.pid), "-x", "engine"], capture_output=True,
                                      text=True).stdout.split()
            if children:
                pid = int(children[0])
                break
            time.sleep(0.01)
    best_rss, best_maps, last = 0, None, {}
    started = time.monotonic()
    while proc.poll() is None:
        try:
            status = read_status(pid)
            if status.get("VmRSS", 0) > best_rss:
                maps = read_smaps(pid)
                best_rss, best_maps = status["VmRSS"], maps
            if "VmHWM" in status:
                last = status
        except (FileNotFoundError, ProcessLookupError, KeyError):
            pass
        if time.monotonic() - started > 120:
            proc.kill()
            raise SystemExit("the engine did not end the scene within 120 s")
        time.sleep(0.02)
    return proc.returncode, last, best_rss, best_maps, time.monotonic() - started


def heap_at_peak(heaptrack_file, frames=7):
    """The heap at its peak as (bytes, calls, where): each place that asked
    for it named by its first few engine frames past the allocators, so the
    device's surfaces, decoded pictures, the frame store and the rest show
    apart."""
    text = subprocess.run(["heaptrack_print", "--print-peaks=1", "--print-allocators=0", "--print-leaks=0",
                           "--print-temporary=0", "--peak-limit=40", "--sub-peak-limit=40", "-f", heaptrack_file],
                          capture_output=True, text=True).stdout
    entries, total = [], ""
    section = False
    current = None  # [bytes, calls, frames, is_top, has_subs]
    function = None

    def close():
        if current is not None and not current[4]:
            entries.append((current[0], current[1], " < ".join(current[2]) or "(outside the engine)"))

    for line in text.splitlines():
        if line.startswith("peak heap memory consumption"):
            total = line.strip()
        if line.startswith("PEAK MEMORY CONSUMERS"):
            section = True
            continue
        if section and line and line[0] != " " and line.isupper():
            section = False
        if not section:
            continue
        top = re.match(r"^(\S+) peak memory consumed over (\d+) calls from", line)
        sub = re.match(r"^\s*(\S+) consumed over (\d+) calls from:", line)
        if top or sub:
            m = top or sub
            if sub and current is not None and current[3]:
                current[4] = True  # the top entry is told by its parts
            close()
            current = [parse_size(m.group(1)), int(m.group(2)), [], bool(top), False]
            function = None
            continue
        if current is None:
            continue
        at = re.match(r"^\s+at (\S+):\d+", line)
        if at:
            path = at.group(1)
            while path.startswith("./") or path.startswith("../"):
                path = path[2:] if path.startswith("./") else path[3:]
            engine = not path.startswith("/") and not path.startswith("platform/os/pixel_memory")
            if engine and function and len(current[2]) < frames:
                name = re.sub(r"\(.*", "", function).split("::")[-1]
                # The first frame with its file, the callers by name.
                current[2].append(f"{name} ({path})" if not current[2] else name)
            continue
        if line.strip() and not line.strip().startswith("in ") and not line.strip().startswith("and "):
            function = line.strip()
    close()
    return entries, total


def parse_size(text):
    m = re.match(r"^([0-9.]+)([KMG]?)B?$", text)
    if not m:
        return 0
    return float(m.group(1)) * {"": 1, "K": 1e3, "M": 1e6, "G": 1e9}[m.group(2)]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", help="the build folder (e.g. build/release)")
    parser.add_argument("--size", default="1920x1080")
    parser.add_argument("--heaptrack", action="store_true")
    parser.add_argument("--keep", help="make the game in this folder and keep it")
    args = parser.parse_args()
    width, height = (int(v) for v in args.size.split("x"))
    if (width, height) not in RESOLUTIONS:
        raise SystemExit(f"--size takes one of {', '.join(f'{w}x{h}' for w, h in RESOLUTIONS)}")
    build = os.path.abspath(args.build)
    engine = os.path.join(build, "app", "startup", "engine")

    work = tempfile.mkdtemp(prefix="scene_memory_")
    try:
        game = os.path.abspath(args.keep) if args.keep else os.path.join(work, "game")
        if os.path.exists(game):
            shutil.rmtree(game)
        os.makedirs(game)
        make_game(build, game, width, height)
        env = dict(os.environ)
        for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"):
            path = os.path.join(work, name.lower())
            os.makedirs(path, mode=0o700)
            env[name] = path
        heaptrack_out = os.path.join(work, "heap") if args.heaptrack else None
        code, last, best_rss, maps, seconds = run_engine(engine, game, env, heaptrack_out)
        if code != 0:
            print(f"the engine ended with status {code}", file=sys.stderr)
        print(f"{width}x{height} scene, {seconds:.1f} s: peak resident (VmHWM) {last.get('VmHWM', 0) / 1024:.1f} MiB"
              f" ({last.get('VmHWM', 0)} kB); largest sampled VmRSS {best_rss / 1024:.1f} MiB")
        if maps:
            kinds, anon_sizes, anon_count, libraries = summarise(maps, engine)
            print("\nresident at the largest sample, by kind:")
            for kind, rss in sorted(kinds.items(), key=lambda kv: -kv[1]):
                print(f"  {kind:28s} {rss / 1024:8.1f} MiB")
            print(f"  {'total':28s} {sum(kinds.values()) / 1024:8.1f} MiB")
            print("\nanonymous mappings by size (resident MiB, count):")
            for size, rss in sorted(anon_sizes.items(), key=lambda kv: -kv[1])[:15]:
                print(f"  {size:8d} kB x {anon_count[size]:3d}  {rss / 1024:8.1f} MiB resident")
            print("\nlargest libraries and files (resident MiB):")
            for name, rss in libraries.most_common(12):
                print(f"  {name:40s} {rss / 1024:8.1f}")
        if heaptrack_out:
            files = [f for f in os.listdir(work) if f.startswith("heap")]
            if files:
                entries, total = heap_at_peak(os.path.join(work, files[0]))
                print(f"\nheap at its peak by the place that asked for it (heaptrack; {total}):")
                for size, calls, where in sorted(entries, key=lambda e: -e[0])[:25]:
                    print(f"  {size / MIB:7.2f} MiB {calls:6d} calls  {where}")
        return 0 if code == 0 else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
