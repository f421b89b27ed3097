#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs all tests
# (unit tests, PHP-level tests, the PHP-level tests under valgrind, linkage).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZORVANTA_BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
# ZORVANTA_PHP_CONFIG=/path/to/php-config builds and tests against another PHP
# (kept in the build directory's cache for later runs).
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  ${ZORVANTA_PHP_CONFIG:+"-DPHP_CONFIG=$ZORVANTA_PHP_CONFIG"}
cmake --build "$build" -j"$(nproc)"
# Several checkouts on one machine (worktrees) share it: at most two test runs
# go at once, so that the valgrind run and the timing-minded tests of one are
# not starved by the others. CI has one checkout and never waits here.
slot_dir="${ZORVANTA_TEST_SLOTS:-/tmp/zorvanta-test-slots}"
mkdir -p "$slot_dir"
exec 9>"$slot_dir/slot0"
if ! flock -n 9; then
  exec 9>"$slot_dir/slot1"
  if ! flock -n 9; then
    echo "test.sh: waiting for another test run on this machine" >&2
    flock 9
  fi
fi
# The lock stays with this shell: a server a test leaves behind must not hold it.
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@" 9>&-
