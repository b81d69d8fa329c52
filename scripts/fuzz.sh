#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz: clang with ASan and UBSan) and runs each for a
# bounded time, FUZZ_SECONDS (default 30), from its corpus in fuzz/corpus/NAME. New inputs go
# to a scratch folder; the input of a crash is kept in build/fuzz/artifacts and the run fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${FUZZ_JOBS:-$(nproc)}"

root=$PWD
artifacts=$root/build/fuzz/artifacts
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$artifacts"
failed=()
for corpus in fuzz/corpus/*/; do
    name=$(basename "$corpus")
    mkdir -p "$scratch/$name"
    echo "fuzz: $name, ${seconds}s"
    if ! (cd "$scratch" &&
          ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
          UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
          "$root/build/fuzz/bin/$name" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
              -artifact_prefix="$artifacts/$name-" "$scratch/$name" "$root/$corpus" \
              >"$scratch/$name.log" 2>&1); then
        tail -n 60 "$scratch/$name.log"
        failed+=("$name")
    else
        grep -E "^Done [0-9]+ runs" "$scratch/$name.log" || true
    fi
done
if [ ${#failed[@]} -ne 0 ]; then
    echo "fuzz: failed: ${failed[*]} (inputs in $artifacts)" >&2
    exit 1
fi
