// The PostgreSQL storage engine: keeps persistent objects in a PostgreSQL
// database over libpq by generating SQL with numbered parameters, behind
// IomDBEngine, so that record classes and tools work on it as on SQLite.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "omCore.h"
#include "omPg.h"
#include "omSqlEngine.h"

namespace om {

// What only the PostgreSQL engine offers.
class IomPgDBEngine : public virtual IInterface {
 public:
  // The connection text the engine was made with, password removed.
  virtual std::string ConnectionForDisplay() const = 0;
  // The server's version as libpq reports it (150018 for 15.18). Raises
  // EPgNativeException when the server cannot be reached.
  virtual int ServerVersion() = 0;
  // The name of the database connected to. The three below run under the
  // statement lock and raise EPgNativeException for the server's errors.
  virtual std::string DatabaseName() = 0;
  // The base tables of the current schema (the first on the search path), by name.
  virtual std::vector<std::u16string> Tables() = 0;
  // The number of rows of table aTable, whose name is quoted by the engine's rule.
  virtual std::int64_t TableRowCount(std::u16string_view aTable) = 0;
};

// One connection to one PostgreSQL database and the operations of IomDBEngine on
// it: the SQL storage engine (omSqlEngine.h) over PostgreSQL's client layer.
// Statements are built as on SQLite: the same written columns, NULL for a
// nullable null, the same texts for date-times, amounts and GUIDs, every value a
// "$n" parameter, never part of the text. A new row's key comes back through
// RETURNING, or the row is reloaded by its record GUID.
//
// The process's PostgreSQL engine is owned by PgEngine (see OpenPgDBEngine); any
// other instance belongs to whoever made it. Destruction closes the connection
// and clears DBEngine when that refers to the engine. Thread-safe for the
// IomDBEngine operations: one statement lock serialises every call on the
// connection; RunInTransaction holds it for its whole unit of work (it is
// re-entrant for that thread). Objects, sets and criteria passed in belong to
// the calling thread. Connect and destruction must not run while other threads
// use the engine. A connection the server dropped is reported by the statement
// that meets the loss (EPgConnectionLost, also from every later statement of a
// transaction unit running on it) and replaced, with the session settings made
// afresh, before the next statement outside a transaction unit. A unit whose
// COMMIT loses the connection raises ETransactionResolutionUnknown: whether it
// was committed is not known, so it must be checked rather than run again.
//
// The operations of IomDBEngine (inherited) have the SQLite engine's messages
// and refusals (a stored integer a 32-bit property cannot hold, a double that is
// not finite, a date-time outside years 1 to 9999, a new key beyond 32 bits, an
// update of a vanished row; see omSqliteDatabaseEngine.h), plus a text holding a
// NUL character, which PostgreSQL cannot store; database errors raise
// EPgNativeException. Stored forms: integer and bigint, double precision,
// numeric(19,4) amounts (exact over the whole currency range), boolean,
// timestamp, text. ExecuteCmd runs the command's statements (as one implicit
// transaction when there are several) and answers the rows they changed.
// RunInTransaction runs aWork between BEGIN and COMMIT under the statement lock;
// a call from inside aWork is a savepoint. It rolls back and re-raises when
// aWork raises, and raises EPgNativeException (SQLSTATE 25P02) without
// committing when a statement inside failed and aWork carried on regardless.
class TomPgDBEngine final : public TomSqlEngine, public IomPgDBEngine {
 public:
  // Remembers aConnInfo (a libpq URI or key=value text); the connection opens
  // with Connect or the first statement.
  explicit TomPgDBEngine(std::string aConnInfo);
  ~TomPgDBEngine() override;

  std::string ConnectionForDisplay() const override;
  int ServerVersion() override;
  std::string DatabaseName() override;
  std::vector<std::u16string> Tables() override;
  std::int64_t TableRowCount(std::u16string_view aTable) override;

 private:
  std::string fConnInfo;  // as given; may hold a password
};

// The process's PostgreSQL engine; null until OpenPgDBEngine. Owns the engine.
extern std::unique_ptr<TomPgDBEngine> PgEngine;

// Message of the refusal of a connection text that carries a password.
inline constexpr const char* kPasswordInUri =
    "The database URI holds a password; give it through PGPASSWORD, ~/.pgpass or a service "
    "file instead";

// Replaces PgEngine with a new engine on aConnInfo, connects and publishes it as
// DBEngine. Raises Exception for an empty text or one that carries a password
// (passwords belong in PGPASSWORD, ~/.pgpass or a service file), leaving the
// engines as they were, and EPgNativeException when the connection fails (the
// new engine then stays in PgEngine, closed, and DBEngine stays null).
TomPgDBEngine& OpenPgDBEngine(std::u16string_view aConnInfo);

// A name (single-byte ANSI text) as PostgreSQL SQL, UTF-8, by the engines' one
// identifier rule (SqlNameText): a plain identifier (ASCII letters, digits and
// "_", not starting with a digit) is written as it stands, so the server folds it
// to lower case exactly as it folds the unquoted names in criteria; one that is a
// keyword of SQLite or PostgreSQL is written as that folded name in double
// quotes, which means the same column. Any other name is double-quoted as it
// stands, inner quotes doubled. Never raises.
std::string PgFieldName(std::string_view aFieldName);
// A table name by the same rule. Never raises.
std::string PgTableName(std::u16string_view aTableName);

}  // namespace om
