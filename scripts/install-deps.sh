#!/usr/bin/env bash
# Installs every Debian 12 package that building and testing zorvanta needs.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
PACKAGES=(
  build-essential cmake pkg-config
  php8.2-dev php8.2-cli libphp8.2-embed
  libbrotli-dev libxxhash-dev libboost1.81-dev libmimalloc-dev
  libgtest-dev libgmock-dev googletest
  valgrind binutils
  python3 python3-brotli python3-msgpack
  # Unicode data (SQL normalisation, argument capture) and the JSON reader
  libicu-dev nlohmann-json3-dev rapidjson-dev
  # fuzzing the normaliser and the shortening functions
  clang-14 libclang-rt-14-dev
  # the opcode cache and the extensions whose calls carry metadata
  php8.2-opcache php8.2-sqlite3 php8.2-mysql php8.2-curl php8.2-redis
  php8.2-memcached php8.2-mongodb
  # real services the tests start on loopback ports (php-fpm: workers forked
  # from a master that loaded the module)
  mariadb-server redis-server memcached php8.2-fpm
  # benchmarks: the real-application workload, whole-command timing
  php-parser hyperfine
  # a comma-decimal locale for the locale-independence tests
  locales
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${PACKAGES[@]}"
fi
# The comma-decimal locale itself (the locale-independence tests skip without it).
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  $SUDO sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  $SUDO locale-gen >/dev/null
fi
