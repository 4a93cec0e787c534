#!/usr/bin/env bash
# Installs what the builds and tests need on Debian 12, only what is missing, and
# generates the locales the tests use. Safe to run again.
set -euo pipefail

native=(cmake ninja-build g++ make pkg-config git
        libgtest-dev libgmock-dev googletest libbenchmark-dev
        libsqlite3-dev sqlite3 libssl-dev nlohmann-json3-dev libcli11-dev libpq-dev postgresql
        clang libclang-rt-14-dev locales man-db bash-completion)
# tcl and dpkg-dev build SQLite and libpq for Windows from Debian's sources
# (scripts/build-win-deps.sh); nsis makes the Windows installer.
windows=(g++-mingw-w64-x86-64 wine64 xvfb xauth python3 tcl dpkg-dev nsis)

want=("${native[@]}")
if [[ "${1:-}" != "--native-only" ]]; then
  want+=("${windows[@]}")
fi

# Root runs everything as is; anyone else goes through sudo (see the README).
sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The tests print and parse in the C locale, in a decimal-comma day-first locale
# and in a 12-hour locale.
need_gen=0
for loc in de_DE.UTF-8 en_US.UTF-8; do
  short=$(echo "$loc" | sed 's/UTF-8/utf8/')
  if ! locale -a 2>/dev/null | grep -qx "$short"; then
    "${sudo_cmd[@]}" sed -i "s/^# *\(${loc//./\\.} UTF-8\)/\1/" /etc/locale.gen 2>/dev/null || true
    grep -q "^${loc//./\\.} UTF-8" /etc/locale.gen ||
      echo "$loc UTF-8" | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
    need_gen=1
  fi
done
if ((need_gen)); then
  "${sudo_cmd[@]}" locale-gen >/dev/null
fi
