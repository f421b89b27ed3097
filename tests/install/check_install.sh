#!/usr/bin/env bash
# Installs the build into a temporary destination (DESTDIR) and checks that the
# module and its ini file land where the configured PHP looks for them (as PHP
# itself reports: PHP_EXTENSION_DIR, PHP_CONFIG_FILE_SCAN_DIR; on Debian the
# ini goes to /etc/php/<version>/mods-available, which `phpenmod` links into
# the scan directories), and that PHP started on those directories loads it.
#   check_install.sh path/to/cmake path/to/build
set -euo pipefail
cmake="${1:?usage: check_install.sh cmake build-dir}"
build="${2:?usage: check_install.sh cmake build-dir}"
. "$(dirname "$0")/../../scripts/php-env.sh"
ZORVANTA_BUILD_DIR="$build" zv_php_env || exit 2
php="$ZV_PHP"
dest="$(mktemp -d)"
trap 'rm -rf "$dest"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$dest" "$cmake" --install "$build" > "$dest.log" 2>&1 || { cat "$dest.log"; rm -f "$dest.log"; fail "install failed"; }
cat "$dest.log"; rm -f "$dest.log"

ext_dir="$("$php" -n -r 'echo PHP_EXTENSION_DIR;')"
scan_dir="$("$php" -n -r 'echo PHP_CONFIG_FILE_SCAN_DIR;')"
ini_path="$("$php" -n -r 'echo PHP_CONFIG_FILE_PATH;')"
version="$("$php" -n -r 'echo PHP_MAJOR_VERSION, ".", PHP_MINOR_VERSION;')"
if [[ "$scan_dir" =~ ^/etc/php/$version/[^/]+/conf\.d$ ]] && [ -d "/etc/php/$version/mods-available" ]; then
  ini="/etc/php/$version/mods-available/zorvanta.ini"   # Debian
elif [ -n "$scan_dir" ]; then
  ini="$scan_dir/zorvanta.ini"
else
  ini="$ini_path/zorvanta.ini"
fi

[ -f "$dest$ext_dir/zorvanta.so" ] || fail "zorvanta.so is not in $ext_dir, where PHP looks (php-config says $ZV_PHP_EXTENSION_DIR)"
echo "ok: module in $ext_dir"
[ -f "$dest$ini" ] || fail "no $ini (installed: $(cd "$dest" && find . -type f | tr '\n' ' '))"
grep -qxE 'extension=zorvanta(\.so)?' "$dest$ini" || fail "$ini does not load the module: $(cat "$dest$ini")"
echo "ok: ini file $ini"
extra="$(cd "$dest" && find . -type f ! -path ".$ext_dir/zorvanta.so" ! -path ".$ini")"
[ -z "$extra" ] || fail "more files installed: $extra"

# PHP reads the ini file from its scan directory (for Debian: a conf.d that
# phpenmod would link it into) and loads the module from its extension dir.
conf="$dest/conf.d"
mkdir -p "$conf" "$dest/no-php-ini"
ln -s "$dest$ini" "$conf/20-zorvanta.ini"
out="$(PHP_INI_SCAN_DIR="$conf" "$php" -c "$dest/no-php-ini" -d "extension_dir=$dest$ext_dir" \
  -r 'echo extension_loaded("zorvanta") ? "loaded " . zorvanta_version() : "not loaded", "\n";' 2>&1)"
[[ "$out" == "loaded "* ]] || fail "PHP did not load the installed module: $out"
echo "ok: PHP loads the installed module through its ini file ($out)"
