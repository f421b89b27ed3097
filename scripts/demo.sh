#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the extension and profiles
# examples/demo.php with it, printing a readable summary of the profile.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZORVANTA_BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
# ZORVANTA_PHP_CONFIG=/path/to/php-config builds for, and runs, another PHP.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  ${ZORVANTA_PHP_CONFIG:+"-DPHP_CONFIG=$ZORVANTA_PHP_CONFIG"} >/dev/null
cmake --build "$build" -j"$(nproc)" > "$build/build.log" 2>&1 || { cat "$build/build.log"; exit 1; }
ZORVANTA_BUILD_DIR="$build" . "$root/scripts/php-env.sh"
ZORVANTA_BUILD_DIR="$build" zv_php_env
php="$ZV_PHP"
doc="$(mktemp)"
trap 'rm -f "$doc"' EXIT
ZORVANTA_CALLTREE_THRESHOLD_US="${ZORVANTA_CALLTREE_THRESHOLD_US:-0}" \
  "$php" -n -d "extension=$build/zorvanta.so" "$root/examples/demo.php" > "$doc"
echo "profile document: $(stat -c %s "$doc") bytes (Brotli-compressed MessagePack)"
"$build/tools/dump/zorvanta-dump" --summary "$doc"
