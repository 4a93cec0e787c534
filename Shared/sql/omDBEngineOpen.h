// Opening the process's storage engine by the name of its database: a
// PostgreSQL connection URI or a SQLite file path.
#pragma once

#include <memory>
#include <string_view>

#include "omCore.h"

namespace om {

// True when aDatabase is a PostgreSQL connection URI ("postgresql://" or
// "postgres://", letters in any case).
bool IsPgConnectionUri(std::u16string_view aDatabase);

// Opens aDatabase with the PostgreSQL engine when it is a PostgreSQL URI and with
// the SQLite engine otherwise (OpenPgDBEngine, OpenSqliteDBEngine), after
// destroying whichever engine the process had, and answers the new engine, which
// is published as DBEngine. Raises what the chosen open raises; DBEngine then
// stays null.
IomDBEngine& OpenDBEngine(std::u16string_view aDatabase);

// A second engine on aDatabase, chosen the same way, connected but neither
// published nor kept: the caller owns it (the other side of a copy, say). Raises
// as OpenDBEngine.
std::unique_ptr<IomDBEngine> NewDBEngine(std::u16string_view aDatabase);

}  // namespace om
