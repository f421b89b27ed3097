#!/usr/bin/env bash
# Per-call cost of the profiler and the memory of a deep recursion.
#   bench/calls/run.sh [build dir]
# Prints nanoseconds per observed call beyond the plain run (no extension)
# for: the extension loaded with no span, one span with flags 2 (wall time,
# coarse clock), with flags 6 (wall + CPU time) and with flags 2|2048 (call
# instrumentation on, untraced calls), and the cost of the two
# CPU-clock reads per call that flags 6 needs, and what magic-method counting
# (flags 2 + MAGIC_METHODS) adds to flags 2 for calls of other functions; then
# the peak memory of a
# recursion 20,000 deep with and without the extension.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
so="$build/zorvanta.so"
ZORVANTA_BUILD_DIR="$build" . "$here/../../scripts/php-env.sh"
ZORVANTA_BUILD_DIR="$build" zv_php_env
php="$ZV_PHP"
calls="${ZV_BENCH_CALLS:-3000000}"
rounds="${ZV_BENCH_ROUNDS:-7}"
[ -f "$so" ] || { echo "build the module first: $so" >&2; exit 2; }

# Best (smallest) loop time over the rounds.
best() {
  local args=("$@") b=""
  for _ in $(seq "$rounds"); do
    t="$(ZORVANTA_CALLTREE_THRESHOLD_US=0 "${args[@]}" | awk '{print $2}')"
    if [ -z "$b" ] || awk -v a="$t" -v b="$b" 'BEGIN{exit !(a<b)}'; then b="$t"; fi
  done
  echo "$b"
}
plain="$(best "$php" -n "$here/workload.php" none "$calls")"
loaded="$(best "$php" -n -d "extension=$so" "$here/workload.php" none "$calls")"
f2="$(best "$php" -n -d "extension=$so" "$here/workload.php" 2 "$calls")"
f6="$(best "$php" -n -d "extension=$so" "$here/workload.php" 6 "$calls")"
# Flags 2|2048: the SQL family switches the span's capture on, so every call
# also tests its function's cached relevance (the leaf is not traced).
fcap="$(best "$php" -n -d "extension=$so" "$here/workload.php" 2050 "$calls")"
f2m="$(best "$php" -n -d "extension=$so" "$here/workload.php" $((2 | 2097152)) "$calls")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cpu_read_ns=0
if cc -O2 -o "$tmp/cpu_clock_ns" "$here/cpu_clock_ns.c" 2>/dev/null; then cpu_read_ns="$("$tmp/cpu_clock_ns")"; fi
# The profile must have seen every call: count them in the document.
"$php" -n -d "extension=$so" "$here/workload.php" 2 "$calls" "$tmp/doc.bin" >/dev/null
counted="$(ZORVANTA_CALLTREE_THRESHOLD_US=0 "$build/tools/dump/zorvanta-dump" "$tmp/doc.bin" | "$php" -n -r '
  $d = json_decode(stream_get_contents(STDIN), true);
  foreach ($d["tb"]["bench"] ?? [] as $n) if ($n["name"] === "leaf") echo $n["count"];')"
[ "$counted" = "$calls" ] || { echo "the document counts $counted calls of leaf, expected $calls" >&2; exit 1; }
per() { awk -v a="$1" -v b="$plain" -v n="$calls" 'BEGIN{printf "%.1f", (a-b)*1e9/n}'; }
echo "calls per run: $calls (best of $rounds; the document counts $counted)"
echo "plain loop:                 $(awk -v a="$plain" -v n="$calls" 'BEGIN{printf "%.1f", a*1e9/n}') ns per iteration"
echo "loaded, no span:            $(per "$loaded") ns per call beyond plain"
echo "one span, flags 2:          $(per "$f2") ns per call beyond plain"
echo "one span, flags 6:          $(per "$f6") ns per call beyond plain"
echo "one span, flags 2|2048:     $(per "$fcap") ns per call beyond plain"
echo "capture minus flags 2:      $(awk -v a="$fcap" -v b="$f2" -v n="$calls" 'BEGIN{printf "%.1f", (a-b)*1e9/n}') ns per untraced call (target: at most 10)"
if [ "$cpu_read_ns" != "0" ]; then
  echo "two CPU-clock reads:        $(awk -v c="$cpu_read_ns" 'BEGIN{printf "%.1f", 2*c}') ns"
  echo "flags 6 beyond those reads: $(awk -v a="$(per "$f6")" -v c="$cpu_read_ns" 'BEGIN{printf "%.1f", a-2*c}') ns per call (the reads vary by tens of ns between runs)"
  echo "flags 6 minus flags 2:      $(awk -v a="$f6" -v b="$f2" -v n="$calls" 'BEGIN{printf "%.1f", (a-b)*1e9/n}') ns per call (CPU reads and CPU figures)"
fi
echo "flags 2 + MAGIC_METHODS:     $(awk -v a="$f2m" -v b="$f2" -v n="$calls" 'BEGIN{printf "%.1f", (a-b)*1e9/n}') ns per call beyond flags 2 (the cached per-function answer)"
base_kb="$("$php" -n "$here/recursion.php" none 20000)"
ext_kb="$("$php" -n -d "extension=$so" "$here/recursion.php" 2 20000)"
echo "recursion 20000 deep, peak: $((base_kb / 1024)) MiB plain, $((ext_kb / 1024)) MiB in a span (+$(((ext_kb - base_kb) / 1024)) MiB)"
