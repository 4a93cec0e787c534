// SQLite's client layer for the SQL storage engine: connections to one file,
// each with its cache of prepared statements, and SQLite's dialect.
#pragma once

#include <memory>
#include <string>

#include "omSqlDialects.h"  // SqliteDialect
#include "omSqlite.h"

namespace om {

// Opens connections to the file aFileName (UTF-8 path, created for its owner
// only when missing), each holding the file's exclusive lock and keeping the
// statements it prepared for reuse by their text. Opening raises EDatabaseInUse
// when another connection holds the file, ESQLiteNativeException when it cannot
// be opened.
std::unique_ptr<IomSqlClient> NewSqliteClient(std::string aFileName);

// The SQLite connection under aConnection, which a client of NewSqliteClient
// opened; for the engine's administration, under its statement lock.
TomSqliteConnection& SqliteConnectionOf(IomSqlConnection& aConnection);

}  // namespace om
