// The versions --version reports: Korvath's own, and those of the SQLite and
// libpq libraries the process runs with (which may be newer than the headers it
// was built with).
#include <string>

#include "KorvathCommands.h"
#include "omPg.h"
#include "omSqlite.h"

namespace korvath {

std::string VersionText() {
  return std::string("Korvath ") + KORVATH_VERSION + "\nSQLite " + om::SqliteLibraryVersion() +
         "\nlibpq " + om::PgLibraryVersion() + "\n";
}

}  // namespace korvath
