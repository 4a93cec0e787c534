// PostgreSQL's client layer for the SQL storage engine: a connection behind
// IomSqlConnection whose statements run with text parameters and answer text
// values, its opener, and PostgreSQL's dialect.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "omPg.h"
#include "omSqlClient.h"
#include "omSqlEngine.h"

namespace om {

// How the PostgreSQL engine writes SQL: plain names unquoted (the server folds
// them as it folds the names in criteria), reserved words folded and quoted,
// "$n" parameters, amounts as exact decimal text, the new key returned by the
// insert itself.
const TomSqlDialect& PgDialect() noexcept;

// One open PostgreSQL connection and the statements lent on it. Values arrive
// as the server's texts, which the engine's readers parse; a NULL is told apart
// from the empty text. Not thread-safe: the engine's statement lock serialises
// every call.
class TomPgClientConnection final : public IomSqlConnection {
 public:
  // Opens aConnInfo. Raises EPgNativeException when the server cannot be
  // reached or refuses.
  explicit TomPgClientConnection(const std::string& aConnInfo);
  ~TomPgClientConnection() override;

  IomSqlStatement& Acquire(std::string_view aSql) override;
  void GiveBack(IomSqlStatement& aStatement) noexcept override;
  std::int64_t ExecuteScript(std::string_view aSql) override;
  void ExecuteControl(std::string_view aSql) override;
  std::int64_t Changes() const noexcept override { return fChanges; }
  // Not used: the dialect returns new keys with the insert.
  std::int64_t LastInsertKey() const noexcept override { return 0; }
  TomSqlTransactionState TransactionState() const noexcept override;
  bool IsLost() const noexcept override { return !fConnection.IsOk(); }
  [[noreturn]] void RaiseFailedTransaction(const std::string& aCommitSql) override;

  // The connection itself, for the engine's administration.
  TomPgConnection& Raw() noexcept { return fConnection; }

 private:
  class TStatement;

  TomPgConnection fConnection;
  std::deque<TStatement> fStatements;  // reused; the first fLent are lent out
  std::size_t fLent = 0;
  std::int64_t fChanges = 0;  // rows the last statement changed
};

// Opens connections with one connection text.
class TomPgClient final : public IomSqlClient {
 public:
  explicit TomPgClient(std::string aConnInfo) : fConnInfo(std::move(aConnInfo)) {}
  std::unique_ptr<IomSqlConnection> Open() override;

 private:
  std::string fConnInfo;  // as given; may hold a password
};

}  // namespace om
