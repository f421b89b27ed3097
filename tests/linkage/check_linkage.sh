#!/usr/bin/env bash
# Checks how the module links into PHP:
#  1. libmimalloc is not a link-time dependency (Debian's libmimalloc exports
#     malloc/free; PHP dlopens modules with RTLD_DEEPBIND, so a linked
#     libmimalloc would serve the module's own malloc/free); it is loaded
#     privately at run time, and the module then really uses it;
#  2. inside a real PHP process the module's malloc, free, calloc, realloc,
#     operator new and operator delete bind to the C library / libstdc++;
#  3. the module exports get_module and nothing else.
set -euo pipefail
so="${1:?usage: check_linkage.sh path/to/zorvanta.so}"
# The PHP of the configured php-config (scripts/php-env.sh).
. "$(dirname "$0")/../../scripts/php-env.sh"
zv_php_env || exit 2
php="$ZV_PHP"
fail() { echo "FAIL: $*" >&2; exit 1; }

needed="$(readelf -d "$so" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p')"
echo "DT_NEEDED:"; echo "$needed" | sed 's/^/  /'
pos() { echo "$needed" | grep -n -E "^$1" | head -1 | cut -d: -f1; }
[ -z "$(pos 'libmimalloc')" ] || fail "libmimalloc is linked into the module"
nm -D --undefined-only "$so" | grep -qE ' mi_' && fail "the module imports mi_* symbols"
# At run time the module loads libmimalloc privately once it allocates.
maps="$("$php" -n -d "extension=$so" -r 'zorvanta_enable("x"); zorvanta_disable("x"); echo file_get_contents("/proc/self/maps");')"
grep -q 'libmimalloc\.so' <<<"$maps" || fail "libmimalloc was not loaded at run time"
echo "ok: libmimalloc loaded at run time, not linked"

# Bindings as the dynamic linker resolves them inside PHP (bind everything now).
log="$(mktemp -d)"
trap 'rm -rf "$log"' EXIT
LD_BIND_NOW=1 LD_DEBUG=bindings LD_DEBUG_OUTPUT="$log/ld" \
  "$php" -n -d "extension=$so" -r 'zorvanta_enable("x"); strlen("y"); zorvanta_disable("x"); echo zorvanta_version(), "\n";' \
  | grep -qxE '[0-9]+\.[0-9]+\.[0-9]+' || fail "module did not load into PHP"
bindings="$(cat "$log"/ld.* | grep -F "$(basename "$so")" | grep -E "binding file [^ ]*$(basename "$so")" || true)"
[ -n "$bindings" ] || fail "no bindings of the module were logged"
for sym in malloc free calloc realloc; do
  line="$(grep -E "normal symbol \`$sym'" <<<"$bindings" | head -1 || true)"
  if [ -z "$line" ]; then
    # The module layer allocates value boxes with malloc and frees them.
    case "$sym" in malloc|free) fail "no binding of $sym logged";; esac
    continue
  fi
  grep -q 'libc\.so' <<<"$line" || fail "module's $sym binds elsewhere: $line"
  echo "ok: $sym -> libc"
done
for sym in _Znwm _ZdlPvm _ZdlPv; do
  line="$(grep -E "normal symbol \`$sym'" <<<"$bindings" | head -1 || true)"
  [ -z "$line" ] && continue
  grep -q 'libstdc++\.so' <<<"$line" || fail "module's $sym binds elsewhere: $line"
  echo "ok: $sym -> libstdc++"
done

exports="$(nm -D --defined-only "$so" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | sort -u)"
[ "$exports" = "get_module" ] || fail "unexpected exports: $(echo $exports)"
echo "ok: exports only get_module"
