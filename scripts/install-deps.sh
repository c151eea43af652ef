#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need (Debian 12, as root).
# Does nothing when they are all present already.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libpugixml-dev libutf8proc-dev libldap-dev libsqlite3-dev sqlite3
  nlohmann-json3-dev libxxhash-dev
  slapd ldap-utils
  qt6-base-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  python3
  dpkg-dev file lintian
  # systemd-analyze, which checks the package's user unit
  systemd
  time
  fonts-dejavu-core
  # the real mail client of the Thunderbird tests, run in a network namespace of its own
  thunderbird iproute2 util-linux
  # the formatting check of CI (scripts/check-format.sh), the version the tree is formatted with
  clang-format
  # the fuzz targets (scripts/fuzz.sh): clang with its libFuzzer and sanitizer runtimes
  clang-19 libclang-rt-19-dev
  # Evolution: the store's data server library, the real client and what its tests drive it with
  libedataserver1.2-dev evolution-data-server evolution dbus
  python3-gi gir1.2-edataserver-1.2 gir1.2-camel-1.2
  xvfb xauth python3-pyatspi at-spi2-core
  # an administrator's dconf database with a lock, in the store's registry test
  dconf-cli
  # KMail: the real client (Akonadi on SQLite: the MySQL backend would pull in MariaDB and
  # refuses to run as root) and what its tests drive it with; its store needs no KDE library
  kmail akonadi-backend-sqlite qdbus-qt5 dbus-x11
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: these packages are missing and installing them needs root: ${missing[*]}" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# slapd must not configure or start a system directory: the tests run their own.
echo 'slapd slapd/no_configuration boolean true' | debconf-set-selections
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
