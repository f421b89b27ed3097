#!/usr/bin/env bash
# Per-call cost of the profiler against the floor observer, in the same run.
#   bench/calls/floor.sh [build dir]
# The floor observer (a do-nothing observer that only counts calls or reads the
# clocks the profiler reads, see its README) is built from ZV_FLOOR_OBSERVER
# (default shared/bench/floor-observer, shared/ lying beside the checkout or
# two levels up from a worktree). Workloads:
#   app    - the real application ZV_APP_WORKLOAD (default
#            shared/bench/workloads/phpparser.php; Debian's php-parser)
#   micro  - PHP's Zend/micro_bench.php from the PHP sources, when
#            ZV_MICRO_BENCH names it (PHP packages do not ship it)
#   fiber, fmain - fibers.php: calls in 8 fibers switching every 16 calls,
#            and the same calls on the main stack
# (ZV_FLOOR_WORKLOADS picks some of them, ZV_FLOOR_VARIANTS some variants,
# ZV_FLOOR_BEFORE adds an earlier build of the module, see below.)
# Each round runs every variant of a workload once, one after the other:
# plain (no extension), the floor observer in its modes empty, coarse and
# coarse_cpu, and the module with no span, one span with flags 2 and one with
# flags 6. A figure is the median over the rounds of the paired ratio of two
# variants of one round, as nanoseconds per observed call (the floor
# observer's count): (median ratio - 1) x median time of the reference / calls.
# The goal rows compare the module with the floor mode that reads the same
# clocks; the fiber row is the fiber workload's figure minus the main-stack one.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
so="$build/zorvanta.so"
ZORVANTA_BUILD_DIR="$build" . "$root/scripts/php-env.sh"
ZORVANTA_BUILD_DIR="$build" zv_php_env
php="$ZV_PHP"
rounds="${ZV_FLOOR_ROUNDS:-7}"
# shared/ lies beside the checkout, or two levels up from a worktree.
shared="$root/../shared"
[ -d "$shared/bench" ] || shared="$root/../../shared"
floor_src="${ZV_FLOOR_OBSERVER:-$shared/bench/floor-observer}"
app="${ZV_APP_WORKLOAD:-$shared/bench/workloads/phpparser.php}"
micro="${ZV_MICRO_BENCH:-}"
fiber_calls="${ZV_FIBER_CALLS:-4000000}"
[ -f "$so" ] || { echo "build the module first: $so" >&2; exit 2; }
[ -f "$floor_src/benchobs.c" ] || { echo "floor observer not found: $floor_src (set ZV_FLOOR_OBSERVER)" >&2; exit 2; }

# The floor observer, built once per build directory with the same PHP.
floor_dir="$build/bench/floor-observer"
floor_so="$floor_dir/modules/benchobs.so"
if [ ! -f "$floor_so" ] || [ "$floor_src/benchobs.c" -nt "$floor_so" ]; then
  rm -rf "$floor_dir" && mkdir -p "$floor_dir" && cp "$floor_src"/* "$floor_dir"/
  (cd "$floor_dir" && "${ZV_PHP_CONFIG%php-config*}phpize${ZV_PHP_CONFIG##*php-config}" &&
    ./configure --with-php-config="$ZV_PHP_CONFIG" && make) >"$floor_dir/build.log" 2>&1 ||
    { echo "floor observer build failed: $floor_dir/build.log" >&2; exit 2; }
fi

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
times="$tmp/times"
: >"$times"

# Workload name -> the PHP options and the script with its arguments.
declare -A wl_opts wl_args
wl_opts[app]="-d include_path=/usr/share/php -d extension=tokenizer"
wl_args[app]="$app"
wl_opts[micro]=""
wl_args[micro]="$micro"
wl_opts[fiber]=""
wl_args[fiber]="$here/fibers.php fiber $fiber_calls"
wl_opts[fmain]=""
wl_args[fmain]="$here/fibers.php main $fiber_calls"
workloads=()
if [ -f "$app" ]; then workloads+=(app); else echo "no application workload ($app): app rows skipped" >&2; fi
if [ -n "$micro" ] && [ -f "$micro" ]; then workloads+=(micro); else echo "ZV_MICRO_BENCH unset: micro rows skipped" >&2; fi
workloads+=(fiber fmain)
# ZV_FLOOR_WORKLOADS and ZV_FLOOR_VARIANTS pick subsets (the CPU-clock
# variants take the longest).
if [ -n "${ZV_FLOOR_WORKLOADS:-}" ]; then
  picked=()
  for w in "${workloads[@]}"; do [[ " $ZV_FLOOR_WORKLOADS " == *" $w "* ]] && picked+=("$w"); done
  workloads=("${picked[@]}")
fi
read -r -a variants <<<"${ZV_FLOOR_VARIANTS:-plain empty coarse coarse_cpu none f2 f6}"
# ZV_FLOOR_BEFORE names another build of the module (an earlier version): its
# no-span, flags 2 and flags 6 variants run in the same rounds, and the target
# rows are printed for both.
before_so="${ZV_FLOOR_BEFORE:-}"
if [ -n "$before_so" ]; then
  for v in none f2 f6; do [[ " ${variants[*]} " == *" $v "* ]] && variants+=("$v.before"); done
fi

# One run of a variant of a workload: its seconds (the span wrapper's own clock).
run_one() {
  local w="$1" v="$2" ext=() mode=none env=() module="$so"
  if [[ "$v" == *.before ]]; then module="$before_so"; v="${v%.before}"; fi
  case "$v" in
    plain) ;;
    empty | coarse | coarse_cpu) ext=(-d "extension=$floor_so"); env=(BENCHOBS_MODE="$v" BENCH_COUNT_OUT="$tmp/count.$w.$v") ;;
    none) ext=(-d "extension=$module") ;;
    f2) ext=(-d "extension=$module"); mode=2 ;;
    f6) ext=(-d "extension=$module"); mode=6 ;;
  esac
  # shellcheck disable=SC2086
  env "${env[@]}" ZORVANTA_CALLTREE_THRESHOLD_US=0 "$php" -n ${wl_opts[$w]} "${ext[@]}" \
    "$here/span.php" "$mode" ${wl_args[$w]} 2>&1 >/dev/null | sed -n 's/^seconds=//p'
}

for r in $(seq "$rounds"); do
  for w in "${workloads[@]}"; do
    # The order turns by one each round, so no variant always runs first.
    n=${#variants[@]}
    for i in $(seq 0 $((n - 1))); do
      v="${variants[$(((i + r) % n))]}"
      t="$(run_one "$w" "$v")"
      [ -n "$t" ] || { echo "run failed: $w $v" >&2; exit 1; }
      echo "$w $v $r $t" >>"$times"
    done
  done
done

# Calls per run: the floor observer's count (the same in every mode and round).
for w in "${workloads[@]}"; do
  c="$(cat "$tmp"/count."$w".* 2>/dev/null | sed -n 's/.* calls=\([0-9]*\) .*/\1/p' | head -1)"
  [ -n "$c" ] || { echo "no floor-observer run of $w: its calls are unknown" >&2; exit 1; }
  echo "$w calls $c" >>"$tmp/calls"
done

# Every call was counted: the span's document holds the calls the floor
# observer saw inside the span (leaf() calls for the fiber workloads).
for w in fiber fmain; do
  [[ " ${workloads[*]} " == *" $w "* ]] || continue
  # shellcheck disable=SC2086
  ZV_BENCH_DOC="$tmp/doc.$w" "$php" -n -d "extension=$so" "$here/span.php" 2 ${wl_args[$w]} >/dev/null 2>&1
  counted="$(ZORVANTA_CALLTREE_THRESHOLD_US=0 "$build/tools/dump/zorvanta-dump" "$tmp/doc.$w" | "$php" -n -r '
    $walk = function ($nodes) use (&$walk) { $s = 0;
      foreach ($nodes as $n) { if ($n["name"] === "leaf" || str_ends_with($n["name"], "~leaf")) $s += $n["count"];
        $s += $walk($n["children"]); } return $s; };
    $d = json_decode(stream_get_contents(STDIN), true); echo $walk($d["tb"]["bench"] ?? []);')"
  expect=$(((fiber_calls / 128) * 128))
  [ "$counted" = "$expect" ] || { echo "$w: the document counts $counted calls of leaf, expected $expect" >&2; exit 1; }
done

"$php" -n -r '
  $t = []; $calls = [];
  foreach (file($argv[1], FILE_IGNORE_NEW_LINES) as $l) { [$w, $v, $r, $s] = explode(" ", $l); $t[$w][$v][$r] = (float)$s; }
  foreach (file($argv[2], FILE_IGNORE_NEW_LINES) as $l) { [$w, , $c] = explode(" ", $l); $calls[$w] = (int)$c; }
  $med = function (array $a) { sort($a); $n = count($a); return $n % 2 ? $a[intdiv($n, 2)] : ($a[$n / 2 - 1] + $a[$n / 2]) / 2; };
  // ns per call of variant $a above variant $b: median of the paired ratios
  // (null when either variant did not run).
  $above = function ($w, $a, $b) use ($t, $calls, $med) {
    if (!isset($t[$w][$a], $t[$w][$b])) return null;
    $r = []; foreach ($t[$w][$a] as $k => $s) $r[] = $s / $t[$w][$b][$k];
    return ($med($r) - 1) * $med($t[$w][$b]) * 1e9 / $calls[$w];
  };
  $fmt = fn($v) => $v === null ? "n/a" : sprintf("%.1f", $v);
  printf("calls per run: %s; %d rounds, median of paired ratios\n",
    implode(", ", array_map(fn($w) => "$w $calls[$w]", array_keys($calls))), count(reset($t)["plain"] ?? []));
  $names = ["empty" => "floor empty", "coarse" => "floor coarse", "coarse_cpu" => "floor coarse_cpu",
            "none" => "module no span", "f2" => "flags 2", "f6" => "flags 6",
            "none.before" => "before: no span", "f2.before" => "flags 2", "f6.before" => "flags 6"];
  foreach ($t as $w => $_) {
    $parts = [];
    foreach ($names as $v => $name) if (isset($t[$w][$v])) $parts[] = "$name " . $fmt($above($w, $v, "plain"));
    printf("%-6s ns per call beyond plain: %s\n", $w, implode(", ", $parts));
  }
  $row = function ($label, $v, $goal) use ($fmt) { printf("%-62s %6s ns per call (goal: at most %d)\n", $label, $fmt($v), $goal); };
  $builds = isset(reset($t)["f2.before"]) || isset(reset($t)["none.before"]) ? ["" => "", ".before" => " [before]"] : ["" => ""];
  foreach ($builds as $sfx => $tag) {
    foreach (["app" => "application", "micro" => "micro_bench"] as $w => $name) {
      if (!isset($t[$w])) continue;
      $row("$name, flags 2 above floor coarse$tag:", $above($w, "f2$sfx", "coarse"), $w === "app" ? 25 : 10);
      $row("$name, flags 6 above floor coarse_cpu$tag:", $above($w, "f6$sfx", "coarse_cpu"), 60);
      $row("$name, no span above floor empty$tag:", $above($w, "none$sfx", "empty"), 2);
    }
    $fa = isset($t["fiber"]) ? $above("fiber", "f2$sfx", "coarse") : null;
    $fm = isset($t["fmain"]) ? $above("fmain", "f2$sfx", "coarse") : null;
    $row("fiber minus main stack, flags 2 above floor coarse$tag:", $fa === null || $fm === null ? null : $fa - $fm, 5);
  }
' "$times" "$tmp/calls"
if [ -n "${ZV_FLOOR_TIMES:-}" ]; then cp "$times" "$ZV_FLOOR_TIMES"; fi
