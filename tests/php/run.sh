#!/usr/bin/env bash
# Runs the PHP-level tests with PHP's own run-tests.php against the built module.
# Fails on any FAIL/BORK/LEAK and on any skipped test: a module that did not
# load would otherwise give an all-skipped, green run. Tests that may be skipped
# on purpose list their file names in tests/php/expected-skips.txt (plain run)
# and tests/php/expected-skips-valgrind.txt (valgrind run).
#   run.sh [--valgrind] [test files or directories...]
# ZORVANTA_MODULE_FILE names another build of the module to load (default
# $ZORVANTA_BUILD_DIR/zorvanta.so). ZORVANTA_TEST_ROOT names another test
# directory next to tests/php (default tests/php); its tests reach the shared
# helpers as __DIR__/../php/include and its skip lists are its own.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
: "${PHP_BINARY:=$(command -v php8.2 || command -v php)}"
: "${ZORVANTA_BUILD_DIR:=$here/../../build}"
: "${PHP_EXTENSION_DIR:=$(php-config8.2 --extension-dir 2>/dev/null || php-config --extension-dir)}"
runner="$PHP_EXTENSION_DIR/build/run-tests.php"
[ -f "$runner" ] || { echo "run-tests.php not found at $runner" >&2; exit 2; }
: "${ZORVANTA_MODULE_FILE:=$ZORVANTA_BUILD_DIR/zorvanta.so}"
[ -f "$ZORVANTA_MODULE_FILE" ] || { echo "module not built: $ZORVANTA_MODULE_FILE" >&2; exit 2; }
ZORVANTA_MODULE_FILE="$(cd "$(dirname "$ZORVANTA_MODULE_FILE")" && pwd)/$(basename "$ZORVANTA_MODULE_FILE")"
root="$(cd "${ZORVANTA_TEST_ROOT:-$here}" && pwd)"

mode=()
jobs=(-j8)
if [ "${1:-}" = "--valgrind" ]; then
  shift
  mode=(-m)
  command -v valgrind >/dev/null || { echo "valgrind missing" >&2; exit 2; }
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# run-tests.php writes its .php/.out/.diff files next to each test: work on a
# copy so that the plain and the valgrind runs can go at the same time.
copy="$work/t"
if [ "$root" != "$here" ]; then
  copy="$work/t/$(basename "$root")"
  mkdir -p "$work/t/php"
  cp -r "$here/include" "$work/t/php/"
fi
mkdir -p "$copy"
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
export ZORVANTA_PHP="$PHP_BINARY"

set +e
NO_INTERACTION=1 "$PHP_BINARY" -n "$runner" -q "${mode[@]}" "${jobs[@]}" \
  -p "$PHP_BINARY" -n \
  -d "extension_dir=$(dirname "$ZORVANTA_MODULE_FILE")" -d "extension=$ZORVANTA_MODULE_FILE" \
  --show-diff "${targets[@]}" > "$work/out.txt" 2>&1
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
while IFS= read -r line; do
  name="$(sed -E 's/^SKIP (.*) \[([^]]+)\].*/\2/' <<<"$line")"
  base="$(basename "$name")"
  if [ -f "$expected" ] && grep -qxF "$base" "$expected"; then continue; fi
  echo "unexpected skip: $line" >&2
  unexpected=1
done < <(grep -E '^SKIP ' "$work/out.txt" || true)

passed="$(sed -nE 's/^Tests passed *: *([0-9]+).*/\1/p' "$work/out.txt" | head -1)"
if [ -z "$passed" ] || [ "$passed" -eq 0 ]; then echo "no test passed" >&2; exit 1; fi
if [ "$rc" -ne 0 ]; then echo "run-tests.php failed (exit $rc)" >&2; exit 1; fi
if [ "$unexpected" -ne 0 ]; then exit 1; fi
if grep -qE '^(FAIL|BORK|LEAK)' "$work/out.txt"; then exit 1; fi
exit 0
