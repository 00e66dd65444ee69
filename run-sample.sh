#!/usr/bin/env bash
# Builds the engine and the bundled sample game, then runs the engine in the
# game's folder. With a display ($DISPLAY or $WAYLAND_DISPLAY) it opens a
# window that stays until it is closed (or, with SAMPLE_FRAMES=N, asks to
# close after N frames); without one it runs headless for 300 frames.
# Afterwards it prints the exit status and the game's two logs (written in
# code page 932, shown as UTF-8). Installs the Debian packages it
# needs when they are missing, like test.sh. It first prints how to play.
set -euo pipefail
cd "$(dirname "$0")"
source .ci/packages.sh
install_missing

export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$PWD")}
build=build/release
# The same configuration as test.sh's normal build, which shares this folder.
cmake -S . -B "$build" -G Ninja -DENGINE_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null

engine_path_file=$build/sample/engine-path.txt
if [ ! -f "$engine_path_file" ]; then
    cmake --build "$build" -j "$(nproc)" --target sample_game
    echo "run-sample.sh: this checkout has no 'engine' target yet; the sample game was built" \
        "into $build/sample/game, but there is no engine to run it." >&2
    exit 1
fi
cmake --build "$build" -j "$(nproc)" --target engine sample_game
engine=$(cat "$engine_path_file")
game=$PWD/$build/sample/game

# The game's settings, saves and logs stay inside the build folder.
home=$PWD/$build/sample/home
export XDG_CONFIG_HOME=$home/config
export XDG_DATA_HOME=$home/data
export XDG_RUNTIME_DIR=$home/runtime
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

cat <<'HOW'
How to play the sample game (the window test plays it with these inputs):
  Title ......................... click NEW GAME, LOAD, EXTRAS, SETTINGS or QUIT;
                                  or Tab, then Down to move and Enter to push
  A line of the story ........... left click on the text window or Z: the line
                                  whole, then the next one
  B or the mouse wheel up ....... the backlog while a line waits; CLOSE or the
                                  wheel up again closes it
  S ............................. the settings while a line waits
  Settings ...................... drag the volume knob, or rest the pointer on it
                                  and press Left / Right; click the name field
                                  and type; BACK keeps both
  Save offer, question, answers . click SAVE, then Left or Right
  THE END ....................... click to go back to the title
  Extras ........................ click a feature; a click ends the opening movie;
                                  in Mouse gestures drag with the right button up
                                  (page down) or down (cancel); BACK
  LOAD .......................... click the slot: the story goes on from its save;
                                  BACK goes back to the title
  QUIT .......................... YES ends the game, NO goes back
  Close the window to stop at any time.
HOW

arguments=()
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    if [ -n "${SAMPLE_FRAMES:-}" ]; then
        # For scripted runs: the window asks to close after that many frames.
        echo "Running the sample game in a window for $SAMPLE_FRAMES frames."
        arguments=("--frames=$SAMPLE_FRAMES")
    else
        echo "Running the sample game in a window; close it to finish."
    fi
else
    echo "No display: running the sample game headless for 300 frames."
    arguments=(--backend=headless --frames=300)
fi
status=0
(cd "$game" && "$engine" "${arguments[@]}") || status=$?
echo "Exit status: $status"

# The logs' names are the system information file's defaults.
show_log() {
    local name=$1 file
    file=$(find "$home" -type f -name "$name" 2>/dev/null | head -n 1)
    if [ -z "$file" ]; then
        echo "== $name: not written"
        return
    fi
    echo "== $file"
    iconv -c -f CP932 -t UTF-8 "$file" || true
    echo
}
show_log init.log
show_log debug.log
exit "$status"
