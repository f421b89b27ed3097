#!/usr/bin/env bash
# Cost of memory tracking: an allocation-heavy workload with flags 14 (wall,
# CPU and memory) against flags 6 (wall and CPU), as nanoseconds per tracked
# allocation (the document's allocation count) beyond the untracked run; then
# the peak resident size of a 2,000,000-iteration loop without calls, with
# and without MEMORY.
#   bench/memory/run.sh [build dir]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
so="$build/zorvanta.so"
php="$(command -v php8.2 || command -v php)"
iters="${ZV_BENCH_ITERATIONS:-200000}"
rounds="${ZV_BENCH_ROUNDS:-7}"
[ -f "$so" ] || { echo "build the module first: $so" >&2; exit 2; }

best() {
  local b=""
  for _ in $(seq "$rounds"); do
    t="$(ZORVANTA_CALLTREE_THRESHOLD_US=0 "$@" | awk '{print $2}')"
    if [ -z "$b" ] || awk -v a="$t" -v b="$b" 'BEGIN{exit !(a<b)}'; then b="$t"; fi
  done
  echo "$b"
}
plain="$(best "$php" -n "$here/alloc.php" none "$iters")"
f6="$(best "$php" -n -d "extension=$so" "$here/alloc.php" 6 "$iters")"
f14="$(best "$php" -n -d "extension=$so" "$here/alloc.php" 14 "$iters")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
"$php" -n -d "extension=$so" "$here/alloc.php" 14 "$iters" "$tmp/doc.bin" >/dev/null
allocs="$(ZORVANTA_CALLTREE_THRESHOLD_US=0 "$build/tools/dump/zorvanta-dump" "$tmp/doc.bin" | "$php" -n -r '
  $d = json_decode(stream_get_contents(STDIN), true);
  $sum = 0; $stack = $d["tb"]["bench"] ?? [];
  while ($stack) { $n = array_pop($stack); $sum += $n["alloc_count"] ?? 0; foreach ($n["children"] ?? [] as $c) $stack[] = $c; }
  echo $sum;')"
[ "$allocs" -gt 0 ] || { echo "the document counts no allocation" >&2; exit 1; }
echo "iterations: $iters (best of $rounds), tracked allocations: $allocs ($(awk -v a="$allocs" -v n="$iters" 'BEGIN{printf "%.1f", a/n}') per iteration)"
echo "plain run:                    $(awk -v a="$plain" 'BEGIN{printf "%.3f", a}') s"
echo "flags 6:                      $(awk -v a="$f6" 'BEGIN{printf "%.3f", a}') s"
echo "flags 14:                     $(awk -v a="$f14" 'BEGIN{printf "%.3f", a}') s"
echo "memory tracking:              $(awk -v a="$f14" -v b="$f6" -v n="$allocs" 'BEGIN{printf "%.1f", (a-b)*1e9/n}') ns per tracked allocation (flags 14 minus flags 6; goal <= 40)"
without="$("$php" -n -d "extension=$so" "$here/loop.php" 6 2000000)"
with="$("$php" -n -d "extension=$so" "$here/loop.php" 14 2000000)"
echo "2,000,000-iteration loop, peak resident: $((without / 1024)) MiB with flags 6, $((with / 1024)) MiB with flags 14 (+$(((with - without) / 1024)) MiB)"
