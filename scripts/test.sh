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
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@"
