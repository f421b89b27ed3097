#!/usr/bin/env bash
# Cost of the background monitor for short runs and idle processes:
#  1. time from the end of a script to its exit, with an open span against
#     the same script without the module (median and p90 of $ZV_EXIT_RUNS);
#  2. many short runs (hyperfine, $ZV_SHORT_RUNS each) with a span against
#     no module, and the loaded module without a span;
#  3. the CPU an idle process uses over $ZV_IDLE_S seconds (ticks of
#     /proc/<pid>/stat and the nanoseconds of its threads' schedstat),
#     with a span open, against no module.
#   bench/monitor/run.sh [build dir]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
so="$(cd "$build" && pwd)/zorvanta.so"
php="$(command -v php8.2 || command -v php)"
exit_runs="${ZV_EXIT_RUNS:-300}"
short_runs="${ZV_SHORT_RUNS:-2000}"
idle_s="${ZV_IDLE_S:-20}"
[ -f "$so" ] || { echo "build the module first: $so" >&2; exit 2; }
command -v hyperfine >/dev/null || { echo "hyperfine missing (scripts/install-deps.sh)" >&2; exit 2; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
span='zorvanta_enable("x");'

echo "== exit delay: end of script to exit, ms (median p90 of $exit_runs runs)"
res="$("$php" -n "$here/exit_delay.php" "$exit_runs" "$php" -n -r 'echo hrtime(true);' \
  -- "$php" -n -d "extension=$so" -r "$span echo hrtime(true);")"
plain="$(sed -n 1p <<<"$res")"
with="$(sed -n 2p <<<"$res")"
echo "no module:            $plain"
echo "module, open span:    $with"
awk -v a="${with%% *}" -v b="${plain%% *}" 'BEGIN{printf "span minus no module: %.3f ms (goal: at most 1 ms)\n", a-b}'

echo "== $short_runs short runs each (hyperfine)"
hyperfine -N -w 20 -r "$short_runs" --export-json "$tmp/short.json" \
  -n none "$php -n -r ''" \
  -n loaded "$php -n -d extension=$so -r ''" \
  -n span "$php -n -d extension=$so -r '$span'" >/dev/null
"$php" -n -r '
  $j = json_decode(file_get_contents($argv[1]), true);
  $m = [];
  foreach ($j["results"] as $r) $m[$r["command"]] = $r;
  $n = (int)$argv[2];
  foreach ($m as $k => $r)
    printf("%-7s mean %.2f ms, median %.2f ms, %d runs take %.1f s\n", $k, $r["mean"] * 1e3, $r["median"] * 1e3, $n, $r["mean"] * $n);
  printf("span / none: %.3f (goal: at most 1.10)\n", $m["span"]["mean"] / $m["none"]["mean"]);
' "$tmp/short.json" "$short_runs"

echo "== idle process over $idle_s s"
# utime+stime ticks of the whole process, and the summed schedstat run time
# (ns) of its threads (threads that ended are gone from it).
ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
runtime_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {print s + 0}'; }
idle() {
  "$@" &
  local pid=$!
  sleep 2
  local t0 n0
  t0="$(ticks "$pid")"; n0="$(runtime_ns "$pid")"
  sleep "$idle_s"
  local t1 n1
  t1="$(ticks "$pid")"; n1="$(runtime_ns "$pid")"
  kill "$pid"; wait "$pid" 2>/dev/null || true
  local hz; hz="$(getconf CLK_TCK)"
  awk -v t="$((t1 - t0))" -v n="$((n1 - n0))" -v s="$idle_s" -v hz="$hz" \
    'BEGIN{printf "%d ticks (%.3f%% of one CPU), run time %.1f ms (%.3f%%)\n", t, t/hz/s*100, n/1e6, n/1e9/s*100}'
}
sleep_s=$((idle_s + 5))
echo "no module:          $(idle "$php" -n -r "sleep($sleep_s);")"
echo "module, open span:  $(idle "$php" -n -d "extension=$so" -r "zorvanta_enable('x', 2); sleep($sleep_s);")"
echo "module, span with the process list: $(idle "$php" -n -d "extension=$so" -r "zorvanta_enable('x'); sleep($sleep_s);")"
echo "(goal: an idle process with the module at most 0.2% of one CPU)"
