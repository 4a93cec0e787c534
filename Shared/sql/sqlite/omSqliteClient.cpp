// SQLite's client layer: statements lent from the cache, typed values read
// straight from SQLite, and the dialect.
#include "omSqliteClient.h"

#include <sqlite3.h>

#include <deque>
#include <optional>
#include <utility>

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

// A keyword keeps its letter case, so that the schema names a column as its
// definition does.
void AppendFieldName(std::string& aSql, std::string_view aAnsiName) {
  aSql += SqlNameTextAsWritten(aAnsiName);
}

void AppendInsertFieldName(std::string& aSql, std::string_view aAnsiName) {
  if (IsPlainSqlIdentifier(aAnsiName)) {
    aSql += '[';
    aSql += aAnsiName;
    aSql += ']';
    return;
  }
  aSql += SqlNameTextAsWritten(aAnsiName);
}

void AppendTableName(std::string& aSql, std::u16string_view aName) {
  aSql += SqlNameTextAsWritten(aName);
}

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

std::string ExactValueText(TomPropertyKind aKind, const std::string& aColumn) {
  switch (aKind) {
    case TomPropertyKind::String:
    case TomPropertyKind::Guid:
    case TomPropertyKind::Integer:
    case TomPropertyKind::Int64:
    case TomPropertyKind::Boolean:
      return "CAST(" + aColumn + " AS TEXT)";
    case TomPropertyKind::Currency: {
      // Ten-thousandths, in integer arithmetic only: a double holds that count
      // exactly only up to 2^53. A whole amount is an integer; one with a
      // fraction a double, whose 15 significant digits (as the engine reads it)
      // are cut at the point and joined again.
      const std::string digits = "printf('%!.15g', " + aColumn + ")";
      const std::string point = "instr(" + digits + ", '.')";
      return "(CASE typeof(" + aColumn + ") WHEN 'integer' THEN CAST(" + aColumn +
             " * 10000 AS TEXT) WHEN 'real' THEN CAST(CAST(substr(" + digits + ", 1, " + point +
             " - 1) || substr(substr(" + digits + ", " + point +
             " + 1) || '0000', 1, 4) AS INTEGER) AS TEXT) ELSE CAST(CAST(round(CAST(" + aColumn +
             " AS NUMERIC) * 10000) AS INTEGER) AS TEXT) END)";
    }
    case TomPropertyKind::DateTime:
    case TomPropertyKind::Date:
      // A text that is no date-time stays itself, marked, rather than NULL.
      return "coalesce(strftime('%Y-%m-%d %H:%M:%f', " + aColumn + "), 'text:' || " + aColumn + ")";
    case TomPropertyKind::Double:
    case TomPropertyKind::Other:
      break;
  }
  return {};
}

// SQLite's own upper() changes only the ASCII letters (without the ICU extension,
// which this library is not built with).
std::string AsciiUpperSql(std::string_view aExpression) {
  return "upper(" + std::string(aExpression) + ")";
}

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
    // A read transaction of SQLite's sees one state of the file until it ends.
    "BEGIN DEFERRED",
    "",
    false,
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
    ExactValueText,
    AsciiUpperSql,
};

}  // namespace

const TomSqlDialect& SqliteDialect() noexcept { return kSqliteDialect; }

namespace {

// A column straight from SQLite into the engine's value: a load reads every
// column of every row here, and going through TomSqliteStatement::Column's own
// value first made a load by key measurably slower. The value is SQLite's
// unprotected kind, sound because the connection's owner serialises every call.
inline TomSqlValue ValueOf(sqlite3_stmt* aHandle, int aColumn) noexcept {
  sqlite3_value* column = sqlite3_column_value(aHandle, aColumn);
  TomSqlValue out;
  switch (sqlite3_value_type(column)) {
    case SQLITE_INTEGER:
      out.Type = TomSqlType::Integer;
      out.Integer = sqlite3_value_int64(column);
      break;
    case SQLITE_FLOAT:
      out.Type = TomSqlType::Real;
      out.Real = sqlite3_value_double(column);
      break;
    case SQLITE_TEXT: {
      // Text first, then its length: the order SQLite documents as safe.
      const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(column));
      out.Type = TomSqlType::Text;
      if (data != nullptr) out.Text = {data, static_cast<std::size_t>(sqlite3_value_bytes(column))};
      break;
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const char*>(sqlite3_value_blob(column));
      out.Type = TomSqlType::Text;
      if (data != nullptr) out.Text = {data, static_cast<std::size_t>(sqlite3_value_bytes(column))};
      break;
    }
    default:
      break;
  }
  return out;
}

// A statement lent from the cache; gives it back when it goes.
class TLentStatement final : public IomSqlStatement {
 public:
  explicit TLentStatement(TomSqliteStatementCache::TLease aLease) : fLease(std::move(aLease)) {}

  void Bind(std::span<const TomSqlParam> aParams) override {
    int position = 0;
    for (const TomSqlParam& param : aParams) {
      ++position;
      const int index = param.Name.empty() ? position : fLease->ParameterIndex(param.Name.c_str());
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
    return ValueOf(fLease->Handle(), aColumn);
  }
  void Columns(std::span<TomSqlValue> aValues) const noexcept override {
    sqlite3_stmt* const handle = fLease->Handle();
    for (std::size_t i = 0; i < aValues.size(); ++i)
      aValues[i] = ValueOf(handle, static_cast<int>(i));
  }
  int Generation() const noexcept override { return fLease->Reprepares(); }
  std::string TracedSql() const override { return fLease->ExpandedSql(); }
  std::unique_ptr<TomSqlStatementMemo>& Memo() noexcept override { return fLease.Memo(); }

 private:
  TomSqliteStatementCache::TLease fLease;
};

// One open connection with the file's exclusive lock and the engine's settings,
// and the statements it prepared. Not thread-safe: the engine's statement lock
// serialises every call.
class TClientConnection final : public IomSqlConnection {
 public:
  explicit TClientConnection(const std::string& aFileName) : fConnection(aFileName) {
    // Two processes that each kept the lock of their first read could then never
    // write; taking the whole file at open tells the second one at once.
    fConnection.LockExclusively();
    fConnection.SetBusyTimeout(kBusyTimeoutMs);
    fConnection.Execute(kConnectionPragmas);
  }
  ~TClientConnection() override {
    fLent.clear();
    fStatements.Clear();  // before the connection closes
  }

  IomSqlStatement& Acquire(std::string_view aSql) override {
    if (fLentCount == fLent.size()) fLent.emplace_back();
    std::optional<TLentStatement>& slot = fLent[fLentCount];
    slot.emplace(fStatements.Acquire(fConnection, aSql));
    ++fLentCount;
    return *slot;
  }
  void GiveBack(IomSqlStatement& /*aStatement*/) noexcept override { fLent[--fLentCount].reset(); }
  std::int64_t ExecuteScript(std::string_view aSql) override {
    return fConnection.ExecuteCountingChanges(aSql);
  }
  void ExecuteControl(std::string_view aSql) override { fConnection.Execute(aSql); }
  std::int64_t Changes() const noexcept override { return fConnection.Changes(); }
  std::int64_t LastInsertKey() const noexcept override { return fConnection.LastInsertRowId(); }
  // SQLite has no failed state: a failure either leaves the transaction open
  // or ends it.
  TomSqlTransactionState TransactionState() const noexcept override {
    return fConnection.InTransaction() ? TomSqlTransactionState::Open
                                       : TomSqlTransactionState::Idle;
  }
  // A file connection is never lost.
  bool IsLost() const noexcept override { return false; }
  [[noreturn]] void RaiseLost(const std::string& aSql) override {
    throw ESQLiteNativeException(SQLITE_MISUSE, "The database connection is not open", aSql);
  }
  [[noreturn]] void RaiseFailedTransaction(const std::string& aCommitSql) override {
    throw ESQLiteNativeException(SQLITE_ERROR,
                                 "The transaction was rolled back because a statement in it failed",
                                 aCommitSql);
  }

  TomSqliteConnection& Raw() noexcept { return fConnection; }

 private:
  // Statements kept for reuse per connection.
  static constexpr std::size_t kStatementCacheSize = 64;

  TomSqliteConnection fConnection;
  TomSqliteStatementCache fStatements{kStatementCacheSize};  // finalised before fConnection closes
  // Statements lent out, the last lent last, in slots kept for reuse; the first
  // fLentCount hold one.
  std::deque<std::optional<TLentStatement>> fLent;
  std::size_t fLentCount = 0;
};

}  // namespace

TomSqliteConnection& SqliteConnectionOf(IomSqlConnection& aConnection) {
  return static_cast<TClientConnection&>(aConnection).Raw();
}

std::unique_ptr<IomSqlClient> NewSqliteClient(std::string aFileName) {
  return std::make_unique<TomSqlClientOf<TClientConnection>>(std::move(aFileName));
}

}  // namespace om
