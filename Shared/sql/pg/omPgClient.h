// PostgreSQL's client layer for the SQL storage engine: connections whose
// statements run with text parameters and answer the server's texts, and
// PostgreSQL's dialect.
#pragma once

#include <memory>
#include <string>

#include "omPg.h"
#include "omSqlDialects.h"  // PgDialect

namespace om {

// Opens connections with aConnInfo (a libpq URI or key=value text). Values
// arrive as the server's texts, which the engine's readers parse; a NULL is told
// apart from the empty text. Opening raises EPgNativeException when the server
// cannot be reached or refuses.
std::unique_ptr<IomSqlClient> NewPgClient(std::string aConnInfo);

// The libpq connection under aConnection, which a client of NewPgClient
// opened; for the engine's administration, under its statement lock.
TomPgConnection& PgConnectionOf(IomSqlConnection& aConnection);

}  // namespace om
