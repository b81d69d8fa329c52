#!/usr/bin/env bash
# Builds the dictionary benchmark in Release (its own build folder, build/release unless BUILD_DIR
# names another) and runs it against a throw-away PostgreSQL cluster (scripts/with-postgres.sh).
# Arguments go to the benchmark:
#
#   scripts/bench-dictionary.sh                        # 1,000,000 lines, 3 runs
#   scripts/bench-dictionary.sh --scale 0.1 --runs 1   # 100,000 lines, one run
#   scripts/bench-dictionary.sh --parts search
#
# A benchmark, not a test: it prints figures and targets, and fails only when something does not
# work.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build/release}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARVEX_BUILD_TESTS=OFF \
    -DTARVEX_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target dictionary_bench >/dev/null
echo "bench-dictionary: $(nproc) cores (nproc), $(uname -m), build in $build"
exec "$root/scripts/with-postgres.sh" "$build/bin/dictionary_bench" "$@"
