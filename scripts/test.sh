#!/usr/bin/env bash
# Builds everything and runs every test, in the default build and in the ASan+UBSan build. A
# failure in one build does not hide the other's results: both run, both are reported, and the
# script fails when either did.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
results=()
for preset in default asan; do
    if cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$jobs" \
        && bash scripts/with-postgres.sh ctest --preset "$preset" -j "$jobs"; then
        results+=("$preset: passed")
    else
        results+=("$preset: FAILED")
    fi
done
printf 'test: %s\n' "${results[@]}"
[[ "${results[*]}" != *FAILED* ]]
