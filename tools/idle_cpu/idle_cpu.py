#!/usr/bin/env python3
"""Idle CPU of the engine on a game: CPU seconds the engine process spends
over a window of wall time, read from /proc, with a line per second.

    idle_cpu.py ENGINE GAME_DIR [--backend=headless|sdl] [--start=S] [--seconds=N]

The engine runs in GAME_DIR with its settings, saves and logs in a fresh
temporary home. The window starts S seconds after launch (a game reaches its
still screen first) and lasts N seconds; the engine is ended afterwards. For
the SDL backend run it under a display, e.g. `xvfb-run -a`.
"""

import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time


def cpu_seconds(pid):
    # utime and stime, in clock ticks, are fields 14 and 15; the command name
    # in parentheses may hold spaces, so the fields are counted after it.
    with open(f"/proc/{pid}/stat", "rb") as f:
        data = f.read().decode("ascii", "replace")
    fields = data[data.rindex(")") + 2:].split()
    ticks = int(fields[11]) + int(fields[12])
    return ticks / os.sysconf("SC_CLK_TCK")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("engine")
    parser.add_argument("game")
    parser.add_argument("--backend", default="headless")
    parser.add_argument("--start", type=float, default=5.0)
    parser.add_argument("--seconds", type=float, default=10.0)
    args = parser.parse_args()

    home = tempfile.mkdtemp(prefix="idle_cpu_")
    env = dict(os.environ)
    for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"):
        path = os.path.join(home, name.lower())
        os.makedirs(path, mode=0o700)
        env[name] = path
    # No frame limit: the run ends when the window closes, so the window is
    # all at the same frame rate.
    engine = subprocess.Popen([os.path.abspath(args.engine), f"--backend={args.backend}"], cwd=args.game, env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        launch = time.monotonic()
        end = launch + args.start + args.seconds
        window_start = None
        window_cpu = None
        last = cpu_seconds(engine.pid)
        second = 1
        while True:
            target = launch + second
            if target > end:
                target = end
            time.sleep(max(0.0, target - time.monotonic()))
            if engine.poll() is not None:
                print(f"the engine ended early with status {engine.returncode}", file=sys.stderr)
                return 1
            now_cpu = cpu_seconds(engine.pid)
            elapsed = time.monotonic() - launch
            print(f"{elapsed:6.1f} s  {100.0 * (now_cpu - last):6.1f} % of a core")
            last = now_cpu
            if window_start is None and elapsed >= args.start - 0.05:
                window_start, window_cpu = elapsed, now_cpu
            if target >= end:
                break
            second += 1
        if window_start is None:
            window_start, window_cpu = args.start, cpu_seconds(engine.pid)
        span = time.monotonic() - launch - window_start
        used = cpu_seconds(engine.pid) - window_cpu
        print(f"window {window_start:.1f} s .. {window_start + span:.1f} s: {used:.2f} CPU seconds over "
              f"{span:.1f} s = {100.0 * used / span:.1f} % of a core ({args.backend})")
        return 0
    finally:
        if engine.poll() is None:
            engine.send_signal(signal.SIGTERM)
            try:
                engine.wait(timeout=5)
            except subprocess.TimeoutExpired:
                engine.kill()
                engine.wait()


if __name__ == "__main__":
    sys.exit(main())
