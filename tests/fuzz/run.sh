#!/usr/bin/env bash
# Builds the decoder fuzzers (clang, libFuzzer, ASan+UBSan) and runs each for a
# bounded time over the committed corpus. A crash leaves its input in
# build/fuzz/artifacts/; copy it into tests/fuzz/corpus/<target>/ as a fixture.
set -euo pipefail
cd "$(dirname "$0")/../.."

jobs=${FUZZ_JOBS:-$(nproc)}
dir=build/fuzz
targets=(lzss_decode huffman_decode range_decode run_length_decode block_sort compress_stream script_file value_text saved_process http_head http_challenge http_set_cookie status_file user_settings_load xml_parse ini_document multi_value_ini_document serialized_data)

CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DENGINE_WERROR=ON \
    -DENGINE_FUZZ=ON -DENGINE_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
cmake --build "$dir" -j "$jobs" --target "${targets[@]/#/fuzz_}"

for t in "${targets[@]}"; do
    work="$dir/corpus/$t"
    artifacts="$dir/artifacts/$t/"
    mkdir -p "$work" "$artifacts"
    echo "== fuzz $t for ${seconds}s =="
    # New inputs go to the first (scratch) directory; the committed corpus is only read.
    "$dir/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len=8192 -timeout=20 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$artifacts" "$work" "tests/fuzz/corpus/$t"
done
echo "Fuzzing ran clean."
