#!/usr/bin/env bash
# Builds the benchmarks (installing the Debian packages they need) and runs the logging benchmark:
# five rounds in which the benchmarks take turns in random order, CPU time per line (the processes
# on one file in wall time), then the ratios that docs/performance.md records, from the medians.
#   scripts/bench.sh [extra log_bench arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_missing "${BUILD_PACKAGES[@]}" libbenchmark-dev libspdlog-dev
cmake --preset bench >/dev/null
cmake --build --preset bench -j2 --target log_bench log_lines >/dev/null

out="$(mktemp)"
trap 'rm -f "$out"' EXIT
build-bench/bin/log_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_color=false "$@" >"$out" 2>/dev/null
# BM_name_median   <real> <unit>   <cpu> <unit>   <repetitions> [items_per_second=1.2M/s] ...
awk '
  function scaled(text) {
    sub(/\/s$/, "", text)
    if (text ~ /k$/) return substr(text, 1, length(text) - 1) * 1e3
    if (text ~ /M$/) return substr(text, 1, length(text) - 1) * 1e6
    if (text ~ /G$/) return substr(text, 1, length(text) - 1) * 1e9
    return text + 0
  }
  $1 ~ /_median$/ {
    name = $1; sub(/_median$/, "", name)
    cpu[name] = $4 * ($5 == "ms" ? 1e6 : $5 == "us" ? 1e3 : 1)
    items[name] = 0
    for (i = 6; i <= NF; i++) if ($i ~ /^items_per_second=/) { split($i, kv, "="); items[name] = scaled(kv[2]) }
    printf "%-40s %10.1f ns CPU %12.0f lines/s\n", name, cpu[name], items[name]
  }
  END {
    printf "\n"
    printf "statement below the threshold / lock pair:          %.2f (at most 1.5)\n", cpu["BM_StatementBelowThreshold"] / cpu["BM_LoggerLockUnlock"]
    printf "enabled statement / spdlog flushed sink, lines/s:   %.2f (at least 1.25)\n", items["BM_StatementToFile"] / items["BM_SpdlogFlushedFileSink"]
    printf "enabled statement / bare write, lines/s:            %.2f (at least 0.8)\n", items["BM_StatementToFile"] / items["BM_BareWrite"]
    printf "four processes / four flock writers, lines/s:       %.2f (at least 1)\n", items["BM_ProcessesOnOneFile/4/real_time"] / items["BM_BareWritersWithFlock/4/real_time"]
  }' "$out"
