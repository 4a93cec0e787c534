#!/usr/bin/env bash
# Times the real Korvath program on generated data: 100,000 contacts (ROWS) with
# two custom fields (a Character and a Decimal one), for contacts export,
# contacts list --json, contacts import and copy-to in the three directions, on
# a SQLite file and on PostgreSQL. Prints, per work, the median wall time of
# REPS runs with their spread (lowest to highest) and the largest peak RSS, for
# each build given, side by side in one table; the builds take turns, round by
# round.
#
#   bench/Tools/Korvath/korvath-console-bench.sh DIR [DIR...]
#
# Each DIR is a build folder holding Korvath (build/rel of a checkout; another
# checkout's build/rel to compare with). ROWS and REPS change the amounts;
# OM_BENCH_DIR (default /var/tmp) holds the files. A throwaway PostgreSQL server
# is started with scripts/pg-server.sh and removed at the end.
set -euo pipefail

ROWS=${ROWS:-100000}
REPS=${REPS:-3}
here=$(cd "$(dirname "$0")/../../.." && pwd)
(($# > 0)) || { echo "usage: $0 BUILD_DIR [BUILD_DIR...]" >&2; exit 2; }

work=$(mktemp -d "${OM_BENCH_DIR:-/var/tmp}/korvath-bench-XXXXXX")
state="$work/pg.state"
cleanup() {
  bash "$here/scripts/pg-server.sh" stop "$state" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
uri=$(bash "$here/scripts/pg-server.sh" start "$state" | tail -1)
pghost=${uri#*host=}
pghost=${pghost%%&*}

# The contacts: every fixed column filled, the custom ones too; some texts
# quoted (a comma, a quote, a line break).
csv="$work/contacts.csv"
awk -v rows="$ROWS" 'BEGIN {
  print "CONTACT_NAME,COMPANY_NAME,TITLE,ADDRESS1,ADDRESS2,CITY,STATE,POSTALCODE,COUNTRY,PHONE,FAX,EMAIL,EXTENSION,PRODUCT_INT,CATEGORY_INT,FIRSTNAME,LASTNAME,CREATED_ON,CREATED_BY,MODIFIED_ON,MODIFIED_BY,NOTES,EXTERNAL_ID,REGION,AMOUNT\r"
  for (i = 1; i <= rows; i++) {
    printf "Contact %d,\"Company %d, Ltd\",Manager,%d Main Street,Suite %d,City %d,ST,%05d,Country,+1 555 %07d,+1 555 %07d,contact%d@example.com,%d,%d,%d,First%d,Last%d,2026-01-%02dT10:%02d:00.000,1,2026-02-%02dT11:%02d:00.000,2,\"Line one \"\"quoted\"\"\nline two\",EXT-%d,Region %d,%d.%04d\r\n", \
      i, i % 977, i, i % 50, i % 300, i % 100000, i, i, i, i % 1000, i % 20, i % 7, i, i, 1 + i % 28, i % 60, 1 + i % 28, i % 60, i, i % 12, i * 37, i % 10000
  }
}' > "$csv"

psql_admin() { psql -X -q -h "$pghost" -U om -d postgres -c "$1" >/dev/null; }
fresh_pg() {  # a new empty database; prints its URI (called in a subshell)
  local name="bench_$(date +%s%N)"
  psql_admin "CREATE DATABASE $name"
  echo "postgresql:///$name?host=$pghost&user=om"
}
prepare() {  # KORVATH DB: the schema and the two custom fields
  "$1" -database "$2" init >/dev/null
  "$1" -database "$2" fields add REGION --type Character --size 40 >/dev/null
  "$1" -database "$2" fields add AMOUNT --type Decimal >/dev/null
}

# Runs a command; appends "seconds peak_kb" to the file $1.
measure() {
  local out=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/stderr" ||
    { echo "failed: $*" >&2; cat "$work/stderr" >&2; exit 1; }
  cat "$work/time" >>"$out"
}

works=("export sqlite" "export pg" "list --json sqlite" "list --json pg" "import sqlite"
       "import pg" "copy-to sqlite>pg" "copy-to pg>sqlite" "copy-to sqlite>sqlite")

prepare_build() {  # DIR INDEX: the source databases each build reads from
  local k="$1/Korvath" base="$work/b$2"
  mkdir -p "$base"
  prepare "$k" "$base/source.db"
  "$k" -database "$base/source.db" contacts import "$csv" >/dev/null
  fresh_pg >"$base/pg"
  prepare "$k" "$(cat "$base/pg")"
  "$k" -database "$(cat "$base/pg")" contacts import "$csv" >/dev/null
}

run_round() {  # DIR INDEX ROUND: every work once
  local k="$1/Korvath" base="$work/b$2" r=$3
  local file="$base/source.db" pg target target_pg
  pg=$(cat "$base/pg")
  measure "$base/0" "$k" -database "$file" contacts export -
  measure "$base/1" "$k" -database "$pg" contacts export -
  measure "$base/2" "$k" -database "$file" contacts list --json
  measure "$base/3" "$k" -database "$pg" contacts list --json
  target="$base/import-$r.db"
  prepare "$k" "$target"
  measure "$base/4" "$k" -database "$target" contacts import "$csv"
  target_pg=$(fresh_pg)
  prepare "$k" "$target_pg"
  measure "$base/5" "$k" -database "$target_pg" contacts import "$csv"
  measure "$base/6" "$k" -database "$file" copy-to "$(fresh_pg)"
  measure "$base/7" "$k" -database "$pg" copy-to "$base/back-$r.db"
  measure "$base/8" "$k" -database "$file" copy-to "$base/copy-$r.db"
  rm -f "$target" "$base/back-$r.db" "$base/copy-$r.db"
}

# "median s (low-high), peak MB" of a file of "seconds peak_kb" lines.
summary() {
  sort -n "$1" | awk '{ t[NR] = $1; if ($2 > m) m = $2 }
    END { printf "%.2f s (%.2f-%.2f), %d MB", t[int((NR + 1) / 2)], t[1], t[NR], m / 1024 }'
}

# The builds take turns within each round, each round starting with another
# build, so that none always runs first or right after another's writes.
builds=("$@")
n=${#builds[@]}
load_before=$(uptime)
for ((b = 0; b < n; b++)); do prepare_build "${builds[$b]}" "$b"; done
for ((r = 0; r < REPS; r++)); do
  for ((j = 0; j < n; j++)); do
    b=$(((r + j) % n))
    run_round "${builds[$b]}" "$b" "$r"
  done
done

echo "Korvath console, $ROWS contacts with two custom fields, $REPS runs each: median (spread), peak RSS"
echo "Load before: ${load_before#*load average: }; after: $(uptime | sed 's/.*load average: //')"
printf "%-24s" "work"
for dir in "$@"; do printf " | %-34s" "$(basename "$(dirname "$dir")")/$(basename "$dir")"; done
echo
for i in "${!works[@]}"; do
  printf "%-24s" "${works[$i]}"
  for ((b = 0; b < n; b++)); do printf " | %-34s" "$(summary "$work/b$b/$i")"; done
  echo
done
