#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the host need. Safe to run again: it
# installs only what is missing. Runs as root or through sudo.
set -euo pipefail

packages=(
    build-essential cmake pkg-config                          # compilers with ASan/UBSan, CMake 3.25
    qt6-base-dev qt6-qpa-plugins libgl-dev fonts-dejavu-core  # Qt 6 Widgets, offscreen, a font
    libsqlite3-dev sqlite3                                    # the embedded application server
    libpq-dev postgresql                                      # tarvex-appserver's backend; initdb for its tests
    libssl-dev openssl                                        # tarvex-appserver's logins; certificates for the TLS tests
    libsodium-dev                                             # hashed password history (argon2id)
    libpwquality-dev                                          # the reference of the password policy benchmark
    libsystemd-dev                                            # tarvex-appserver's readiness under systemd (sd_notify)
    libgtest-dev libbenchmark-dev                             # tests and benchmarks
    binutils                                                  # nm and readelf for the module file tests
    dpkg-dev file lintian man-db desktop-file-utils           # the Debian packages: shlibdeps, lintian, the manual pages
    systemd procps adduser iproute2                           # the package test: systemd-analyze, the unit's kill, its user, a namespace's loopback
    clang libclang-rt-dev                                     # the fuzz targets (libFuzzer)
    qt6-translations-l10n                                     # Qt's own texts (buttons, context menus) in Spanish
    john-data cracklib-runtime                                # real weak-password lists for the dictionary import tests
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "setup: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
    sudo="sudo"
fi
echo "setup: installing ${missing[*]}"
$sudo apt-get update -qq
# Through env: sudo drops the caller's environment, and with it a plain DEBIAN_FRONTEND=...
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
