#!/usr/bin/env bash
# Builds everything and runs every test: the Windows programs' tests under Wine
# (with the installer's), the fuzzers for a bounded time, the native suite under
# ThreadSanitizer, plainly, Korvath's parity between the native and the Windows
# build, and the native suite under AddressSanitizer + UndefinedBehaviorSanitizer
# (last, so the output ends with CTest's summary). Installs what is missing
# first.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh

jobs=$(nproc)
configure() {  # configure DIR [cmake options...]
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
}

step() { printf '\n=== %s ===\n' "$*"; }

# SQLite and libpq for Windows are built on a machine's first run only, a few
# minutes; they build in the background while the fuzzers and the
# ThreadSanitizer suite run.
mkdir -p build
bash scripts/build-win-deps.sh >build/win-deps.log 2>&1 &
deps_pid=$!

step "Fuzzing the text parsers"
configure build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOM_BUILD_FUZZ=ON -DOM_BUILD_TESTS=OFF -DOM_BUILD_BENCH=OFF -DOM_FUZZ_SECONDS=50
cmake --build build/fuzz
ctest --test-dir build/fuzz --output-on-failure

step "Native suite under ThreadSanitizer"
configure build/tsan -DOM_TSAN=ON -DOM_BUILD_BENCH=OFF
cmake --build build/tsan
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build/tsan --output-on-failure -j "$jobs"

step "Windows build and tests under Wine"
wait "$deps_pid" || { cat build/win-deps.log; exit 1; }
BUILD_DIR="$root/build/win" bash scripts/test-windows.sh

step "Native build and tests"
configure build/native
cmake --build build/native
ctest --test-dir build/native --output-on-failure -j "$jobs"

step "Korvath parity: the native and the Windows build on each other's files"
bash scripts/korvath-parity.sh build/native/Korvath build/win/Korvath.exe

step "Native suite under AddressSanitizer + UndefinedBehaviorSanitizer"
configure build/asan -DOM_SANITIZE=ON -DOM_BUILD_BENCH=OFF
cmake --build build/asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"
