#!/usr/bin/env bash
# The safety net, in build directories of their own (Clang):
#   build-asan  AddressSanitizer + UndefinedBehaviorSanitizer with the libFuzzer targets: every
#               test without windows (ctest label core) with leak detection on, and each fuzz
#               target's seed corpus replayed (label fuzz);
#   build-tsan  ThreadSanitizer: the same tests are built (and so must link), and the tests of
#               the threaded parts (TSAN_TESTS, a ctest regular expression), windows included, run.
# Every sanitizer report fails the run. Suppressions, each with its reason, are in .ci/sanitizers/.
# Usage: scripts/sanitize.sh [asan] [tsan]   (default both)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
steps=("$@")
((${#steps[@]})) || steps=(asan tsan)

export QT_QPA_PLATFORM=offscreen
# halt_on_error: the first report ends the process with a failure status, which fails the test.
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/.ci/sanitizers/ubsan.supp"
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_odr_violation=1"
export LSAN_OPTIONS="suppressions=$root/.ci/sanitizers/lsan.supp:print_suppressions=0"
# Qt and Net-SNMP are not built with ThreadSanitizer: their own locking (Qt's mutexes and the
# queued-signal event queue sit on futexes) is invisible to it, so an argument that Qt copies
# into a queued signal in one thread and the slot reads in another looks like a race. The
# accesses of uninstrumented libraries are therefore not recorded (ignore_noninstrumented_modules),
# while every access of our own code still is, and the thread creation and pthread locking those
# libraries do are still seen.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$root/.ci/sanitizers/tsan.supp"
# The threaded parts: the link's exchange lock with the worker threads, the crate's
# communication thread, the simulators' serving threads; and the windows that run beside a
# thread: the crate window with its communication thread and the search's probes, the firmware
# dialogs with their programming threads, the main window with its poll and its start-up (the
# connect runs beside the window); the monitors, whose metrics endpoint serves on a thread of its
# own beside the polling. (Tests that start programs through QProcess stay out: the
# runtime cannot follow Qt's clone-based spawning.)
TSAN_TESTS=${TSAN_TESTS:-'^(telo_link_tests|telo_bootload|telo_tmsflash|telo_system_devices_tests|telo_usbxpress_tests|zax_snmpcache_tests|zax_crate_sim_tests|telo_sim_test|zax_crate_gui_test|zax_search_tests|telo_gui_fwupdate_test|telo_tms_dialog_test|telo_gui_mainwindow_test|telo_gui_startup_test|telo_monitor_cli_tests|zax_monitor_cli_tests)'}
TSAN_GUI_TARGETS=(zax_crate_gui_test zax_search_tests telo_gui_fwupdate_test telo_tms_dialog_test telo_gui_mainwindow_test
                  telo_gui_startup_test)

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
configure() { # dir, sanitizers, extra arguments
    local dir=$1 sanitizers=$2
    shift 2
    CC=clang CXX=clang++ cmake "${launcher[@]}" -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
        -DSANITIZE="$sanitizers" -DBUILD_BENCHMARKS=OFF ${CMAKE_ARGS:-} "$@" >/dev/null
}

for step in "${steps[@]}"; do
    case $step in
    asan)
        configure build-asan address,undefined -DTELO_FUZZ=ON
        cmake --build build-asan -j"$jobs" --target core_tests fuzz_targets
        ctest --test-dir build-asan -L 'core|fuzz' --output-on-failure --timeout 600 -j"$jobs"
        ;;
    tsan)
        configure build-tsan thread
        cmake --build build-tsan -j"$jobs" --target core_tests "${TSAN_GUI_TARGETS[@]}"
        ctest --test-dir build-tsan -R "$TSAN_TESTS" --output-on-failure --timeout 900 -j"$jobs"
        ;;
    *)
        echo "usage: $0 [asan] [tsan]" >&2
        exit 2
        ;;
    esac
done
