// SQLite's client layer for the SQL storage engine: a connection with its cache
// of prepared statements behind IomSqlConnection, its opener, and SQLite's
// dialect.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "omSqlClient.h"
#include "omSqlEngine.h"
#include "omSqlite.h"

namespace om {

// How the SQLite engine writes SQL: names by the plain-identifier rule, named
// parameters (":NAME", or ":om$" and the property's position for other names),
// BEGIN IMMEDIATE, amounts as SQL numbers, the row id read back after an insert.
const TomSqlDialect& SqliteDialect() noexcept;

// One open SQLite connection with the file's exclusive lock and the engine's
// settings, and the statements it prepared, kept for reuse by their text. Not
// thread-safe: the engine's statement lock serialises every call.
class TomSqliteClientConnection final : public IomSqlConnection {
 public:
  // Opens aFileName (UTF-8, created for its owner only when missing) and takes
  // its exclusive lock. Raises EDatabaseInUse when another connection holds the
  // file, ESQLiteNativeException when it cannot be opened.
  explicit TomSqliteClientConnection(const std::string& aFileName);
  ~TomSqliteClientConnection() override;

  IomSqlStatement& Acquire(std::string_view aSql) override;
  void GiveBack(IomSqlStatement& aStatement) noexcept override;
  std::int64_t ExecuteScript(std::string_view aSql) override;
  void ExecuteControl(std::string_view aSql) override;
  std::int64_t Changes() const noexcept override;
  std::int64_t LastInsertKey() const noexcept override;
  TomSqlTransactionState TransactionState() const noexcept override;
  // A file connection is never lost.
  bool IsLost() const noexcept override { return false; }
  [[noreturn]] void RaiseFailedTransaction(const std::string& aCommitSql) override;

  // The connection itself, for the engine's administration.
  TomSqliteConnection& Raw() noexcept { return fConnection; }

 private:
  class TStatement;

  // Statements kept for reuse per connection.
  static constexpr std::size_t kStatementCacheSize = 64;

  TomSqliteConnection fConnection;
  TomSqliteStatementCache fStatements{kStatementCacheSize};  // finalised before fConnection closes
  std::deque<TStatement> fLent;  // statements lent out, the last lent last
};

// Opens connections to one file.
class TomSqliteClient final : public IomSqlClient {
 public:
  explicit TomSqliteClient(std::string aFileName) : fFileName(std::move(aFileName)) {}
  std::unique_ptr<IomSqlConnection> Open() override;

 private:
  std::string fFileName;  // UTF-8 path
};

}  // namespace om
