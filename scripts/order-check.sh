#!/usr/bin/env bash
# Runs the built tests in orders other than ctest's: every GoogleTest executable as a whole, its
# cases shuffled (one run per seed), and every QtTest executable with its functions in reverse
# order. A test that leans on what an earlier one left behind fails here.
# Usage: scripts/order-check.sh [BUILD_DIR] [SEED...]   (defaults: build, seeds 1 7 42)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
seeds=("$@")
((${#seeds[@]})) || seeds=(1 7 42)
export QT_QPA_PLATFORM=offscreen

ctest --test-dir "$build" --show-only=json-v1 >"$build/order-check.json"
mapfile -t lines < <(python3 - "$build/order-check.json" <<'EOF'
import json, sys
tests = json.load(open(sys.argv[1]))["tests"]
gtest, qt = {}, {}
for t in tests:
    cmd = t.get("command") or []
    if not cmd:
        continue
    if any(a.startswith("--gtest_filter=") for a in cmd):
        gtest[cmd[0]] = 1
    elif len(cmd) == 1 and "/bin/" in cmd[0]:
        qt[cmd[0]] = 1
for exe in sorted(gtest):
    print("gtest " + exe)
for exe in sorted(qt):
    print("qt " + exe)
EOF
)

failed=()
for line in "${lines[@]}"; do
    kind=${line%% *}
    exe=${line#* }
    name=$(basename "$exe")
    if [[ $kind == gtest ]]; then
        for seed in "${seeds[@]}"; do
            if ! "$exe" --gtest_shuffle --gtest_random_seed="$seed" >"$build/order-check.$name.$seed.log" 2>&1; then
                failed+=("$name (seed $seed)")
                echo "FAILED $name, seed $seed: $build/order-check.$name.$seed.log"
            fi
        done
    else
        mapfile -t functions < <("$exe" -functions 2>/dev/null | sed 's/()$//' | tac)
        if ! "$exe" "${functions[@]}" >"$build/order-check.$name.reversed.log" 2>&1; then
            failed+=("$name (reversed)")
            echo "FAILED $name, functions reversed: $build/order-check.$name.reversed.log"
        fi
    fi
done
echo "${#lines[@]} executables; ${#failed[@]} runs failed"
((${#failed[@]} == 0))
