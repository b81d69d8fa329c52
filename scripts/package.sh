#!/usr/bin/env bash
# Builds the Debian packages tarvex-workstation and tarvex-appserver from the default build, into
# build/packages (or the folder given).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
out=$(realpath -m "${1:-build/packages}")
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
cpack --config build/default/CPackConfig.cmake -B "$out" >/dev/null
rm -rf "$out/_CPack_Packages"
ls "$out"/*.deb
