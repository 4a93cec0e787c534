#!/usr/bin/env bash
# Cross-builds the Windows programs (Velquor, Korvath and the data layer) with
# mingw-w64 and runs their tests under Wine. SQLite and libpq for Windows come
# from scripts/build-win-deps.sh, which builds them on the first run only.
#
# The tests run in a throwaway Wine prefix made for this run in a temporary folder
# and removed again on every way out; a prefix of the user's is never touched. One
# prefix and one persistent wineserver serve all tests, because starting Wine costs
# seconds. Needs g++-mingw-w64-x86-64, wine64, cmake and ninja; uses xvfb-run when
# installed so that nothing reaches the user's display. Exits non-zero when the
# build or a test fails; the last lines are CTest's summary.
#
# Environment: BUILD_DIR (default <repo>/build/win), CTEST_PARALLEL_LEVEL (default 4).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build/win}
# shellcheck source=wine-prefix.sh
source "$root/scripts/wine-prefix.sh"

run_tests_in_throwaway_prefix() {
  wine_start_throwaway_prefix velquor-wine
  # The suites' second locale runs in a prefix of its own, beside the first.
  wine_start_locale_prefix velquor-wine-de de_DE.UTF-8
  # The reinstall test removes and re-creates the test service while a window
  # watches it; other test programs in the prefix meanwhile may wait on the
  # service control manager past their time-out, so it runs on its own, last.
  # A test that fails is run once more: now and then Wine leaves a test
  # program's process standing after the test has ended, or a window test
  # misses its time under a loaded machine. Both runs are in the output.
  local alone='ReinstallSucceedsWhileTheWindowWatches'
  ctest --test-dir "$build_dir" --output-on-failure --timeout 300 --repeat until-pass:2 \
    -j "${CTEST_PARALLEL_LEVEL:-4}" -E "$alone"
  ctest --test-dir "$build_dir" --output-on-failure --timeout 300 --repeat until-pass:2 \
    -R "$alone"
}

if [[ "${1:-}" == --in-prefix ]]; then
  run_tests_in_throwaway_prefix
  exit
fi

wine_require_tools

# SQLite and libpq for Windows, built once per machine.
deps_prefix=$(bash "$root/scripts/build-win-deps.sh")

cmake -S "$root" -B "$build_dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DOM_WIN_DEPS_PREFIX="$deps_prefix"
cmake --build "$build_dir"

wine_reexec_with_virtual_display "${BASH_SOURCE[0]}"
run_tests_in_throwaway_prefix
