#!/usr/bin/env bash
# Builds and runs every test: a normal build, a sanitizer build (address and
# undefined) and a ThreadSanitizer build.
# Installs the Debian packages it needs when they are missing.
# Both builds compile through ccache; the cache lives outside the checkout
# (CCACHE_DIR, default ~/.cache/ccache), and CCACHE_BASEDIR defaults to the
# checkout's parent so that clones side by side share what one compiled.
set -euo pipefail
cd "$(dirname "$0")"
source .ci/timing.sh
# Stage commands run where errexit does not reach (inside "stage"), so each
# one chains its steps with && to stop at the first failure.

source .ci/packages.sh
stage "packages" install_missing

# Seconds: every include points to the same layer or one below it.
stage "layers" python3 .ci/check-layers.py

export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$PWD")}
# The clang builds share precompiled headers; ccache caches their objects
# only when it may ignore a header's build time and defines.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
jobs=$(nproc)

build() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DENGINE_WERROR=ON \
        -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache "$@" &&
        cmake --build "$dir" -j "$jobs"
}

run() {
    local dir=$1
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

# ThreadSanitizer needs a build of its own (it cannot share a binary with
# AddressSanitizer). Within the CI budget it builds and runs the test binaries
# whose tests run the engine's own threads against each other (the thread and
# lock layer, packs read from several threads, pictures decoded on workers
# while they are loaded and read, raster workers, the sound
# workers and mixer, the movie graph and decoders, the HTTP workers, the game
# thread beside the window thread, the window layer's boxes asked from other
# threads, the commands and scenes that run movies and draw on the raster
# workers, the layers, text and polygons drawn there, the input areas fed
# from the window thread), and the engine running the sample game
# headless. The engine's own locks tell ThreadSanitizer when they are held,
# so it reports their lock-order inversions too. The first report ends the
# binary; the suppressions cover only libraries built without ThreadSanitizer.
tsan_suites=(app_startup_tests app_tests commands_tests core_tests files_loader_tests files_tests graphics_tests gui_tests
    image_tests input_tests movie_tests network_tests platform_audio_tests platform_gfx_tests platform_media_tests
    platform_window_tests scene_tests sound_tests)
tsan_build() {
    CC=clang CXX=clang++ cmake -S . -B build/tsan -G Ninja -DENGINE_WERROR=ON -DCMAKE_BUILD_TYPE=Debug \
        -DENGINE_SANITIZE=thread -DENGINE_BUILD_BENCH=OFF \
        -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache &&
        cmake --build build/tsan -j "$jobs" --target engine sample_game "${tsan_suites[@]}"
}
tsan_tests() {
    local pattern
    pattern="^($(IFS='|'; echo "${tsan_suites[*]}"))\\.|^sample_game_headless_run$"
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/.ci/tsan.supp" \
        ctest --test-dir build/tsan --output-on-failure -j "$jobs" -R "$pattern"
}
# It compiles beside the stages before its tests (see "background" in
# .ci/timing.sh).
background "tsan build" build/tsan-build.log stage "tsan build" tsan_build

stage "normal build" build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
stage "normal tests" run build/release

# The sanitizer build uses clang, so both compilers stay warning-free. It has
# no fuzzer instrumentation: that made its heaviest tests four times slower.
sanitizer_build() {
    CC=clang CXX=clang++ build build/asan -DCMAKE_BUILD_TYPE=Debug -DENGINE_SANITIZE=ON -DENGINE_BUILD_BENCH=OFF
}
sanitizer_tests() {
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 run build/asan
}
stage "sanitizer build" sanitizer_build
stage "sanitizer tests" sanitizer_tests

stage "tsan build, rest" wait_background "tsan build"
stage "tsan tests" tsan_tests

echo "All tests passed."
