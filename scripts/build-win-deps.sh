#!/usr/bin/env bash
# Cross-builds the data layer's C libraries for x86_64-w64-mingw32 from Debian's
# own source packages, since the registry carries no mingw build of them:
#
#   SQLite   static, the version the native build links, with the compile options
#            of Debian's debian/rules (the -D flags, FTS4, FTS5, math functions)
#            passed to configure, because the amalgamation's parser is generated
#            from them (DELETE ... LIMIT exists only when the parser knows it);
#   libpq    static, from postgresql-15, without SSL (no OpenSSL for mingw here):
#            the Windows build reaches PostgreSQL in plain text, which is what the
#            loopback test server offers anyway.
#
# The sources come through apt with a deb-src list kept in a private folder of
# the cache, so the system's apt lists and caches are never touched. The result is
# staged once per machine under OM_WIN_DEPS (default /var/cache/om-win-deps, or
# ~/.cache/om-win-deps for a user who cannot write there) with a stamp naming the
# package versions and this script's checksum; a later run with the same stamp
# does nothing. Concurrent runs wait for each other on a lock.
#
#   scripts/build-win-deps.sh          build when missing, print the staged prefix
#   scripts/build-win-deps.sh --prefix print the staged prefix only
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
host=x86_64-w64-mingw32

default_cache=/var/cache/om-win-deps
if [[ -z ${OM_WIN_DEPS:-} ]]; then
  if mkdir -p "$default_cache" 2>/dev/null && [[ -w $default_cache ]]; then
    OM_WIN_DEPS=$default_cache
  else
    OM_WIN_DEPS=${XDG_CACHE_HOME:-$HOME/.cache}/om-win-deps
  fi
fi
cache=$OM_WIN_DEPS
prefix=$cache/$host

if [[ "${1:-}" == --prefix ]]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9

# The source versions the native build links, so that both builds read and write
# the same files the same way; empty when the -dev package is missing.
installed_source_version() {  # installed_source_version BINARY_PACKAGE
  dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null || true
}
sqlite_version=$(installed_source_version libsqlite3-dev)
pg_version=$(installed_source_version libpq-dev)
script_sum=$(sha256sum "${BASH_SOURCE[0]}" | cut -c1-16)
stamp="sqlite3=${sqlite_version:-newest} postgresql-15=${pg_version:-newest} script=$script_sum"

if [[ -f $prefix/stamp && $(cat "$prefix/stamp") == "$stamp" ]]; then
  echo "$prefix"
  exit 0
fi
echo "-- Building the Windows dependencies ($stamp) into $prefix" >&2

work=$(mktemp -d "$cache/build.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The two libraries build side by side, two jobs each (four at most in all).
jobs=${OM_DEPS_JOBS:-2}

# --- Sources through a private apt configuration -----------------------------
apt_dir=$cache/apt
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
cat >"$apt_dir/sources.list.d/bookworm-src.sources" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
apt_opts=(-o Dir::Etc::SourceList=/dev/null
          -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
          -o "Dir::State::Lists=$apt_dir/lists"
          -o "Dir::Cache=$apt_dir/cache"
          -o APT::Sandbox::User=root)
apt-get "${apt_opts[@]}" -qq update >&2

fetch_source() {  # fetch_source PACKAGE VERSION DIR
  local pkg=$1 version=$2 dir=$3 wanted=$1
  [[ -n $version ]] && wanted="$pkg=$version"
  (cd "$work" && apt-get "${apt_opts[@]}" -qq source --download-only "$wanted" >&2)
  local dsc
  dsc=$(ls "$work/${pkg}_"*.dsc | head -1)
  dpkg-source --no-check -x "$dsc" "$dir" >/dev/null
}

rm -rf "$prefix.new"
mkdir -p "$prefix.new/include" "$prefix.new/lib/pkgconfig"

# --- SQLite ----------------------------------------------------------------------
build_sqlite() {
  local src=$work/sqlite3
  fetch_source sqlite3 "$sqlite_version" "$src"
  # The -D options of Debian's CFLAGS, word for word.
  local defines
  defines=$(sed -n '/^export CFLAGS +=/,/^$/p' "$src/debian/rules" | grep -o -- '-DSQLITE_[A-Z0-9_]*\(=[0-9A-Za-z_]*\)\?' | tr '\n' ' ')
  [[ $defines == *SQLITE_ENABLE_UPDATE_DELETE_LIMIT* ]] ||
    { echo "build-win-deps: no SQLite options found in debian/rules" >&2; exit 1; }
  mkdir -p "$src/build"
  (
    cd "$src/build"
    # Debian's cross patch builds the parser generator with the build machine's
    # compiler when CROSS_BUILDING is yes.
    export CROSS_BUILDING=yes
    # configure picks the OS layer (os_win.c or os_unix.c) from the target's
    # executable suffix, which it does not work out itself when cross-building.
    export config_TARGET_EXEEXT=.exe
    ../configure --build="$(gcc -dumpmachine)" --host=$host --prefix=/ \
      --disable-shared --enable-static --disable-tcl --disable-readline \
      --enable-threadsafe --enable-fts4 --enable-fts5 --enable-math --enable-json \
      --enable-load-extension \
      CC=$host-gcc-posix BCC=gcc \
      CFLAGS="-O2 -fno-strict-aliasing $defines" >configure.log 2>&1 ||
      { tail -30 configure.log >&2; exit 1; }
    # The helper programs run on the build machine, without a suffix. configure.ac
    # gains AMALGAMATION_LINE_MACROS from a Debian patch that only
    # autoreconf would carry into configure; no #line directives, as in Debian's build.
    make -j"$jobs" BEXE= AMALGAMATION_LINE_MACROS=--linemacros=0 sqlite3.c >make.log 2>&1 ||
      { tail -30 make.log >&2; exit 1; }
    make -j"$jobs" BEXE= AMALGAMATION_LINE_MACROS=--linemacros=0 libsqlite3.la >>make.log 2>&1 ||
      { tail -30 make.log >&2; exit 1; }
    cp .libs/libsqlite3.a "$prefix.new/lib/"
    cp sqlite3.h sqlite3ext.h "$prefix.new/include/"
    local version
    version=$(sed -n 's/^#define SQLITE_VERSION *"\(.*\)"/\1/p' sqlite3.h)
    cat >"$prefix.new/lib/pkgconfig/sqlite3.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: SQLite
Description: SQL database engine (static, cross-built for $host)
Version: $version
Libs: -L\${libdir} -lsqlite3
Cflags: -I\${includedir}
EOF
  )
}

# --- libpq -----------------------------------------------------------------------
build_libpq() {
  local src=$work/postgresql-15
  fetch_source postgresql-15 "$pg_version" "$src"
  mkdir -p "$src/build"
  (
    cd "$src/build"
    ../configure --build="$(gcc -dumpmachine)" --host=$host --prefix=/ \
      --without-readline --without-zlib --without-icu --without-openssl \
      --without-gssapi --without-ldap --without-lz4 --without-zstd \
      CC=$host-gcc-posix CFLAGS="-O2" >configure.log 2>&1 ||
      { tail -30 configure.log >&2; exit 1; }
    make -C src/include -j"$jobs" >make.log 2>&1 || { tail -30 make.log >&2; exit 1; }
    # Only the flavours that libpq links, not the server's and the programs'.
    make -C src/common -j"$jobs" libpgcommon_shlib.a >>make.log 2>&1 ||
      { tail -30 make.log >&2; exit 1; }
    make -C src/port -j"$jobs" libpgport_shlib.a >>make.log 2>&1 ||
      { tail -30 make.log >&2; exit 1; }
    make -C src/interfaces/libpq -j"$jobs" >>make.log 2>&1 || { tail -30 make.log >&2; exit 1; }
    # PostgreSQL builds libpq as a DLL on Windows; its objects and the shared
    # library flavours of libpgcommon and libpgport make one static archive, so
    # that Korvath.exe carries it like SQLite.
    local objs=() o
    for o in src/interfaces/libpq/*.o; do
      [[ $o == *rc.o ]] || objs+=("$o")
    done
    local merged=$work/libpq-merged
    mkdir -p "$merged/common" "$merged/port"
    (cd "$merged/common" && $host-ar x "$src/build/src/common/libpgcommon_shlib.a")
    (cd "$merged/port" && $host-ar x "$src/build/src/port/libpgport_shlib.a")
    # libpq brings a small pthread emulation of its own whose functions have
    # the names of winpthreads' (which the C++ runtime links): they are renamed
    # in every object, so that libpq keeps its own and the program the real ones.
    $host-nm -g --defined-only src/interfaces/libpq/pthread-win32.o |
      awk '$3 ~ /^pthread_/ { print $3, "pq_" $3 }' >"$merged/pthread.map"
    for o in "${objs[@]}" "$merged"/common/*.o "$merged"/port/*.o; do
      $host-objcopy --redefine-syms="$merged/pthread.map" "$o"
    done
    rm -f "$prefix.new/lib/libpq.a"
    $host-ar qcs "$prefix.new/lib/libpq.a" "${objs[@]}" "$merged"/common/*.o "$merged"/port/*.o
    cp ../src/interfaces/libpq/libpq-fe.h src/include/pg_config_ext.h \
      ../src/include/postgres_ext.h "$prefix.new/include/"
    local version
    version=$(sed -n 's/^#define PG_VERSION "\(.*\)"/\1/p' src/include/pg_config.h)
    cat >"$prefix.new/lib/pkgconfig/libpq.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libpq
Description: PostgreSQL client library (static, without SSL, cross-built for $host)
Version: $version
Libs: -L\${libdir} -lpq -lsecur32 -lws2_32 -lshell32 -ladvapi32
Cflags: -I\${includedir}
EOF
  )
}

build_sqlite &
sqlite_pid=$!
build_libpq &
pg_pid=$!
status=0
wait "$sqlite_pid" || status=1
wait "$pg_pid" || status=1
((status == 0)) || { echo "build-win-deps: a dependency failed to build" >&2; exit 1; }

echo "$stamp" >"$prefix.new/stamp"
rm -rf "$prefix"
mv "$prefix.new" "$prefix"
echo "-- Windows dependencies staged in $prefix" >&2
echo "$prefix"
