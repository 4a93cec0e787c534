// The dialects of the database clients, each defined in its client's folder,
// for code that writes SQL for a client it has no engine of (the schema's
// statements, say).
#pragma once

#include "omSqlClient.h"

namespace om {

// Both write names by the engines' one identifier rule (SqlNameText: every
// keyword of either engine quoted), so that a schema copies both ways and
// criteria, which know no engine, mean the same columns on either. SQLite keeps
// a quoted keyword's letter case, PostgreSQL folds it as it folds bare names.

// SQLite's: names by that rule, named parameters (":NAME", or
// ":om$" and the property's position for other names), BEGIN IMMEDIATE,
// amounts as SQL numbers, the row id read back after an insert.
const TomSqlDialect& SqliteDialect() noexcept;

// PostgreSQL's: names by that rule (the server folds plain names as it folds
// the names in criteria), "$n" parameters, amounts
// as exact decimal text, the new key returned by the insert itself.
const TomSqlDialect& PgDialect() noexcept;

}  // namespace om
