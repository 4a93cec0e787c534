#!/usr/bin/env bash
# Installs the Windows installer silently under Wine, checks what it put in place
# (the programs, the Start menu entry for Velquor, Korvath on the PATH of a new
# process, the entry in Programs and Features), uninstalls it silently and
# checks that all of it is gone again and that the rest of PATH is as before.
#
#   scripts/test-installer.sh INSTALLER_EXE
#
# Runs in a throwaway Wine prefix (scripts/wine-prefix.sh); prints one line per
# check and "N passed, N failed" at the end; exits non-zero on any failure.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=wine-prefix.sh
source "$root/scripts/wine-prefix.sh"

[[ $# -eq 1 ]] || { echo "usage: $0 INSTALLER_EXE" >&2; exit 2; }
installer=$(realpath "$1")

wine_start_throwaway_prefix installer-wine

passed=0
failed=0
check() {  # check NAME COMMAND...
  local name=$1; shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok      $name"
  else
    failed=$((failed + 1))
    echo "FAILED  $name"
  fi
}

wine() { "$wine_loader" "$@" </dev/null 2>/dev/null | tr -d '\r'; }
environment_path() {
  wine reg query 'HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment' /v Path |
    sed -n 's/.*REG_EXPAND_SZ *//p; s/.*REG_SZ *//p' | head -1
}
uninstall_key() {
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\HelpDeskAdmin' \
    /v DisplayName | grep -c DisplayName || true
}

# The default folder, whose name has spaces.
folder='C:\Program Files\Help Desk Administration'
unix_folder=$wine_prefix/drive_c/Program\ Files/Help\ Desk\ Administration
shortcut=$wine_prefix/drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs/Velquor.lnk
path_before=$(environment_path)

code=0
"$wine_loader" "$installer" /S </dev/null >/dev/null 2>&1 || code=$?
check "the installer ends with exit code 0" test "$code" -eq 0
check "Korvath.exe is installed" test -f "$unix_folder/Korvath.exe"
check "Velquor.exe is installed" test -f "$unix_folder/Velquor.exe"
check "the uninstaller is installed" test -f "$unix_folder/Uninstall.exe"
check "the Start menu has Velquor" test -f "$shortcut"
check "PATH gained the folder, the rest kept" test "$(environment_path)" == "$path_before;$folder"
check "Programs and Features lists it" test "$(uninstall_key)" == 1

# A new process finds Korvath through PATH alone.
db_dir=$(mktemp -d "$wine_prefix/drive_c/db.XXXXXX")
output=$(wine cmd.exe /c "Korvath -database C:\\$(basename "$db_dir")\\x.db init")
check "Korvath runs from PATH" grep -q "Created table USERS" <<<"$output"

# The uninstaller copies itself away and returns at once; the copy does the work.
"$wine_loader" "$unix_folder/Uninstall.exe" /S </dev/null >/dev/null 2>&1 || true
for _ in $(seq 1 60); do
  [[ -e $unix_folder ]] || break
  sleep 0.5
done
check "the folder is gone" test ! -e "$unix_folder"
check "the Start menu entry is gone" test ! -e "$shortcut"
check "PATH is as before" test "$(environment_path)" == "$path_before"
check "Programs and Features no longer lists it" test "$(uninstall_key)" == 0

echo
echo "$passed passed, $failed failed"
((failed == 0))
