#!/usr/bin/env bash
# Builds and runs every test: a normal build and a sanitizer build.
# Installs the Debian packages it needs when they are missing.
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake ninja-build g++ clang pkg-config libgtest-dev libgmock-dev libbenchmark-dev)
packages+=(libssl-dev)
packages+=(libgmp-dev)
packages+=(zlib1g-dev libbz2-dev libclang-rt-14-dev)
packages+=(liblua5.4-dev)
packages+=(libpixman-1-dev)
packages+=(libsdl2-dev)
packages+=(python3)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -ne 0 ]; then
    echo "Installing: ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc)
launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

build() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DENGINE_WERROR=ON "${launcher[@]}" "$@"
    cmake --build "$dir" -j "$jobs"
}

run() {
    local dir=$1
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

echo "== normal build =="
build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
run build/release

# The sanitizer build uses clang, so both compilers stay warning-free.
echo "== sanitizer build (clang; address, undefined) =="
CC=clang CXX=clang++ build build/asan -DCMAKE_BUILD_TYPE=Debug -DENGINE_SANITIZE=ON -DENGINE_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 run build/asan

echo "All tests passed."
