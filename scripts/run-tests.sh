#!/usr/bin/env bash
# Builds everything and runs every test: the Windows programs' tests under Wine
# (with the installer's) beside the native steps, the fuzzers for a bounded time,
# the native suite under ThreadSanitizer, plainly, and under AddressSanitizer +
# UndefinedBehaviorSanitizer, then Korvath's parity between the native and the
# Windows build. Installs what is missing first.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

# OM_JOBS caps the build's and the tests' parallelism (default: every core).
jobs=${OM_JOBS:-$(nproc)}
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs
configure() {  # configure DIR [cmake options...]
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
}

# Each step's wall-clock seconds, printed when it ends and once more at the end.
step_name=
step_start=$SECONDS
run_start=$SECONDS
step_times=()
end_step() {
  [[ -n $step_name ]] || return 0
  local took=$((SECONDS - step_start))
  step_times+=("$(printf '%5d s  %s' "$took" "$step_name")")
  printf -- '--- %s: %d s\n' "$step_name" "$took"
  step_name=
}
step() {
  end_step
  step_name="$*"
  step_start=$SECONDS
  printf '\n=== %s ===\n' "$*"
}
print_step_times() {
  local status=$?
  [[ -z ${win_pid:-} ]] || kill -- -"$win_pid" 2>/dev/null || true
  end_step
  printf '\n=== Seconds per step ===\n'
  printf '%s\n' "${step_times[@]}"
  printf '%5d s  in all (exit %d)\n' $((SECONDS - run_start)) "$status"
}
trap print_step_times EXIT

step "Installing what is missing"
bash scripts/install-deps.sh

# The Windows programs' build and tests under Wine go on beside every native
# step: most of their time is spent waiting (the monitor's tests take turns at
# the one service control manager, and Wine waits on a window manager that Xvfb
# has not), not on the processors. SQLite and libpq for Windows are built first,
# on a machine's first run only. Their output follows the native steps.
mkdir -p build
# It runs in a process group of its own, which a failing native step ends.
BUILD_DIR="$root/build/win" CTEST_PARALLEL_LEVEL=$((jobs < 4 ? jobs : 4)) \
  setsid bash scripts/test-windows.sh >build/win.log 2>&1 &
win_pid=$!

step "Fuzzing the text parsers"
configure build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOM_BUILD_FUZZ=ON -DOM_BUILD_TESTS=OFF -DOM_BUILD_BENCH=OFF -DOM_FUZZ_SECONDS=50
cmake --build build/fuzz
# The fuzzer runs on one core for its fixed time; ThreadSanitizer's build goes
# on beside it, and its output follows once it ends.
ctest --test-dir build/fuzz --output-on-failure >build/fuzz.log 2>&1 &
fuzz_pid=$!

step "Native suite under ThreadSanitizer"
configure build/tsan -DOM_TSAN=ON -DOM_BUILD_BENCH=OFF
cmake --build build/tsan
fuzz_status=0
wait "$fuzz_pid" || fuzz_status=$?
cat build/fuzz.log
((fuzz_status == 0)) || { echo "The fuzzer failed (above)."; exit 1; }
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build/tsan --output-on-failure -j "$jobs"

step "Native build and tests"
configure build/native
cmake --build build/native
ctest --test-dir build/native --output-on-failure -j "$jobs"

step "Native suite under AddressSanitizer + UndefinedBehaviorSanitizer"
configure build/asan -DOM_SANITIZE=ON -DOM_BUILD_BENCH=OFF
cmake --build build/asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"

step "Windows build and tests under Wine (beside the steps above)"
win_status=0
wait "$win_pid" || win_status=$?
win_pid=
cat build/win.log
((win_status == 0)) || { echo "The Windows build or its tests failed (above)."; exit 1; }

step "Korvath parity: the native and the Windows build on each other's files"
bash scripts/korvath-parity.sh build/native/Korvath build/win/Korvath.exe
