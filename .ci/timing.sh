# Stage timing for test.sh, tests/fuzz/run.sh and .ci/run (sourced, not run).
# The outermost script that sources this file owns the record and prints the
# summary (stage wall times and this run's ccache figures) when it exits, so a
# slow stage shows in every log, also in one that ends in a failure.

if [ -z "${ENGINE_STAGE_TIMES:-}" ]; then
    ENGINE_STAGE_TIMES=$(mktemp "${TMPDIR:-/tmp}/engine-stages.XXXXXX")
    export ENGINE_STAGE_TIMES
    ENGINE_STAGE_START=$(date +%s)
    ENGINE_CCACHE_BEFORE=""
    if command -v ccache >/dev/null 2>&1; then
        ENGINE_CCACHE_BEFORE=$(ccache --print-stats 2>/dev/null || true)
    fi
    trap 'stage_summary' EXIT
fi

# stage NAME COMMAND...: runs COMMAND and records its wall time under NAME.
stage() {
    local name=$1
    shift
    echo "== $name =="
    local start rc=0
    start=$(date +%s)
    "$@" || rc=$?
    local seconds=$(($(date +%s) - start))
    printf '%s\t%d\t%s\n' "$name" "$seconds" "$([ "$rc" -eq 0 ] && echo ok || echo "failed ($rc)")" >>"$ENGINE_STAGE_TIMES"
    printf -- '-- %s: %dm%02ds\n' "$name" $((seconds / 60)) $((seconds % 60))
    return "$rc"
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
    local rc=$?
    trap - EXIT
    echo
    echo "== stage times (wall) =="
    local name seconds status
    while IFS=$'\t' read -r name seconds status; do
        printf '  %-18s %4dm%02ds  %s\n' "$name" $((seconds / 60)) $((seconds % 60)) "$status"
    done <"$ENGINE_STAGE_TIMES"
    local total=$(($(date +%s) - ENGINE_STAGE_START))
    printf '  %-18s %4dm%02ds  on %s cores\n' "total" $((total / 60)) $((total % 60)) "$(nproc)"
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
