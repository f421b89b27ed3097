#!/usr/bin/env bash
# Runs the PHP-level tests with PHP's own run-tests.php against the built module.
# Fails on any FAIL/BORK/LEAK/WARN (a test that passed only on run-tests.php's
# retry is a WARN) and on any skipped test: a module that did not load would
# otherwise give an all-skipped, green run. Tests that may be
# skipped on purpose list their file names in tests/php/expected-skips.txt
# (plain run) and tests/php/expected-skips-valgrind.txt (valgrind run).
#   run.sh [--valgrind] [test files or directories...]
#   run.sh --print-runner      prints the run-tests.php it would use
# The PHP is the one of the configured php-config (scripts/php-env.sh:
# ZORVANTA_PHP_CONFIG, else the build directory's PHP_CONFIG); its run-tests.php
# is looked up in Debian's layout (<extension-dir>/build/run-tests.php) and in
# the layout of `make install` (<prefix>/lib/php/build/run-tests.php).
# ZORVANTA_PHP_ARGS adds PHP settings to every test (for example
# "-d zend_extension=/path/opcache.so -d opcache.enable_cli=1").
# ZORVANTA_MODULE_FILE names another build of the module to load (default
# $ZORVANTA_BUILD_DIR/zorvanta.so). ZORVANTA_TEST_ROOT names another test
# directory next to tests/php (default tests/php); its tests reach the shared
# helpers as __DIR__/../php/include and its skip lists are its own.
# ZORVANTA_TEST_JOBS is the number of tests run at once (default: the number of
# processors; CTest gives each of its runners a share).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
: "${ZORVANTA_BUILD_DIR:=$here/../../build}"
export ZORVANTA_BUILD_DIR
# shellcheck source=../../scripts/php-env.sh
. "$here/../../scripts/php-env.sh"
zv_php_env || exit 2

runner=""
looked=()
for candidate in "$ZV_PHP_EXTENSION_DIR/build/run-tests.php" "$ZV_PHP_PREFIX/lib/php/build/run-tests.php"; do
  looked+=("$candidate")
  if [ -f "$candidate" ]; then runner="$candidate"; break; fi
done
if [ -z "$runner" ]; then
  echo "run-tests.php of $ZV_PHP_CONFIG (PHP $ZV_PHP_VERSION) not found; looked at:" >&2
  printf '  %s\n' "${looked[@]}" >&2
  exit 2
fi
if [ "${1:-}" = "--print-runner" ]; then echo "$runner"; exit 0; fi

: "${ZORVANTA_MODULE_FILE:=$ZORVANTA_BUILD_DIR/zorvanta.so}"
[ -f "$ZORVANTA_MODULE_FILE" ] || { echo "module not built: $ZORVANTA_MODULE_FILE" >&2; exit 2; }
ZORVANTA_MODULE_FILE="$(cd "$(dirname "$ZORVANTA_MODULE_FILE")" && pwd)/$(basename "$ZORVANTA_MODULE_FILE")"
root="$(cd "${ZORVANTA_TEST_ROOT:-$here}" && pwd)"

mode=()
jobs="${ZORVANTA_TEST_JOBS:-$(nproc)}"
if [ "${1:-}" = "--valgrind" ]; then
  shift
  mode=(-m)
  command -v valgrind >/dev/null || { echo "valgrind missing" >&2; exit 2; }
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# run-tests.php writes its .php/.out/.diff files next to each test and works in
# its current directory; tests make temporary files: each run has all of them
# in its own directory, so that the plain and the valgrind runs can go at the
# same time.
copy="$work/t"
if [ "$root" != "$here" ]; then
  copy="$work/t/$(basename "$root")"
  mkdir -p "$work/t/php"
  cp -r "$here/include" "$work/t/php/"
fi
mkdir -p "$copy" "$work/tmp"
cp -r "$root"/. "$copy/"
targets=()
for arg in "$@"; do
  abs="$(cd "$(dirname "$arg")" && pwd)/$(basename "$arg")"
  if [ "$abs" = "$root" ]; then targets+=("$copy"); else targets+=("$copy/${abs#"$root"/}"); fi
done
[ "${#targets[@]}" -gt 0 ] || targets=("$copy")

# The dump tool is how tests read documents.
export ZORVANTA_DUMP="$ZORVANTA_BUILD_DIR/tools/dump/zorvanta-dump"
export ZORVANTA_MODULE="$ZORVANTA_MODULE_FILE"
export ZORVANTA_PHP="$ZV_PHP"
# Where the PHP keeps its own extensions (tests that load the opcode cache).
export ZORVANTA_PHP_EXTENSION_DIR="$ZV_PHP_EXTENSION_DIR"
export TMPDIR="$work/tmp"

# One result line per test, without progress counters or colour codes, so that
# the checks below read them.
set +e
(cd "$work" && NO_INTERACTION=1 TEST_PHP_SRCDIR="$work" "$ZV_PHP" -n "$runner" -q --no-progress --no-color \
  "${mode[@]}" "-j$jobs" -p "$ZV_PHP" -n \
  -d "extension_dir=$(dirname "$ZORVANTA_MODULE_FILE")" -d "extension=$ZORVANTA_MODULE_FILE" \
  ${ZORVANTA_PHP_ARGS:-} \
  --show-diff "${targets[@]}") > "$work/out.txt" 2>&1
rc=$?
set -e
cat "$work/out.txt"
# Valgrind reports of leaking tests.
find "$work/t" -name '*.mem' -size +0 -print0 2>/dev/null | while IFS= read -r -d '' mem; do
  echo "==== ${mem#"$work/t/"}"; head -n 60 "$mem"
done

# Skips: every SKIP line must be expected (the valgrind run has a list of its own).
expected="$root/expected-skips.txt"
[ "${#mode[@]}" -gt 0 ] && expected="$root/expected-skips-valgrind.txt"
unexpected=0
skip_lines=0
while IFS= read -r line; do
  skip_lines=$((skip_lines + 1))
  name="$(grep -oE '\[[^]]*\.phpt\]' <<<"$line" | head -1 | tr -d '[]')"
  base="$(basename "$name")"
  if [ -f "$expected" ] && grep -qxF "$base" "$expected"; then continue; fi
  echo "unexpected skip: $line" >&2
  unexpected=1
done < <(grep -E '^SKIP ' "$work/out.txt" || true)

# run-tests.php runs a failed test that calls sleep, usleep, hrtime or
# microtime once more and reports a pass on that retry as WARN: such a test is
# flaky, and fails the run too.
if grep -E '^WARN .*passed on retry attempt' "$work/out.txt" >&2; then echo "flaky tests: they passed only on a retry" >&2; exit 1; fi

count() { sed -nE "s/^Tests $1 *: *([0-9]+).*/\1/p" "$work/out.txt" | head -1; }
passed="$(count passed)"
skipped="$(count skipped)"
if [ -z "$passed" ] || [ "$passed" -eq 0 ]; then echo "no test passed" >&2; exit 1; fi
# The result lines must be readable: as many SKIP lines as the summary counts.
if [ "${skipped:-0}" -ne "$skip_lines" ]; then
  echo "run-tests.php counted $skipped skipped tests, $skip_lines SKIP lines were read" >&2; exit 1
fi
if [ "$rc" -ne 0 ]; then echo "run-tests.php failed (exit $rc)" >&2; exit 1; fi
if [ "$unexpected" -ne 0 ]; then exit 1; fi
if grep -qE '^(FAIL|BORK|LEAK|WARN)' "$work/out.txt"; then echo "failed, borked, leaking or warning tests" >&2; exit 1; fi
exit 0
