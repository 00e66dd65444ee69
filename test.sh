#!/usr/bin/env bash
# Builds and runs every test: a normal build and a sanitizer build.
# Installs the Debian packages it needs when they are missing.
# Both builds compile through ccache; the cache lives outside the checkout
# (CCACHE_DIR, default ~/.cache/ccache), and CCACHE_BASEDIR defaults to the
# checkout's parent so that clones side by side share what one compiled.
set -euo pipefail
cd "$(dirname "$0")"
source .ci/timing.sh
# Stage commands run where errexit does not reach (inside "stage"), so each
# one chains its steps with && to stop at the first failure.

packages=(cmake ninja-build g++ clang pkg-config libgtest-dev libgmock-dev libbenchmark-dev ccache)
packages+=(lld)
packages+=(libssl-dev)
packages+=(libgmp-dev)
packages+=(zlib1g-dev libbz2-dev libclang-rt-14-dev)
packages+=(liblua5.4-dev)
packages+=(libpixman-1-dev)
packages+=(libsdl2-dev)
packages+=(xvfb)
packages+=(python3)
packages+=(libpng-dev libpng-tools libjpeg62-turbo-dev)
packages+=(libogg-dev libvorbis-dev libtheora-dev libmpg123-dev sox lame mpg123 twolame)
packages+=(libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev ffmpeg)
packages+=(libfreetype-dev libfontconfig-dev libharfbuzz-dev fonts-ipafont-gothic fonts-ipafont-mincho fonts-ipaexfont-gothic fonts-ipaexfont-mincho)
install_missing() {
    local missing=() p
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -ne 0 ]; then
        echo "Installing: ${missing[*]}"
        local sudo=""
        [ "$(id -u)" -ne 0 ] && sudo="sudo"
        $sudo apt-get update &&
            DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
    fi
}
stage "packages" install_missing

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

echo "All tests passed."
