#!/usr/bin/env bash
# Builds the host, the module and the network server (tarvex-appserver), and opens the
# administration screen on the embedded SQLite database in the user's data folder. Extra
# arguments go to the host (see --help).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target tarvex-host DIzUZiri tarvex-appserver
exec build/default/bin/tarvex-host "$@"
