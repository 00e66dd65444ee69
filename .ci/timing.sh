# Stage timing for test.sh, tests/fuzz/run.sh and .ci/run (sourced, not run).
# The outermost script that sources this file owns the record and prints the
# summary (stage wall times and this run's ccache figures) when it exits, so a
# slow stage shows in every log, also in one that ends in a failure.

ENGINE_STAGE_OWNER=0
if [ -z "${ENGINE_STAGE_TIMES:-}" ]; then
    ENGINE_STAGE_OWNER=1
    ENGINE_STAGE_TIMES=$(mktemp "${TMPDIR:-/tmp}/engine-stages.XXXXXX")
    export ENGINE_STAGE_TIMES
    ENGINE_STAGE_START=$(date +%s)
    ENGINE_CCACHE_BEFORE=""
    if command -v ccache >/dev/null 2>&1; then
        ENGINE_CCACHE_BEFORE=$(ccache --print-stats 2>/dev/null || true)
    fi
fi
# Every script stops what it started in the background when it ends; the
# owner then prints the summary.
trap 'stage_exit' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
declare -A ENGINE_BACKGROUND_PID=() ENGINE_BACKGROUND_LOG=()

# Sets ENGINE_CHILDREN_CPU to the CPU time (user + system, in centiseconds) of
# this shell's finished children; "times" must run in this shell, not in a
# command substitution.
children_cpu() {
    local user sys total=0 t m s
    times >"$ENGINE_STAGE_TIMES.cpu"
    { read -r _ && read -r user sys; } <"$ENGINE_STAGE_TIMES.cpu"
    rm -f "$ENGINE_STAGE_TIMES.cpu"
    for t in "$user" "$sys"; do
        m=${t%%m*}
        s=${t#*m}
        s=${s%s}
        total=$((total + m * 6000 + 10#${s%.*} * 100 + 10#${s#*.} / 10))
    done
    ENGINE_CHILDREN_CPU=$total
}

# stage NAME COMMAND...: runs COMMAND and records its wall and CPU time.
stage() {
    local name=$1
    shift
    echo "== $name =="
    local start cpu rc=0
    start=$(date +%s)
    children_cpu
    cpu=$ENGINE_CHILDREN_CPU
    "$@" || rc=$?
    local seconds=$(($(date +%s) - start))
    children_cpu
    cpu=$(((ENGINE_CHILDREN_CPU - cpu) / 100))
    printf '%s\t%d\t%d\t%s\n' "$name" "$seconds" "$cpu" "$([ "$rc" -eq 0 ] && echo ok || echo "failed ($rc)")" >>"$ENGINE_STAGE_TIMES"
    printf -- '-- %s: %dm%02ds wall, %dm%02ds CPU\n' "$name" $((seconds / 60)) $((seconds % 60)) $((cpu / 60)) $((cpu % 60))
    return "$rc"
}

# background NAME LOG COMMAND...: runs COMMAND beside what follows, at the
# lowest priority and in a process group of its own, its output in LOG. The
# test stages spend much of their time waiting on real time (sound, movies,
# the window); a build beside them takes only the cores they leave.
background() {
    local name=$1 log=$2
    shift 2
    mkdir -p "$(dirname "$log")"
    set -m
    (
        renice -n 19 -p "$BASHPID" >/dev/null
        "$@"
    ) >"$log" 2>&1 &
    ENGINE_BACKGROUND_PID[$name]=$!
    set +m
    ENGINE_BACKGROUND_LOG[$name]=$log
    echo "== $name: beside the next stages, output in $log =="
}

# wait_background NAME: waits for it; a failure shows the end of its log.
wait_background() {
    local name=$1 rc=0
    wait "${ENGINE_BACKGROUND_PID[$name]}" || rc=$?
    unset "ENGINE_BACKGROUND_PID[$name]"
    if [ "$rc" -ne 0 ]; then
        echo "$name failed (exit $rc); last lines of ${ENGINE_BACKGROUND_LOG[$name]}:"
        tail -n 150 "${ENGINE_BACKGROUND_LOG[$name]}"
    fi
    return "$rc"
}

stage_exit() {
    local rc=$? name
    trap - EXIT
    for name in "${!ENGINE_BACKGROUND_PID[@]}"; do
        kill -- "-${ENGINE_BACKGROUND_PID[$name]}" 2>/dev/null || true
        wait "${ENGINE_BACKGROUND_PID[$name]}" 2>/dev/null || true
    done
    if [ "$ENGINE_STAGE_OWNER" -eq 1 ]; then
        stage_summary "$rc"
    fi
    exit "$rc"
}

# Sum of the ccache counters whose names are given, from --print-stats text.
ccache_count() {
    local text=$1
    shift
    local total=0 key value want
    while IFS=$'\t' read -r key value; do
        for want in "$@"; do
            [ "$key" = "$want" ] && total=$((total + value))
        done
    done <<<"$text"
    echo "$total"
}

stage_summary() {
    local rc=$1
    echo
    echo "== stage times on $(nproc) cores =="
    printf '  %-18s %8s %8s\n' "" "wall" "CPU"
    local name seconds cpu status
    while IFS=$'\t' read -r name seconds cpu status; do
        printf '  %-18s %4dm%02ds %4dm%02ds  %s\n' "$name" $((seconds / 60)) $((seconds % 60)) \
            $((cpu / 60)) $((cpu % 60)) "$status"
    done <"$ENGINE_STAGE_TIMES"
    local total=$(($(date +%s) - ENGINE_STAGE_START))
    printf '  %-18s %4dm%02ds\n' "total" $((total / 60)) $((total % 60))
    rm -f "$ENGINE_STAGE_TIMES"
    if [ -n "$ENGINE_CCACHE_BEFORE" ]; then
        local after hits misses
        after=$(ccache --print-stats 2>/dev/null || true)
        hits=$(($(ccache_count "$after" direct_cache_hit preprocessed_cache_hit) -
            $(ccache_count "$ENGINE_CCACHE_BEFORE" direct_cache_hit preprocessed_cache_hit)))
        misses=$(($(ccache_count "$after" cache_miss) - $(ccache_count "$ENGINE_CCACHE_BEFORE" cache_miss)))
        echo "== ccache: $hits hits, $misses misses while this ran; whole cache: =="
        ccache -s 2>/dev/null || true
    fi
    exit "$rc"
}
