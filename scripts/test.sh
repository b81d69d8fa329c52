#!/usr/bin/env bash
# Builds everything and runs every test, in the default build and in the ASan+UBSan build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
for preset in default asan; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    bash scripts/with-postgres.sh ctest --preset "$preset" -j "$jobs"
done
