#!/usr/bin/env bash
# Cross-builds Velquor's benchmarks with mingw-w64 and runs them under Wine,
# against Wine's service control manager.
#
#   bash scripts/bench-windows.sh [CHECKS]                 time of one status check
#   bash scripts/bench-windows.sh idle [MINUTES] [MODE]    idle cost and memory of Velquor.exe
#
# The first times CHECKS status checks (default 200). The second runs the built
# Velquor.exe for MINUTES (default 10) with the test service running, stopped or
# flapping (MODE running, stopped or flap; default running) and prints per
# minute the CPU time of Velquor and services.exe and Velquor's memory, then
# the wineserver's CPU time over the whole run.
#
# Runs in a throwaway Wine prefix made for this run in a temporary folder and
# removed again on every way out; a prefix of the user's is never touched. Needs
# g++-mingw-w64-x86-64, wine64, cmake and ninja; uses xvfb-run when installed so
# that nothing reaches the user's display. The last lines are the benchmark's
# table.
#
# Environment: BUILD_DIR (default <repo>/build/win-bench), VELQUOR_EXE (the
# program the idle benchmark runs; default the one built here).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build/win-bench}
bench_dir=$build_dir/tests/Client/Velquor
# shellcheck source=wine-prefix.sh
source "$root/scripts/wine-prefix.sh"

# CPU seconds (user + system) the wineserver of this run's prefix has used.
wineserver_cpu_seconds() {
  local pid ticks
  for pid in $(pgrep -x wineserver64 || true) $(pgrep -x wineserver || true); do
    if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$wine_prefix"; then
      ticks=$(awk '{print $14 + $15}' "/proc/$pid/stat")
      echo "scale=2; $ticks / $(getconf CLK_TCK)" | bc
      return
    fi
  done
  echo "?"
}

# Wine and its system processes are up before the benchmark starts, so neither
# start is timed.
run_bench_in_throwaway_prefix() {
  wine_start_throwaway_prefix velquor-bench-wine
  if [[ "${1:-}" == idle ]]; then
    shift
    local exe=${VELQUOR_EXE:-$build_dir/Client/Velquor/Velquor.exe}
    local before after
    before=$(wineserver_cpu_seconds)
    "$wine_loader" "$bench_dir/velquor_idle_bench.exe" "Z:${exe//\//\\}" "$@" </dev/null
    after=$(wineserver_cpu_seconds)
    echo "wineserver CPU over the run: $before s before, $after s after"
  else
    "$wine_loader" "$bench_dir/velquor_status_bench.exe" "$@" </dev/null
  fi
}

if [[ "${1:-}" == --in-prefix ]]; then
  shift
  run_bench_in_throwaway_prefix "$@"
  exit
fi

wine_require_tools

cmake -S "$root" -B "$build_dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
if [[ "${1:-}" == idle ]]; then
  cmake --build "$build_dir" --target velquor_idle_bench
else
  cmake --build "$build_dir" --target velquor_status_bench
fi

wine_reexec_with_virtual_display "${BASH_SOURCE[0]}" "$@"
run_bench_in_throwaway_prefix "$@"
