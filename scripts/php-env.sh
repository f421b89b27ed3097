# shellcheck shell=bash disable=SC2034
# Sourced by the scripts and test runners that start PHP: which PHP installation
# the module is built and tested against. Everything follows one php-config:
#   1. $ZORVANTA_PHP_CONFIG, if set;
#   2. else the PHP_CONFIG the build directory was configured with
#      ($ZORVANTA_BUILD_DIR/CMakeCache.txt, when that directory is known);
#   3. else the first of php-config8.2, php-config8.3, php-config on PATH
#      (the order CMake uses).
# After zv_php_env: ZV_PHP_CONFIG, ZV_PHP (the PHP binary that php-config
# names), ZV_PHP_EXTENSION_DIR, ZV_PHP_PREFIX, ZV_PHP_VERSION.

zv_php_config() {
  if [ -n "${ZORVANTA_PHP_CONFIG:-}" ]; then
    echo "$ZORVANTA_PHP_CONFIG"; return
  fi
  local cache="${ZORVANTA_BUILD_DIR:-}/CMakeCache.txt" found=""
  if [ -n "${ZORVANTA_BUILD_DIR:-}" ] && [ -f "$cache" ]; then
    found="$(sed -nE 's/^PHP_CONFIG:[A-Z]+=(.+)$/\1/p' "$cache" | head -1)"
  fi
  [ -n "$found" ] || found="$(command -v php-config8.2 || command -v php-config8.3 || command -v php-config || true)"
  echo "$found"
}

zv_php_env() {
  ZV_PHP_CONFIG="$(zv_php_config)"
  if [ -z "$ZV_PHP_CONFIG" ] || [ ! -x "$ZV_PHP_CONFIG" ]; then
    echo "php-config not found (set ZORVANTA_PHP_CONFIG to the php-config of the PHP to use): '${ZV_PHP_CONFIG}'" >&2
    return 2
  fi
  ZV_PHP="$("$ZV_PHP_CONFIG" --php-binary)"
  ZV_PHP_EXTENSION_DIR="$("$ZV_PHP_CONFIG" --extension-dir)"
  ZV_PHP_PREFIX="$("$ZV_PHP_CONFIG" --prefix)"
  ZV_PHP_VERSION="$("$ZV_PHP_CONFIG" --version)"
  if [ ! -x "$ZV_PHP" ]; then
    echo "$ZV_PHP_CONFIG names PHP binary '$ZV_PHP', which is not there" >&2
    return 2
  fi
}
