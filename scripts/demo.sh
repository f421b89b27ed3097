#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the extension and profiles
# examples/demo.php with it, printing a readable summary of the profile.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZORVANTA_BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" > "$build/build.log" 2>&1 || { cat "$build/build.log"; exit 1; }
php="$(command -v php8.2 || command -v php)"
doc="$(mktemp)"
trap 'rm -f "$doc"' EXIT
ZORVANTA_CALLTREE_THRESHOLD_US="${ZORVANTA_CALLTREE_THRESHOLD_US:-0}" \
  "$php" -n -d "extension=$build/zorvanta.so" "$root/examples/demo.php" > "$doc"
echo "profile document: $(stat -c %s "$doc") bytes (Brotli-compressed MessagePack)"
"$build/tools/dump/zorvanta-dump" --summary "$doc"
