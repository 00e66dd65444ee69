#!/usr/bin/env bash
# Runs the built engine on a copy of the built sample game, headless, for
# FRAMES frames in a temporary folder of its own (game, settings, saves and
# logs), and fails unless the engine exits with 0 and logs its terminate line.
# Usage: headless_run.sh ENGINE GAME_DIR FRAMES
set -euo pipefail
engine=$1
game=$2
frames=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/sample-run.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp -r "$game" "$work/game"
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
status=0
(cd "$work/game" && "$engine" --backend=headless --frames="$frames") || status=$?
log=$(find "$work" -type f -name debug.log | head -n 1)
if [ "$status" -ne 0 ]; then
    echo "headless_run.sh: the engine exited with $status" >&2
    [ -n "$log" ] && iconv -c -f CP932 -t UTF-8 "$log" >&2
    exit 1
fi
if [ -z "$log" ] || ! grep -q "Application terminate." "$log"; then
    echo "headless_run.sh: the engine's debug.log has no terminate line" >&2
    exit 1
fi
echo "The sample game ran $frames frames headless."
