#!/usr/bin/env bash
# Cost of the background monitor for short runs and idle processes:
#  1. time from the end of a script to its exit, with an open span against
#     the same script without the module (median and p90 of $ZV_EXIT_RUNS);
#  2. many short runs ($ZV_SHORT_RUNS each, the commands in turns) with a
#     span against no module, and the loaded module without a span;
#  3. the CPU an idle process uses over $ZV_IDLE_S seconds (ticks of
#     /proc/<pid>/stat and the nanoseconds of its threads' schedstat),
#     with a span open, against no module;
#     beside it, the sampler floor (bench/monitor/sampler_floor.cpp): the
#     same reads and waits in plain C, the least the cadence costs;
#  4. the same for an idle pool: a parent and $ZV_POOL_WORKERS forked
#     workers, each of which has served one profiled stretch and then waits
#     (as the workers of a static FPM pool do between requests), and for
#     a real PHP-FPM pool of as many static workers when php-fpm is there.
# Where the floor observer (shared/bench/floor-observer, or $ZV_FLOOR_OBSERVER: an extension
# whose observer does nothing) can be built, runs 1 and 2 also load it alone:
# the cost of loading any observing extension.
#   bench/monitor/run.sh [build dir]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
build="$(cd "$build" && pwd)"
so="$build/zorvanta.so"
ZORVANTA_BUILD_DIR="$build" . "$here/../../scripts/php-env.sh"
ZORVANTA_BUILD_DIR="$build" zv_php_env
php="$ZV_PHP"
exit_runs="${ZV_EXIT_RUNS:-300}"
short_runs="${ZV_SHORT_RUNS:-2000}"
idle_s="${ZV_IDLE_S:-20}"
workers="${ZV_POOL_WORKERS:-8}"
[ -f "$so" ] || { echo "build the module first: $so" >&2; exit 2; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
span='zorvanta_enable("x");'
echo "PHP: $ZV_PHP ($ZV_PHP_VERSION), $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)"

floor=""
# shared/ lies beside the checkout, or two levels up from a worktree.
floor_src="${ZV_FLOOR_OBSERVER:-}"
for d in "$here/../../../shared" "$here/../../../../shared"; do
  [ -z "$floor_src" ] && [ -d "$d/bench/floor-observer" ] && floor_src="$d/bench/floor-observer"
done
phpize="${ZV_PHP_CONFIG/php-config/phpize}"
if [ -n "$floor_src" ] && [ -d "$floor_src" ] && [ -x "$phpize" ]; then
  cp -r "$floor_src" "$tmp/floor"
  if (cd "$tmp/floor" && "$phpize" && ./configure --with-php-config="$ZV_PHP_CONFIG" && make -j4) >"$tmp/floor.log" 2>&1; then
    floor="$tmp/floor/modules/benchobs.so"
  else
    echo "(floor observer not built, see its log:)"; tail -5 "$tmp/floor.log"
  fi
fi
floor_args=(-n -d "extension=$floor")

echo "== exit delay: end of script to exit, ms (median p90 of $exit_runs runs)"
cmds=("$php" -n -r 'echo hrtime(true);' -- "$php" -n -d "extension=$so" -r "$span echo hrtime(true);")
[ -n "$floor" ] && cmds+=(-- "$php" "${floor_args[@]}" -r 'echo hrtime(true);')
res="$(BENCHOBS_MODE=empty BENCH_COUNT_OUT=/dev/null "$php" -n "$here/exit_delay.php" "$exit_runs" "${cmds[@]}")"
plain="$(sed -n 1p <<<"$res")"
with="$(sed -n 2p <<<"$res")"
echo "no module:            $plain"
[ -n "$floor" ] && echo "floor observer:       $(sed -n 3p <<<"$res")"
echo "module, open span:    $with"
awk -v a="${with%% *}" -v b="${plain%% *}" 'BEGIN{printf "span minus no module: %.3f ms (goal: at most 1 ms)\n", a-b}'

echo "== $short_runs short runs each, in turns"
named=(none "$php" -n -r '')
[ -n "$floor" ] && named+=(-- floor "$php" "${floor_args[@]}" -r '')
named+=(-- loaded "$php" -n -d "extension=$so" -r '' -- span "$php" -n -d "extension=$so" -r "$span")
BENCHOBS_MODE=empty BENCH_COUNT_OUT=/dev/null "$php" -n "$here/short_runs.php" "$short_runs" "${named[@]}" > "$tmp/short.txt"
awk -v n="$short_runs" '{ printf "%-7s mean %.2f ms, median %.2f ms, %d runs take %.1f s\n", $1, $2, $3, n, $4; m[$1] = $2 }
  END { printf "span / none: %.3f (goal: at most 1.10)\n", m["span"] / m["none"];
        if ("floor" in m) printf "span / floor: %.3f, loaded / none: %.3f\n", m["span"] / m["floor"], m["loaded"] / m["none"] }' "$tmp/short.txt"

# utime+stime ticks of whole processes, and the summed schedstat run time
# (ns) of their threads (threads that ended are gone from it).
ticks() { for p in "$@"; do awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$p/stat"; done | awk '{s += $1} END {print s + 0}'; }
runtime_ns() { for p in "$@"; do cat /proc/"$p"/task/*/schedstat 2>/dev/null; done | awk '{s += $1} END {print s + 0}'; }
# idle PROCESSES-EXPECTED COMMAND...: the CPU the command's process and its
# children use over $idle_s seconds, after 2 s to settle.
idle() {
  local want="$1"; shift
  "$@" &
  local pid=$!
  sleep 2
  local pids=("$pid")
  mapfile -t -O 1 pids < <(pgrep -P "$pid" || true)
  if [ "${#pids[@]}" -ne "$want" ]; then echo "expected $want processes, found ${#pids[@]}"; kill "$pid"; return; fi
  local t0 n0 t1 n1
  t0="$(ticks "${pids[@]}")"; n0="$(runtime_ns "${pids[@]}")"
  sleep "$idle_s"
  t1="$(ticks "${pids[@]}")"; n1="$(runtime_ns "${pids[@]}")"
  kill "${pids[@]}" 2>/dev/null; wait "$pid" 2>/dev/null || true
  cpu_share "$((t1 - t0))" "$((n1 - n0))" "$want"
}
# cpu_share TICKS RUN-TIME-NS PROCESSES: those figures over $idle_s seconds
# as shares of one CPU.
cpu_share() {
  awk -v t="$1" -v n="$2" -v k="$3" -v s="$idle_s" -v hz="$(getconf CLK_TCK)" \
    'BEGIN{printf "%d ticks (%.3f%% of one CPU), run time %.1f ms (%.3f%%; %.3f%% per process)\n", t, t/hz/s*100, n/1e6, n/1e9/s*100, n/1e9/s*100/k}'
}
sleep_s=$((idle_s + 5))
echo "== idle process over $idle_s s"
echo "no module:          $(idle 1 "$php" -n -r "sleep($sleep_s);")"
floor_bin="$build/bench/monitor/zorvanta_bench_sampler_floor"
[ -x "$floor_bin" ] && { sleep 2; "$floor_bin" "$idle_s" > "$tmp/floor_idle.txt"; } &
echo "module, open span:  $(idle 1 "$php" -n -d "extension=$so" -r "zorvanta_enable('x', 2); sleep($sleep_s);")"
wait
[ -s "$tmp/floor_idle.txt" ] && echo "sampler floor at the same time (plain C: the same five preads, one futex wait per 30 ms): $(cat "$tmp/floor_idle.txt")"
[ -x "$floor_bin" ] && echo "wake-up alone (one futex wait per 30 ms): $("$floor_bin" 5 no-reads)"
echo "module, span with the process list: $(idle 1 "$php" -n -d "extension=$so" -r "zorvanta_enable('x'); sleep($sleep_s);")"
echo "(goal: an idle process with the module at most 0.2% of one CPU)"

if "$php" -n -r 'exit(function_exists("pcntl_fork") ? 0 : 1);'; then
  echo "== idle pool (parent and $workers workers) over $idle_s s"
  pool='$n = (int)$argv[1];
    for ($i = 0; $i < $n; $i++) {
      if (pcntl_fork() === 0) {
        if (function_exists("zorvanta_enable")) { zorvanta_enable("w", 2); str_repeat("x", 10); zorvanta_disable("w"); zorvanta_reset(); }
        sleep((int)$argv[2]); exit(0);
      }
    }
    sleep((int)$argv[2]);'
  echo "no module:          $(idle $((workers + 1)) "$php" -n -r "$pool" "$workers" "$sleep_s")"
  echo "module:             $(idle $((workers + 1)) "$php" -n -d "extension=$so" -r "$pool" "$workers" "$sleep_s")"
fi

# A real PHP-FPM pool (static workers on a loopback port, each of which has
# served profiled requests), when this PHP has its php-fpm: <prefix>/sbin/
# php-fpm with the suffix of the CLI binary (Debian: /usr/bin/php8.2 and
# /usr/sbin/php-fpm8.2), as the PHP-FPM test finds it; another PHP's FPM
# would load a module built for other headers.
fpm="$(dirname "$(dirname "$php")")/sbin/php-fpm$(basename "$php" | cut -c4-)"
if [ -x "$fpm" ]; then
  echo "== idle PHP-FPM pool (master and $workers static workers) over $idle_s s"
  fpm_idle() {
    local r; r="$("$php" -n "$here/fpm_pool.php" "$fpm" "$1" "$workers" "$idle_s")"
    echo "${r##* } processes, $(cpu_share "${r%% *}" "$(cut -d' ' -f2 <<<"$r")" "${r##* }")"
  }
  echo "no module:          $(fpm_idle "")"
  echo "module:             $(fpm_idle "$so")"
fi
