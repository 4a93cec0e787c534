// The versions --version reports: Korvath's own, and those of the SQLite and
// libpq libraries the process runs with (which may be newer than the headers it
// was built with).
#include <libpq-fe.h>
#include <sqlite3.h>

#include <string>

#include "KorvathCommands.h"

namespace korvath {

namespace {

// libpq's version number (150018, or 90624 before 10) as its releases are named.
std::string PgVersionText(int aVersion) {
  if (aVersion >= 100000) {
    return std::to_string(aVersion / 10000) + "." + std::to_string(aVersion % 10000);
  }
  return std::to_string(aVersion / 10000) + "." + std::to_string(aVersion / 100 % 100) + "." +
         std::to_string(aVersion % 100);
}

}  // namespace

std::string VersionText() {
  return std::string("Korvath ") + KORVATH_VERSION + "\nSQLite " + sqlite3_libversion() +
         "\nlibpq " + PgVersionText(PQlibVersion()) + "\n";
}

}  // namespace korvath
