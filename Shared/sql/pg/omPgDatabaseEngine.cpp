// The PostgreSQL storage engine: the SQL engine over PostgreSQL's client layer,
// the engine's lifecycle and the server's facts.
//
// Names in SQL: PostgreSQL folds unquoted names to lower case, and criteria are
// finished conditions that name columns unquoted (NAME = 'x'), so the engine
// writes plain names unquoted as well and the schema creates them unquoted: the
// catalog holds "name", and the engine's statements, the schema and every
// criteria's text all mean that one column (see PgDialect).
#include "omPgDatabaseEngine.h"

#include <libpq-fe.h>

#include <mutex>
#include <utility>

#include "omPgClient.h"

namespace om {

std::unique_ptr<TomPgDBEngine> PgEngine;

std::string PgFieldName(std::string_view aFieldName) {
  return DialectFieldName(PgDialect(), aFieldName);
}

std::string PgTableName(std::u16string_view aTableName) {
  return DialectTableName(PgDialect(), aTableName);
}

TomPgDBEngine::TomPgDBEngine(std::string aConnInfo)
    : TomSqlEngine(NewPgClient(aConnInfo), PgDialect()), fConnInfo(std::move(aConnInfo)) {}

TomPgDBEngine::~TomPgDBEngine() = default;

std::string TomPgDBEngine::ConnectionForDisplay() const { return PgConnInfoForDisplay(fConnInfo); }

int TomPgDBEngine::ServerVersion() {
  std::lock_guard<std::recursive_mutex> guard(StatementLock());
  return PQserverVersion(PgConnectionOf(ConnectionLocked()).Handle());
}

std::string TomPgDBEngine::DatabaseName() {
  std::lock_guard<std::recursive_mutex> guard(StatementLock());
  const TomPgResult result =
      PgConnectionOf(ConnectionLocked()).Execute("SELECT current_database()");
  return std::string(result.Text(0, 0));
}

std::vector<std::u16string> TomPgDBEngine::Tables() { return TomSqlEngine::Tables(); }

std::int64_t TomPgDBEngine::TableRowCount(std::u16string_view aTable) {
  return TomSqlEngine::TableRowCount(aTable);
}

TomPgDBEngine& OpenPgDBEngine(std::u16string_view aConnInfo) {
  if (aConnInfo.empty()) throw Exception(kNoDatabaseFileName);
  const std::string connInfo = Utf16ToUtf8(aConnInfo);
  if (PgConnInfoHasPassword(connInfo)) throw Exception(kPasswordInUri);
  PgEngine.reset();  // the old engine clears DBEngine when it is the published one
  PgEngine = std::make_unique<TomPgDBEngine>(connInfo);
  PgEngine->Connect();
  DBEngine = PgEngine.get();
  return *PgEngine;
}

}  // namespace om
