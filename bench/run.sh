#!/usr/bin/env bash
# All benchmarks: the per-call cost of the profiler and the deep-recursion
# memory (calls/run.sh), the per-call cost against the floor observer on the
# application, micro-benchmark and fiber workloads (calls/floor.sh; see its
# header for the inputs outside the repository), the cost of memory tracking (memory/run.sh), then
# the document build against its compression (document/), then the text
# functions of traced calls per MiB (text/), then the monitor (monitor/:
# exit delay, idle cost, the process list).
# Needs a build: bench/run.sh [build dir]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
cmake --build "$build" --target zorvanta zorvanta-dump zorvanta_bench_document zorvanta_bench_text zorvanta_bench_processes -j"$(nproc)" >/dev/null
echo "== calls"
"$here/calls/run.sh" "$build"
echo "== calls against the floor observer"
"$here/calls/floor.sh" "$build"
echo "== memory"
"$here/memory/run.sh" "$build"
echo "== document"
"$build/bench/document/zorvanta_bench_document"
echo "== text functions"
"$build/bench/text/zorvanta_bench_text"
echo "== monitor: exit delay, short runs, idle processes"
"$here/monitor/run.sh" "$build"
echo "== monitor: process list refresh with 2000 sleeping processes"
"$build/bench/monitor/zorvanta_bench_processes"
