#!/usr/bin/env bash
# Runs one administration scenario with both builds of Korvath, the native one and
# the Windows one under Wine, and crosses the files: each build reads and changes
# the database the other made. The two must answer alike, byte for byte, on the
# same file (JSON, CSV and exit codes, which no locale changes), verify each
# other's password hashes, and leave the same rows after the same change.
#
#   scripts/korvath-parity.sh NATIVE_KORVATH WINDOWS_KORVATH_EXE
#
# Runs in a throwaway Wine prefix (scripts/wine-prefix.sh); prints one line per
# check and "N passed, N failed" at the end; exits non-zero on any difference.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=wine-prefix.sh
source "$root/scripts/wine-prefix.sh"

[[ $# -eq 2 ]] || { echo "usage: $0 NATIVE_KORVATH WINDOWS_KORVATH_EXE" >&2; exit 2; }
native=$(realpath "$1")
windows=$(realpath "$2")

work=$(mktemp -d "${TMPDIR:-/tmp}/korvath-parity.XXXXXX")
wine_start_throwaway_prefix korvath-parity-wine
# The prefix's cleanup comes first; the work folder goes after it.
trap 'wine_cleanup; rm -rf "$work"' EXIT
cd "$work"

passed=0
failed=0
check() {  # check NAME CONDITION-STATUS
  if [[ $2 -eq 0 ]]; then
    passed=$((passed + 1))
    echo "ok      $1"
  else
    failed=$((failed + 1))
    echo "FAILED  $1"
  fi
}

# run_native/run_windows DB STDIN ARGS... : output and exit code into files
# named by $out (standard output), $out.err and $out.code.
run_native() {
  local db=$1 input=$2; shift 2
  set +e
  printf '%s' "$input" | LC_ALL=C.UTF-8 "$native" -database "$db" "$@" >"$out" 2>"$out.err"
  echo $? >"$out.code"
  set -e
}
run_windows() {
  local db=$1 input=$2; shift 2
  set +e
  printf '%s' "$input" | LC_ALL=en_US.UTF-8 "$wine_loader" "$windows" -database "$db" "$@" \
    >"$out" 2>"$out.err"
  echo $? >"$out.code"
  set -e
}

# The scenario: a schema, a user with a password and permissions, a setting, a
# custom field and imported contacts with texts outside ASCII.
cat >contacts.csv <<'EOF'
FIRSTNAME,LASTNAME,COMPANY_NAME,EMAIL
Jörg,Müller,Straße & Co,joerg@example.com
Zoë,"O'Brien, Jr.",Ā-Z Ltd,zoe@example.com
EOF
scenario() {  # scenario RUNNER DB
  local run=$1 db=$2 step=0
  local -a steps=(
    "|init"
    "p@ss wörd|users add alice --name Ånström --password-stdin"
    "|users grant alice SEC_ADD_CONTACT SEC_VIEW_ALL"
    "|fields add Region --type Character --size 20"
    "|contacts import contacts.csv"
  )
  local entry input
  for entry in "${steps[@]}"; do
    input=${entry%%|*}
    read -r -a words <<<"${entry#*|}"
    out=$work/scenario-$db-$step
    "$run" "$db" "$input" "${words[@]}"
    [[ $(cat "$out.code") == 0 ]] || { echo "scenario step '${entry#*|}' failed on $db:"; cat "$out" "$out.err"; }
    step=$((step + 1))
  done
}
scenario run_native native.db
scenario run_windows windows.db

# Reading: both builds on each file, outputs byte for byte.
reads=(
  "users list --json"
  "users show alice --json"
  "fields list --json"
  "contacts list --json"
  "contacts export -"
  "check"
  "permissions"
)
for db in native.db windows.db; do
  for read in "${reads[@]}"; do
    read -r -a words <<<"$read"
    out=$work/n.out; run_native "$db" "" "${words[@]}"
    out=$work/w.out; run_windows "$db" "" "${words[@]}"
    same=0
    cmp -s n.out w.out && cmp -s n.out.code w.out.code || same=1
    check "$db: $read" "$same"
    if ((same)); then diff n.out w.out | head -5 || true; fi
  done
  # Each build verifies the password the other build's file holds (the hashes
  # are the same bytes), and refuses a wrong one.
  for runner in run_native run_windows; do
    out=$work/v.out; "$runner" "$db" "p@ss wörd" users verify alice --password-stdin
    [[ $(cat v.out.code) == 0 ]]; check "$db: $runner verifies the password" $?
    out=$work/v.out; "$runner" "$db" "wrong" users verify alice --password-stdin
    [[ $(cat v.out.code) == 4 ]]; check "$db: $runner refuses a wrong password" $?
  done
done

# Writing: the same change by each build on copies of each file leaves the same
# rows (the password hash and CM password included).
for db in native.db windows.db; do
  cp "$db" "n-$db"
  cp "$db" "w-$db"
  # U+0100 has no byte in Windows-1252: both builds make it '?' in the CM
  # password (no look-alike "best fit" 'A').
  out=$work/p.out; run_native "n-$db" "new pässwordĀ" users passwd alice --password-stdin
  out=$work/p.out; run_windows "w-$db" "new pässwordĀ" users passwd alice --password-stdin
  out=$work/p.out; run_native "n-$db" "" users revoke alice SEC_VIEW_ALL
  out=$work/p.out; run_windows "w-$db" "" users revoke alice SEC_VIEW_ALL
  sqlite3 "n-$db" .dump >n.dump
  sqlite3 "w-$db" .dump >w.dump
  cmp -s n.dump w.dump; check "$db: the same change leaves the same rows" $?
done

# A backup made by Windows opens natively and passes the check there.
out=$work/b.out; run_windows native.db "" backup windows-backup.db
[[ $(cat b.out.code) == 0 ]]; check "Windows backs up the native file" $?
out=$work/b.out; run_native windows-backup.db "" check
[[ $(cat b.out.code) == 0 ]]; check "the native build checks the Windows backup" $?
sqlite3 native.db .dump >a.dump
sqlite3 windows-backup.db .dump >b.dump
cmp -s a.dump b.dump; check "the backup holds the same rows" $?

echo
echo "$passed passed, $failed failed"
((failed == 0))
