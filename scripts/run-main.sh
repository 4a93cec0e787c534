#!/usr/bin/env bash
# Builds Korvath, installs its manual page (man Korvath) and bash completion,
# creates a demo help desk database through the data layer (the
# schema, an administrator with a password and permissions, settings, custom
# contact fields and contacts), opens it with Korvath, and then shows the
# administration console on it: init, a user added with a password read from
# standard input, the user list and the database information.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh --native-only
cmake -S "$root" -B build/native -G Ninja >/dev/null
cmake --build build/native --target Korvath KorvathDemoData korvath_docs
bash scripts/install-korvath-docs.sh build/native

mkdir -p build/demo
db="$root/build/demo/helpdesk.db"
rm -f "$db"  # a fresh demo on every run, so that every step below succeeds again
build/native/KorvathDemoData "$db"

echo "Running: Korvath -database $db"
set +e
build/native/Korvath -database "$db"
code=$?
set -e
if ((code != 0)); then
  echo "Korvath failed (exit code $code)."
  exit "$code"
fi
echo "Korvath opened the database (exit code 0)."

korvath() {
  echo
  echo "\$ Korvath -database $db $*"
  build/native/Korvath -database "$db" "$@"
}
korvath init
echo
echo "\$ printf 'operator-password\\n' | Korvath -database $db users add operator --name \"Help Desk Operator\" --password-stdin"
printf 'operator-password\n' |
  build/native/Korvath -database "$db" users add operator --name "Help Desk Operator" --password-stdin
korvath users grant operator SEC_ADD_CONTACT SEC_EDIT_CONTACT SEC_VIEW_ALL
korvath users list
korvath info
