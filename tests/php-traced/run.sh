#!/usr/bin/env bash
# Runs the traced-call tests (tests/php-traced) with the test build of the
# module next to the PHP extensions they talk to (PDO with SQLite, mysqli,
# curl, Redis, Memcached, MongoDB). run-tests.php loads a test's
# --EXTENSIONS-- from the extension directory, which the runner points at the
# module's own directory: this script makes a directory holding the module and
# links to those extensions, so every test loads exactly what it names.
# A missing extension makes its tests skip, and those skips are not listed as
# expected: the run fails.
#   run.sh [--valgrind] [test files...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
: "${ZORVANTA_BUILD_DIR:=$here/../../build}"
export ZORVANTA_BUILD_DIR
. "$here/../../scripts/php-env.sh"
zv_php_env || exit 2
module="${ZORVANTA_MODULE_FILE:-$ZORVANTA_BUILD_DIR/tests/zorvanta_test.so}"
[ -f "$module" ] || { echo "module not built: $module" >&2; exit 2; }
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
cp "$module" "$dir/zorvanta.so"
for ext in pdo pdo_sqlite mysqlnd mysqli curl igbinary msgpack redis memcached mongodb; do
  [ -f "$ZV_PHP_EXTENSION_DIR/$ext.so" ] && ln -s "$ZV_PHP_EXTENSION_DIR/$ext.so" "$dir/$ext.so"
done
ZORVANTA_MODULE_FILE="$dir/zorvanta.so" ZORVANTA_TEST_ROOT="$here" "$here/../php/run.sh" "$@"
