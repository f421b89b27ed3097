#!/usr/bin/env bash
# Cost of memory tracking: an allocation-heavy workload with flags 14 (wall,
# CPU and memory) against flags 6 (wall and CPU), and flags 10 against 2 (the
# same without the CPU clock), as nanoseconds per tracked allocation (the
# document's allocation count) beyond the untracked run; then
# the peak resident size of a 2,000,000-iteration loop without calls, with
# and without MEMORY.
# When the floor observer's sources are found (ZV_FLOOR_OBSERVER, default
# ../shared/bench/floor-observer beside the checkout) and phpize is there, it
# is built and run on the same workload in the same rounds (mode coarse_cpu:
# the two clocks that flags 6 reads), and the module's runs are also given as
# ratios to it.
#   bench/memory/run.sh [build dir]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
so="$build/zorvanta.so"
ZORVANTA_BUILD_DIR="$build" . "$here/../../scripts/php-env.sh"
ZORVANTA_BUILD_DIR="$build" zv_php_env
php="$ZV_PHP"
iters="${ZV_BENCH_ITERATIONS:-200000}"
rounds="${ZV_BENCH_ROUNDS:-7}"
[ -f "$so" ] || { echo "build the module first: $so" >&2; exit 2; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

floor_src="${ZV_FLOOR_OBSERVER:-$here/../../../shared/bench/floor-observer}"
floor_so=""
if [ -f "$floor_src/benchobs.c" ] && command -v phpize >/dev/null; then
  cp -r "$floor_src" "$tmp/floor"
  if (cd "$tmp/floor" && phpize && ./configure && make) >"$tmp/floor.log" 2>&1; then
    floor_so="$tmp/floor/modules/benchobs.so"
  else
    tail -5 "$tmp/floor.log" >&2
    echo "the floor observer did not build; measured without it" >&2
  fi
fi

# The runs of one round go one after another, so that a change in the
# machine's load hits them alike; each mode keeps its best (smallest) time.
modes=(none 6 14 2 10)
[ -n "$floor_so" ] && modes+=(floor)
declare -A best
for _ in $(seq "$rounds"); do
  for m in "${modes[@]}"; do
    run_mode="$m"
    case "$m" in
      none) args=(-n) ;;
      floor) args=(-n -d "extension=$floor_so"); run_mode=none ;;
      *) args=(-n -d "extension=$so") ;;
    esac
    t="$(BENCHOBS_MODE=coarse_cpu BENCH_COUNT_OUT=/dev/null ZORVANTA_CALLTREE_THRESHOLD_US=0 \
         "$php" "${args[@]}" "$here/alloc.php" "$run_mode" "$iters" | awk '{print $2}')"
    if [ -z "${best[$m]:-}" ] || awk -v a="$t" -v b="${best[$m]}" 'BEGIN{exit !(a<b)}'; then best[$m]="$t"; fi
  done
done
plain="${best[none]}" f6="${best[6]}" f14="${best[14]}" f2="${best[2]}" f10="${best[10]}"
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
if [ -n "$floor_so" ]; then
  fl="${best[floor]}"
  echo "floor observer (coarse_cpu):  $(awk -v a="$fl" 'BEGIN{printf "%.3f", a}') s"
  echo "ratios to the floor:          flags 6 $(awk -v a="$f6" -v b="$fl" 'BEGIN{printf "%.2f", a/b}'), flags 14 $(awk -v a="$f14" -v b="$fl" 'BEGIN{printf "%.2f", a/b}'), flags 14 to flags 6 $(awk -v a="$f14" -v b="$f6" 'BEGIN{printf "%.3f", a/b}')"
fi
echo "memory tracking:              $(awk -v a="$f14" -v b="$f6" -v n="$allocs" 'BEGIN{printf "%.1f", (a-b)*1e9/n}') ns per tracked allocation (flags 14 minus flags 6; goal <= 40)"
echo "  without the CPU clock:      $(awk -v a="$f10" -v b="$f2" -v n="$allocs" 'BEGIN{printf "%.1f", (a-b)*1e9/n}') ns per tracked allocation (flags 10 minus flags 2, steadier: no CPU-clock system calls)"
without="$("$php" -n -d "extension=$so" "$here/loop.php" 6 2000000)"
with="$("$php" -n -d "extension=$so" "$here/loop.php" 14 2000000)"
echo "2,000,000-iteration loop, peak resident: $((without / 1024)) MiB with flags 6, $((with / 1024)) MiB with flags 14 (+$(((with - without) / 1024)) MiB)"
