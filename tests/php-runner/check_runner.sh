#!/usr/bin/env bash
# Checks of the PHP-level runner (tests/php/run.sh) itself:
#  1. where it finds run-tests.php, against fake PHP installations (a php-config
#     script over a directory layout, its PHP binary the configured one):
#     Debian's layout, the layout of `make install`, and neither (the run
#     fails naming the places it looked); a found layout runs a test;
#  2. its guard against skips: a directory with one test that always skips
#     fails the run unless the directory's expected-skips.txt lists it;
#  3. a test that passes only on run-tests.php's retry fails the run;
#  4. every PHP-level test CTest knows is told the build directory and the
#     php-config (otherwise a runner falls back to build/ and may test
#     another build of the module, against another PHP).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
run="$here/../php/run.sh"
fixture="$here/fixture"
. "$here/../../scripts/php-env.sh"
zv_php_env || exit 2
real_config="$ZV_PHP_CONFIG"
real_runner="$("$run" --print-runner)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export ZORVANTA_TEST_JOBS=2
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# layout | prefix | extension dir | where run-tests.php is ("-": nowhere)
layouts='
debian  | usr | usr/lib/php/20230831                       | usr/lib/php/20230831/build/run-tests.php
install | .   | lib/php/extensions/no-debug-non-zts-20230831 | lib/php/build/run-tests.php
neither | .   | lib/php/extensions/no-debug-non-zts-20230831 | -
'
while IFS='|' read -r name prefix extdir at; do
  name="$(xargs <<<"$name")"; [ -n "$name" ] || continue
  before=$failures
  prefix="$(xargs <<<"$prefix")"; extdir="$(xargs <<<"$extdir")"; at="$(xargs <<<"$at")"
  root="$tmp/$name"
  p="$root/$prefix"; p="${p%/.}"
  mkdir -p "$p/bin" "$root/$extdir"
  ln -s "$ZV_PHP" "$p/bin/php"
  cat > "$p/bin/php-config" <<CONFIG
#!/bin/sh
case "\$1" in
  --prefix) echo "$p" ;;
  --extension-dir) echo "$root/$extdir" ;;
  --php-binary) echo "$p/bin/php" ;;
  *) exec "$real_config" "\$@" ;;
esac
CONFIG
  chmod +x "$p/bin/php-config"
  export ZORVANTA_PHP_CONFIG="$p/bin/php-config"
  if [ "$at" = "-" ]; then
    set +e; msg="$("$run" --print-runner 2>&1)"; rc=$?; set -e
    [ "$rc" -eq 2 ] || fail "$name: exit $rc, want 2"
    for place in "$root/$extdir/build/run-tests.php" "$p/lib/php/build/run-tests.php"; do
      grep -qF "$place" <<<"$msg" || fail "$name: message does not name $place: $msg"
    done
  else
    mkdir -p "$(dirname "$root/$at")"
    cp "$real_runner" "$root/$at"
    got="$("$run" --print-runner)" || fail "$name: no run-tests.php found"
    [ "$got" = "$root/$at" ] || fail "$name: found '$got', want '$root/$at'"
    set +e
    out="$(ZORVANTA_TEST_ROOT="$fixture" "$run" "$fixture/module_loaded.phpt" 2>&1)"; rc=$?
    set -e
    [ "$rc" -eq 0 ] || fail "$name: a run of one passing test failed: $out"
    grep -qE "^PHP +: $p/bin/php" <<<"$out" || fail "$name: the run did not use $p/bin/php"
  fi
  unset ZORVANTA_PHP_CONFIG
  [ "$failures" -eq "$before" ] && echo "ok: run-tests.php lookup, $name layout"
done <<<"$layouts"

# The skip guard: unlisted, the always-skipping test fails the run; listed, it passes.
before=$failures
set +e
out="$(ZORVANTA_TEST_ROOT="$fixture" "$run" 2>&1)"; rc=$?
set -e
[ "$rc" -eq 1 ] || fail "skip guard: exit $rc, want 1"
grep -qE '^unexpected skip: SKIP .*always_skips\.phpt' <<<"$out" || fail "skip guard did not name always_skips.phpt: $out"
grep -qE '^PASS .*module_loaded\.phpt' <<<"$out" || fail "skip guard: the passing test did not pass: $out"
cp -r "$fixture" "$tmp/listed"
echo always_skips.phpt > "$tmp/listed/expected-skips.txt"
ZORVANTA_TEST_ROOT="$tmp/listed" "$run" >/dev/null 2>&1 || fail "skip guard: a listed skip failed the run"
[ "$failures" -eq "$before" ] && echo "ok: skip guard"

# A test that passes only on run-tests.php's retry fails the run.
before=$failures
set +e
out="$(ZORVANTA_TEST_ROOT="$here/flaky" "$run" 2>&1)"; rc=$?
set -e
[ "$rc" -eq 1 ] || fail "flaky guard: exit $rc, want 1"
grep -qE '^WARN .*passes_on_retry\.phpt.*retry' <<<"$out" || fail "flaky guard: the test did not pass on a retry: $out"
grep -qF 'flaky tests' <<<"$out" || fail "flaky guard: no message: $out"
[ "$failures" -eq "$before" ] && echo "ok: flaky guard"

# What CTest gives the tests that start PHP.
before=$failures
build="$(cd "${ZORVANTA_BUILD_DIR:-$here/../../build}" && pwd -P)"
mkdir -p "$tmp/ctest"
# (on a copy of the test files: ctest writes its log into the directory it reads,
# and the build's own log belongs to the run this check is part of)
(cd "$build" && find . -name CTestTestfile.cmake -exec cp --parents {} "$tmp/ctest/" \;)
ctest --test-dir "$tmp/ctest" --show-only=json-v1 > "$tmp/tests.json" || fail "ctest --show-only failed"
report="$("$ZV_PHP" -n -r '
  [, $file, $build, $config] = $argv;
  $n = 0;
  foreach (json_decode(file_get_contents($file), true)["tests"] as $t) {
    if (!preg_match("~/(run|check_[a-z]+)\.sh$~", $t["command"][0] ?? "")) continue;
    $n++;
    $env = [];
    foreach ($t["properties"] ?? [] as $p) if ($p["name"] === "ENVIRONMENT") $env = $p["value"];
    foreach (["ZORVANTA_BUILD_DIR=$build", "ZORVANTA_PHP_CONFIG=$config"] as $want)
      if (!in_array($want, $env, true)) echo "{$t["name"]} lacks $want (has ", implode(" ", $env), ")\n";
  }
  if ($n < 5) echo "only $n PHP-level tests found\n";
' "$tmp/tests.json" "$build" "$real_config")"
[ -z "$report" ] || fail "CTest environment: $report"
[ "$failures" -eq "$before" ] && echo "ok: every PHP-level test gets the build directory and php-config"

[ "$failures" -eq 0 ] || exit 1
