#!/usr/bin/env bash
# Builds the decoder fuzzers (clang, libFuzzer, ASan+UBSan) and runs them over
# the committed corpus, as many at once as there are cores.
#
# Time: FUZZ_TOTAL_SECONDS (default 300) bounds the wall time of all runs
# together; it is split evenly over the targets in rounds of FUZZ_JOBS
# (default: the core count) concurrent runs. FUZZ_SECONDS sets the time of
# each target instead, for long local runs.
#
# Build: the fuzzers get their own optimised build in build/fuzz, through
# ccache. FUZZ_BUILD_DIR names another build already configured with
# ENGINE_FUZZ and -fsanitize=fuzzer-no-link instead.
#
# "run.sh build" only builds, "run.sh fuzz" only runs a build made before
# (CI builds beside the tests); with no argument it does both.
#
# A crash leaves its input in <build>/fuzz-artifacts/<target>/; copy it into
# tests/fuzz/corpus/<target>/ as a fixture.
set -euo pipefail
step=${1:-all}
case $step in
all | build | fuzz) ;;
*)
    echo "usage: $0 [build|fuzz]" >&2
    exit 2
    ;;
esac
cd "$(dirname "$0")/../.."
source .ci/timing.sh

targets=(lzss_decode huffman_decode range_decode run_length_decode block_sort compress_stream script_file value_text saved_process http_head http_challenge http_set_cookie http_chunked status_file user_settings_load xml_parse script_servers ini_document multi_value_ini_document serialized_data image_file_load gbcf_decode codec_block_decode x_mesh_load shader_assemble shader_constant_table riff_header wbcf_stream sound_decoder shader_bytecode mbc_container ogg_movie_open ogg_movie_decode mbc_movie mbc_reader_play theora_reader_play cursor_file_load text_layout_render log_manager_load character_table_load save_file)

jobs=${FUZZ_JOBS:-$(nproc)}
[ "$jobs" -ge 1 ] || jobs=1
slots=$((jobs < ${#targets[@]} ? jobs : ${#targets[@]}))
rounds=$(((${#targets[@]} + slots - 1) / slots))
if [ -n "${FUZZ_SECONDS:-}" ]; then
    seconds=$FUZZ_SECONDS
else
    seconds=$((${FUZZ_TOTAL_SECONDS:-300} / rounds))
    [ "$seconds" -ge 1 ] || seconds=1
fi
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$PWD")}
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}

dir=${FUZZ_BUILD_DIR:-build/fuzz}
build_fuzzers() {
    if [ -z "${FUZZ_BUILD_DIR:-}" ]; then
        CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DENGINE_WERROR=ON \
            -DENGINE_FUZZ=ON -DENGINE_SANITIZE=ON -DENGINE_BUILD_BENCH=OFF \
            -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" \
            -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache || return
    fi
    cmake --build "$dir" -j "$jobs" --target "${targets[@]/#/fuzz_}"
}

fuzz_one() {
    local t=$1
    local work="$dir/fuzz-corpus/$t" artifacts="$dir/fuzz-artifacts/$t/" log="$dir/fuzz-logs/$t.log"
    mkdir -p "$work" "$artifacts"
    local rc=0
    local limits=(-timeout=20 -rss_limit_mb=2048)
    # The image readers may cost only what their data justifies: from 8 KB
    # the largest honest picture (a 1-bit PNG at deflate's best ratio) is a
    # few hundred MB, so more memory, one larger block or a slow input is a
    # failure.
    case $t in
    image_file_load | gbcf_decode | codec_block_decode) limits=(-timeout=10 -rss_limit_mb=1024 -malloc_limit_mb=512) ;;
    esac
    # New inputs go to the first (scratch) directory; the committed corpus is only read.
    "$dir/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len=8192 "${limits[@]}" \
        -print_final_stats=1 -artifact_prefix="$artifacts" "$work" "tests/fuzz/corpus/$t" >"$log" 2>&1 || rc=$?
    echo "$rc" >"$dir/fuzz-logs/$t.rc"
}

run_fuzzers() {
    rm -rf "$dir/fuzz-logs"
    mkdir -p "$dir/fuzz-logs"
    echo "${#targets[@]} targets, ${seconds}s each, $slots at a time"
    local t running=0
    for t in "${targets[@]}"; do
        if [ "$running" -ge "$slots" ]; then
            wait -n || true
            running=$((running - 1))
        fi
        fuzz_one "$t" &
        running=$((running + 1))
    done
    wait
    local failed=()
    for t in "${targets[@]}"; do
        local rc
        rc=$(cat "$dir/fuzz-logs/$t.rc" 2>/dev/null || echo missing)
        if [ "$rc" = 0 ]; then
            echo "-- $t: $(grep -E '^Done [0-9]+ runs' "$dir/fuzz-logs/$t.log" || echo 'done')" \
                "$(grep -E '^stat::(average_exec_per_sec|new_units_added|peak_rss_mb)' "$dir/fuzz-logs/$t.log" | tr '\n' ' ')"
        else
            failed+=("$t")
            echo "-- $t FAILED (exit $rc); last lines of $dir/fuzz-logs/$t.log:"
            tail -n 150 "$dir/fuzz-logs/$t.log"
        fi
    done
    if [ ${#failed[@]} -ne 0 ]; then
        echo "Fuzzing failed: ${failed[*]}"
        return 1
    fi
}

if [ "$step" != fuzz ]; then
    stage "fuzz build" build_fuzzers
fi
if [ "$step" != build ]; then
    stage "fuzz runs" run_fuzzers
    echo "Fuzzing ran clean."
fi
