#!/usr/bin/env bash
# Cross-builds Velquor's benchmarks with mingw-w64 and runs them under Wine,
# against Wine's service control manager.
#
#   bash scripts/bench-windows.sh [CHECKS]                 time of one status check
#   bash scripts/bench-windows.sh idle [MINUTES] [MODE]    idle cost and memory of Velquor.exe
#   bash scripts/bench-windows.sh --setload [ARGS...]      the data layer's set-load comparison
#
# The first times CHECKS status checks (default 200). The second runs the built
# Velquor.exe for MINUTES (default 10) with the test service running, stopped or
# flapping (MODE running, stopped or flap; default running) and prints per
# minute the CPU time of Velquor and services.exe and Velquor's memory, both
# as Wine reports them and as Linux counts them (with the wineserver's). MODE
# "none" runs no Velquor at all: what the prefix costs by itself. The third runs
# setload_bench, the same program as the native build's, with ARGS.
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
in_prefix=0
if [[ "${1:-}" == --in-prefix ]]; then
  in_prefix=1
  shift
fi
mode=()
if [[ "${1:-}" == --setload ]]; then
  mode=(--setload)
  shift
fi
# shellcheck source=wine-prefix.sh
source "$root/scripts/wine-prefix.sh"

# The Linux process ids of this run's prefix whose command line matches $1.
prefix_pids() {
  local - file pid
  set +e +o pipefail  # grep -q ends its pipe early; that is no failure here
  # One grep over every environment: forking per process takes minutes on a
  # busy machine.
  for file in $(grep -lzx "WINEPREFIX=$wine_prefix" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${file#/proc/}
    pid=${pid%/environ}
    tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | grep -qiE "$1" && echo "$pid"
  done
}

# CPU milliseconds (user + system) the processes $@ have used so far.
cpu_ms() {
  local pid total=0
  for pid in "$@"; do
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo 0)))
  done
  echo $((total * 1000 / $(getconf CLK_TCK)))
}

# Once a minute for $1 minutes (mode $2), the CPU time Velquor, services.exe and the
# wineserver used in that minute and Velquor's resident memory, as Linux counts
# them (Wine's own process times are coarse and its private-bytes count is 0).
sample_linux_side() {
  local - minutes=$1 velquor services server minute
  set +e +o pipefail
  local v0 s0 w0 v1 s1 w1 rss first_rss=
  for ((minute = 0; minute < 120 && ${2:-} != none; ++minute)); do  # after the service
    velquor=$(prefix_pids '^[^ ]*velquor\.exe( |$)' | head -n1)
    [[ -n "$velquor" ]] && break
    sleep 0.5
  done
  sleep 10  # as the benchmark settles
  services=$(prefix_pids '^[^ ]*services\.exe( |$)' | head -n1)
  server=$(prefix_pids '^[^ ]*wineserver' | head -n1)
  v0=$(cpu_ms $velquor); s0=$(cpu_ms $services); w0=$(cpu_ms $server)
  echo "Linux side, per minute: Velquor CPU ms, services.exe CPU ms, wineserver CPU ms, Velquor RSS kB"
  for ((minute = 1; minute <= minutes; ++minute)); do
    sleep 60
    v1=$(cpu_ms $velquor); s1=$(cpu_ms $services); w1=$(cpu_ms $server)
    rss=$(awk '/VmRSS/ {print $2}' "/proc/$velquor/status" 2>/dev/null || echo 0)
    first_rss=${first_rss:-$rss}
    printf '%6d %10d %10d %10d %10d\n' "$minute" $((v1 - v0)) $((s1 - s0)) $((w1 - w0)) "$rss"
    v0=$v1; s0=$s1; w0=$w1
  done
  echo "Velquor RSS: first minute $first_rss kB, last $rss kB"
}

# Wine and its system processes are up before the benchmark starts, so neither
# start is timed.
run_bench_in_throwaway_prefix() {
  wine_start_throwaway_prefix velquor-bench-wine
  if ((${#mode[@]})); then
    "$wine_loader" "$build_dir/bench/setload_bench.exe" "$@" </dev/null
  elif [[ "${1:-}" == idle ]]; then
    shift
    local exe=${VELQUOR_EXE:-$build_dir/Client/Velquor/Velquor.exe}
    local minutes=${1:-10}
    "$wine_loader" "$bench_dir/velquor_idle_bench.exe" "Z:${exe//\//\\}" "$@" </dev/null &
    local bench=$!
    sample_linux_side "$minutes" "${2:-running}"
    wait "$bench"
  else
    "$wine_loader" "$bench_dir/velquor_status_bench.exe" "$@" </dev/null
  fi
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
if ((${#mode[@]})); then
  cmake --build "$build_dir" --target setload_bench
elif [[ "${1:-}" == idle ]]; then
  cmake --build "$build_dir" --target velquor_idle_bench
else
  cmake --build "$build_dir" --target velquor_status_bench
fi

wine_reexec_with_virtual_display "${BASH_SOURCE[0]}" "${mode[@]}" "$@"
run_bench_in_throwaway_prefix "$@"
