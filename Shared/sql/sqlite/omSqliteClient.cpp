// SQLite's client layer: statements lent from the cache, typed values read
// straight from SQLite, and the dialect.
#include "omSqliteClient.h"

#include <sqlite3.h>

#include "omSqlText.h"

namespace om {

namespace {

// The connection settings every open applies once it holds the file's exclusive
// lock (the locking mode again, so that the list is complete).
constexpr std::string_view kConnectionPragmas =
    "PRAGMA locking_mode = EXCLUSIVE;"
    "PRAGMA synchronous = FULL;"
    "PRAGMA cache_size = 10000;"
    "PRAGMA encoding = 'UTF-8';";
constexpr int kBusyTimeoutMs = 10000;

void AppendFieldName(std::string& aSql, std::string_view aAnsiName) {
  aSql += SqlNameText(aAnsiName);
}

void AppendInsertFieldName(std::string& aSql, std::string_view aAnsiName) {
  if (IsPlainSqlIdentifier(aAnsiName)) {
    aSql += '[';
    aSql += aAnsiName;
    aSql += ']';
    return;
  }
  aSql += SqlNameText(aAnsiName);
}

void AppendTableName(std::string& aSql, std::u16string_view aName) { aSql += SqlNameText(aName); }

// A plain name is its own parameter; any other takes the property's position,
// with a prefix no plain name can equal.
void AppendParam(std::string& aSql, std::string_view aAnsiName, std::size_t aPosition,
                 std::size_t /*aOrdinal*/) {
  if (IsPlainSqlIdentifier(aAnsiName)) {
    aSql += ':';
    aSql += aAnsiName;
    return;
  }
  aSql += ":om$";
  aSql += std::to_string(aPosition);
}

std::string RealText(double aValue) {
  char buffer[40];
  sqlite3_snprintf(sizeof buffer, buffer, "%!.15g", aValue);
  return buffer;
}

std::string NoKeySequence(std::string_view, std::string_view, std::int64_t) { return {}; }

constexpr TomSqlDialect kSqliteDialect{
    "sqlite",
    AppendFieldName,
    AppendTableName,
    AppendInsertFieldName,
    AppendParam,
    "?",
    false,
    "BEGIN IMMEDIATE",
    "SAVEPOINT ",
    "RELEASE ",
    "ROLLBACK TO ",
    "",
    false,
    "rowid",
    false,
    false,
    false,
    RealText,
    true,
    &TomPropertyKindFacts::SqliteType,
    " INTEGER PRIMARY KEY",
    "SELECT name FROM sqlite_master WHERE type = 'table' AND "
    "name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name",
    NoKeySequence,
};

}  // namespace

const TomSqlDialect& SqliteDialect() noexcept { return kSqliteDialect; }

// A statement lent from the cache; gives it back when it goes.
class TomSqliteClientConnection::TStatement final : public IomSqlStatement {
 public:
  explicit TStatement(TomSqliteStatementCache::TLease aLease) : fLease(std::move(aLease)) {}

  void Bind(const std::vector<TomSqlParam>& aParams) override {
    int position = 0;
    for (const TomSqlParam& param : aParams) {
      ++position;
      const int index =
          param.Name.empty() ? position : fLease->ParameterIndex(param.Name.c_str());
      if (index == 0) continue;  // the text does not use it
      switch (param.Type) {
        case TomSqlType::Integer:
          fLease->BindInt64(index, param.Integer);
          break;
        case TomSqlType::Real:
          fLease->BindDouble(index, param.Real);
          break;
        case TomSqlType::Text:
          fLease->BindText(index, param.Text);
          break;
        case TomSqlType::Null:
          fLease->BindNull(index);
          break;
      }
    }
  }
  bool Step() override { return fLease->Step(); }
  void Execute() override { fLease->Execute(); }
  std::int32_t ColumnCount() const noexcept override { return fLease->ColumnCount(); }
  std::int32_t ColumnIndex(std::string_view aName, std::int32_t aHint) const noexcept override {
    return fLease->ColumnIndex(aName, aHint);
  }
  TomSqlValue Column(std::int32_t aColumn) const noexcept override {
    const TomSqliteValue value = fLease->Column(aColumn);
    TomSqlValue out;
    switch (value.Type) {
      case TomSqliteType::Null:
        break;
      case TomSqliteType::Integer:
        out.Type = TomSqlType::Integer;
        out.Integer = value.Integer;
        break;
      case TomSqliteType::Float:
        out.Type = TomSqlType::Real;
        out.Real = value.Float;
        break;
      case TomSqliteType::Text:
      case TomSqliteType::Blob:
        out.Type = TomSqlType::Text;
        out.Text = value.Text;
        break;
    }
    return out;
  }
  int Generation() const noexcept override { return fLease->Reprepares(); }
  std::string TracedSql() const override { return fLease->ExpandedSql(); }
  std::unique_ptr<TomSqlStatementMemo>& Memo() noexcept override { return fLease.Memo(); }

 private:
  TomSqliteStatementCache::TLease fLease;
};

TomSqliteClientConnection::TomSqliteClientConnection(const std::string& aFileName)
    : fConnection(aFileName) {
  // Two processes that each kept the lock of their first read could then never
  // write; taking the whole file at open tells the second one at once.
  fConnection.LockExclusively();
  fConnection.SetBusyTimeout(kBusyTimeoutMs);
  fConnection.Execute(kConnectionPragmas);
}

TomSqliteClientConnection::~TomSqliteClientConnection() {
  fLent.clear();
  fStatements.Clear();  // before the connection closes
}

IomSqlStatement& TomSqliteClientConnection::Acquire(std::string_view aSql) {
  return fLent.emplace_back(fStatements.Acquire(fConnection, aSql));
}

void TomSqliteClientConnection::GiveBack(IomSqlStatement& /*aStatement*/) noexcept {
  fLent.pop_back();
}

std::int64_t TomSqliteClientConnection::ExecuteScript(std::string_view aSql) {
  return fConnection.ExecuteCountingChanges(aSql);
}

void TomSqliteClientConnection::ExecuteControl(std::string_view aSql) { fConnection.Execute(aSql); }

std::int64_t TomSqliteClientConnection::Changes() const noexcept { return fConnection.Changes(); }

std::int64_t TomSqliteClientConnection::LastInsertKey() const noexcept {
  return fConnection.LastInsertRowId();
}

TomSqlTransactionState TomSqliteClientConnection::TransactionState() const noexcept {
  // SQLite has no failed state: a failure either leaves the transaction open
  // or ends it.
  return fConnection.InTransaction() ? TomSqlTransactionState::Open : TomSqlTransactionState::Idle;
}

void TomSqliteClientConnection::RaiseFailedTransaction(const std::string& aCommitSql) {
  throw ESQLiteNativeException(SQLITE_ERROR,
                               "The transaction was rolled back because a statement in it failed",
                               aCommitSql);
}

std::unique_ptr<IomSqlConnection> TomSqliteClient::Open() {
  return std::make_unique<TomSqliteClientConnection>(fFileName);
}

}  // namespace om
