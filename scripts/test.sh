#!/usr/bin/env bash
# Builds everything and runs every test, in the default build and in the ASan+UBSan build, then
# the fuzz targets for a bounded time (scripts/fuzz.sh). A failure in one does not hide the
# others' results: all run, all are reported, and the script fails when any did.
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
if bash scripts/fuzz.sh; then
    results+=("fuzz: passed")
else
    results+=("fuzz: FAILED")
fi
printf 'test: %s\n' "${results[@]}"
[[ "${results[*]}" != *FAILED* ]]
