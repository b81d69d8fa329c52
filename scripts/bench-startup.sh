#!/usr/bin/env bash
# Builds the start-up benchmark in Release (its own build folder, build/release unless BUILD_DIR
# names another) and runs it against a throw-away PostgreSQL cluster (scripts/with-postgres.sh).
# The fixtures are made once per row counts and kept in the build folder's bench-fixtures.
# Arguments go to the benchmark:
#
#   scripts/bench-startup.sh                      # 1,000,000 / 1,000,000 / 100,000 rows, 3 runs
#   scripts/bench-startup.sh --scale 0.01 --quick # 10,000 / 10,000 / 1,000 rows, one run
#   scripts/bench-startup.sh --parts host,read
#
# A benchmark, not a test: it prints figures and targets, and fails only when something does not
# work.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build/release}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARVEX_BUILD_TESTS=OFF \
    -DTARVEX_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target startup_bench >/dev/null
echo "bench-startup: $(nproc) cores (nproc), $(uname -m), build in $build"
export QT_QPA_PLATFORM=offscreen
exec "$root/scripts/with-postgres.sh" "$build/bin/startup_bench" "$@"
