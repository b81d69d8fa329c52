#!/usr/bin/env bash
# Builds the network benchmark in Release (its own build folder, build/release unless BUILD_DIR
# names another) and runs it against a throw-away PostgreSQL cluster (scripts/with-postgres.sh).
# Arguments go to the benchmark:
#
#   scripts/bench-network.sh                      # 100,000 rows; 1, 10 and 50 clients
#   scripts/bench-network.sh --rows 20000 --runs 3 --seconds 1 --clients 1,4,16
#
# A benchmark, not a test: it prints figures and fails only when something does not work.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build/release}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARVEX_BUILD_TESTS=OFF \
    -DTARVEX_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target network_bench >/dev/null
echo "bench-network: $(nproc) cores (nproc), $(uname -m), build in $build"
exec "$root/scripts/with-postgres.sh" "$build/bin/network_bench" "$@"
