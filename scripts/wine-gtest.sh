#!/usr/bin/env bash
# Runs one cross-built GoogleTest program under Wine for CTest (the Windows
# build's CMAKE_CROSSCOMPILING_EMULATOR): passes only when the program exits 0,
# GoogleTest's run reached its "[  PASSED  ]" summary, and Wine reported no
# unhandled exception. A page fault in a thread Wine cannot hand to a debugger
# can end the process with exit code 0 and the run cut short, which CTest alone
# would count as passed.
#
#   wine-gtest.sh PROGRAM.exe [ARGUMENTS...]
#
# A listing (--gtest_list_tests, as CTest's test discovery asks) passes through
# unchecked. Environment: WINE_LOADER (default /usr/lib/wine/wine64);
# OM_WINE_PREFIX_<language_TERRITORY>, when the runner made a Wine prefix for the
# program's LC_ALL (scripts/wine-prefix.sh), in place of WINEPREFIX.
set -uo pipefail

wine=${WINE_LOADER:-/usr/lib/wine/wine64}
locale=${LC_ALL:-}
locale=${locale%%.*}
if [[ $locale =~ ^[A-Za-z]+_[A-Za-z]+$ ]]; then
  locale_prefix=OM_WINE_PREFIX_$locale
  [[ -n ${!locale_prefix:-} ]] && export WINEPREFIX=${!locale_prefix}
fi
for arg in "$@"; do
  [[ $arg == --gtest_list_tests ]] && exec "$wine" "$@"
done

log=$(mktemp "${TMPDIR:-/tmp}/wine-gtest.XXXXXXXX")
trap 'rm -f "$log"' EXIT
# Into a file, not a pipe: a program the test starts may outlive it holding the
# output it inherited, and a pipe would keep this script waiting for its end.
status=0
"$wine" "$@" >"$log" 2>&1 || status=$?
cat "$log"

if grep -aqE '^wine: Unhandled|^Unhandled exception: ' "$log"; then
  echo "wine-gtest: Wine reported an unhandled exception (exit code $status)"
  exit 1
fi
((status == 0)) || exit "$status"
if ! grep -aqE '^\[  PASSED  \] [0-9]+ tests?\.' "$log"; then
  echo "wine-gtest: the program exited 0 before GoogleTest's summary; it was cut short"
  exit 1
fi
