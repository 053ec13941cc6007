#!/usr/bin/env bash
# Runs each libFuzzer target for MINUTES minutes (default 5), one after the other, in build-fuzz
# (Clang, AddressSanitizer + UndefinedBehaviorSanitizer). New inputs go to build-fuzz/corpus/<name>/
# (the seeds in tests/fuzz/<name>/ are read, not changed); a crash leaves its input in
# build-fuzz/crashes/ and makes the script fail. Copy inputs worth keeping into tests/fuzz/<name>/.
# Usage: scripts/fuzz.sh [MINUTES] [TARGET...]   (default: every target of add_fuzz_target)
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-5}
shift || true
dir=${FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$dir" -DTELO_FUZZ=ON -DSANITIZE=address,undefined \
    -DBUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)" --target fuzz_targets
targets=("$@")
((${#targets[@]})) || mapfile -t targets < <(grep -v '^$' "$dir/bin/fuzz-targets.txt")
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS="detect_leaks=1"
failed=()
mkdir -p "$dir/crashes"
for name in "${targets[@]}"; do
    mkdir -p "$dir/corpus/$name"
    echo "== $name for $minutes min"
    if ! "$dir/bin/$name" -max_total_time="${FUZZ_SECONDS:-$((minutes * 60))}" -timeout=30 -print_final_stats=1 \
        -artifact_prefix="$dir/crashes/$name-" "$dir/corpus/$name" "tests/fuzz/$name"; then
        failed+=("$name")
    fi
done
if ((${#failed[@]})); then
    echo "Failed: ${failed[*]} (inputs in $dir/crashes/)" >&2
    exit 1
fi
echo "All ${#targets[@]} targets ran $minutes min without a finding."
