// The dialects of the database clients, each defined in its client's folder,
// for code that writes SQL for a client it has no engine of (the schema's
// statements, say).
#pragma once

#include "omSqlClient.h"

namespace om {

// SQLite's: names by the plain-identifier rule, named parameters (":NAME", or
// ":om$" and the property's position for other names), BEGIN IMMEDIATE,
// amounts as SQL numbers, the row id read back after an insert.
const TomSqlDialect& SqliteDialect() noexcept;

// PostgreSQL's: plain names unquoted (the server folds them as it folds the
// names in criteria), reserved words folded and quoted, "$n" parameters, amounts
// as exact decimal text, the new key returned by the insert itself.
const TomSqlDialect& PgDialect() noexcept;

}  // namespace om
