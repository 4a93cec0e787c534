#!/usr/bin/env bash
# Cross-builds Velquor's status-check benchmark with mingw-w64 and runs it under
# Wine, against Wine's service control manager; with --setload first, the data
# layer's set-load comparison (setload_bench, the same program as the native
# build's) instead.
#
# Runs in a throwaway Wine prefix made for this run in a temporary folder and
# removed again on every way out; a prefix of the user's is never touched. Needs
# g++-mingw-w64-x86-64, wine64, cmake and ninja; uses xvfb-run when installed so
# that nothing reaches the user's display. Arguments go to the benchmark (the
# number of timed checks, default 200); the last lines are its table.
#
# Environment: BUILD_DIR (default <repo>/build/win-bench).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build/win-bench}
bench_exe=$build_dir/tests/Client/Velquor/velquor_status_bench.exe
bench_target=velquor_status_bench
in_prefix=0
if [[ "${1:-}" == --in-prefix ]]; then
  in_prefix=1
  shift
fi
mode=()
if [[ "${1:-}" == --setload ]]; then
  mode=(--setload)
  shift
  bench_exe=$build_dir/bench/setload_bench.exe
  bench_target=setload_bench
fi
# shellcheck source=wine-prefix.sh
source "$root/scripts/wine-prefix.sh"

# Wine and its system processes are up before the benchmark starts, so neither
# start is timed.
run_bench_in_throwaway_prefix() {
  wine_start_throwaway_prefix velquor-bench-wine
  "$wine_loader" "$bench_exe" "$@" </dev/null
}

if ((in_prefix)); then
  run_bench_in_throwaway_prefix "$@"
  exit
fi

wine_require_tools

deps_prefix=$(bash "$root/scripts/build-win-deps.sh")
cmake -S "$root" -B "$build_dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DOM_WIN_DEPS_PREFIX="$deps_prefix"
cmake --build "$build_dir" --target "$bench_target"

wine_reexec_with_virtual_display "${BASH_SOURCE[0]}" "${mode[@]}" "$@"
run_bench_in_throwaway_prefix "$@"
