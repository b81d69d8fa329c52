#!/usr/bin/env bash
# Builds the streaming benchmark in Release (its own build folder, build/release unless BUILD_DIR
# names another) and runs it against a throw-away PostgreSQL cluster (scripts/with-postgres.sh).
# Arguments go to the benchmark:
#
#   scripts/bench-stream.sh                       # 1,000,000 dictionary rows
#   scripts/bench-stream.sh --rows 200000 --runs 3
#
# A benchmark, not a test: it prints figures and fails only when something does not work.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build/release}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARVEX_BUILD_TESTS=OFF \
    -DTARVEX_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target stream_bench >/dev/null
echo "bench-stream: $(nproc) cores (nproc), $(uname -m), build in $build"
exec "$root/scripts/with-postgres.sh" "$build/bin/stream_bench" --bin "$build/bin" "$@"
