# Sourced by the scripts that run Windows programs under Wine: a throwaway Wine
# prefix made for one run in a temporary folder and removed again on every way
# out, so that a prefix of the user's is never touched, and a virtual display.

wine_loader=/usr/lib/wine/wine64
wineserver_bin=/usr/lib/wine/wineserver64
wine_prefix=

wine_cleanup() {
  [[ -n "$wine_prefix" ]] || return 0
  # Ends every Wine process of this prefix (and only of it), then removes it.
  WINEPREFIX="$wine_prefix" "$wineserver_bin" -k >/dev/null 2>&1 || true
  WINEPREFIX="$wine_prefix" "$wineserver_bin" -w >/dev/null 2>&1 || true
  rm -rf "$wine_prefix"
}

# Makes and boots a prefix named after $1 and exports it for what follows; the
# EXIT trap removes it. One persistent wineserver, with the service control
# manager and the other system processes already started (their output on
# /dev/null), then serves every program run in it: started later by a test,
# they would inherit its output pipe, and CTest would wait for them.
wine_start_throwaway_prefix() {
  trap wine_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  wine_prefix=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXXXX")

  export WINEPREFIX="$wine_prefix"
  export WINEARCH=win64
  export WINESERVER="$wineserver_bin"
  export WINEDEBUG=-all
  # No Mono or Gecko installer prompts in a prefix nobody looks at.
  export WINEDLLOVERRIDES="mscoree,mshtml="

  echo "-- Wine prefix $wine_prefix"
  "$wine_loader" wineboot -i </dev/null >/dev/null 2>&1
  "$wineserver_bin" -w
  "$wineserver_bin" -p
  "$wine_loader" cmd.exe /c exit </dev/null >/dev/null 2>&1
}

# Checks that the cross toolchain and Wine are installed.
wine_require_tools() {
  local tool
  for tool in x86_64-w64-mingw32-g++-posix cmake ninja "$wine_loader" "$wineserver_bin"; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
  done
}

# Runs script $1 again with "--in-prefix" and the remaining arguments under a
# virtual X display when xvfb-run is there; otherwise returns, with Wine kept off
# any real display, so that the caller goes on itself.
wine_reexec_with_virtual_display() {
  local script=$1
  shift
  if command -v xvfb-run >/dev/null && command -v xauth >/dev/null; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$script" --in-prefix "$@"
  fi
  unset DISPLAY WAYLAND_DISPLAY
}
