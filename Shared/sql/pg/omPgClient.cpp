// PostgreSQL's client layer: text parameters, text values, statements reused
// from a small pool, and the dialect with PostgreSQL's naming rule.
#include "omPgClient.h"

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <deque>
#include <utility>

#include "omDBEngineSupport.h"

namespace om {

namespace {

using detail::FieldNameUtf8;

// ---------------------------------------------------------------------------
// Names

// PostgreSQL 15's keywords that cannot stand unquoted as a column or table name
// in every position (all but the unreserved ones), upper case, sorted.
constexpr std::array<std::string_view, 151> kReservedWords = {"ALL",
                                                              "ANALYSE",
                                                              "ANALYZE",
                                                              "AND",
                                                              "ANY",
                                                              "ARRAY",
                                                              "AS",
                                                              "ASC",
                                                              "ASYMMETRIC",
                                                              "AUTHORIZATION",
                                                              "BETWEEN",
                                                              "BIGINT",
                                                              "BINARY",
                                                              "BIT",
                                                              "BOOLEAN",
                                                              "BOTH",
                                                              "CASE",
                                                              "CAST",
                                                              "CHAR",
                                                              "CHARACTER",
                                                              "CHECK",
                                                              "COALESCE",
                                                              "COLLATE",
                                                              "COLLATION",
                                                              "COLUMN",
                                                              "CONCURRENTLY",
                                                              "CONSTRAINT",
                                                              "CREATE",
                                                              "CROSS",
                                                              "CURRENT_CATALOG",
                                                              "CURRENT_DATE",
                                                              "CURRENT_ROLE",
                                                              "CURRENT_SCHEMA",
                                                              "CURRENT_TIME",
                                                              "CURRENT_TIMESTAMP",
                                                              "CURRENT_USER",
                                                              "DEC",
                                                              "DECIMAL",
                                                              "DEFAULT",
                                                              "DEFERRABLE",
                                                              "DESC",
                                                              "DISTINCT",
                                                              "DO",
                                                              "ELSE",
                                                              "END",
                                                              "EXCEPT",
                                                              "EXISTS",
                                                              "EXTRACT",
                                                              "FALSE",
                                                              "FETCH",
                                                              "FLOAT",
                                                              "FOR",
                                                              "FOREIGN",
                                                              "FREEZE",
                                                              "FROM",
                                                              "FULL",
                                                              "GRANT",
                                                              "GREATEST",
                                                              "GROUP",
                                                              "GROUPING",
                                                              "HAVING",
                                                              "ILIKE",
                                                              "IN",
                                                              "INITIALLY",
                                                              "INNER",
                                                              "INOUT",
                                                              "INT",
                                                              "INTEGER",
                                                              "INTERSECT",
                                                              "INTERVAL",
                                                              "INTO",
                                                              "IS",
                                                              "ISNULL",
                                                              "JOIN",
                                                              "LATERAL",
                                                              "LEADING",
                                                              "LEAST",
                                                              "LEFT",
                                                              "LIKE",
                                                              "LIMIT",
                                                              "LOCALTIME",
                                                              "LOCALTIMESTAMP",
                                                              "NATIONAL",
                                                              "NATURAL",
                                                              "NCHAR",
                                                              "NONE",
                                                              "NORMALIZE",
                                                              "NOT",
                                                              "NOTNULL",
                                                              "NULL",
                                                              "NULLIF",
                                                              "NUMERIC",
                                                              "OFFSET",
                                                              "ON",
                                                              "ONLY",
                                                              "OR",
                                                              "ORDER",
                                                              "OUT",
                                                              "OUTER",
                                                              "OVERLAPS",
                                                              "OVERLAY",
                                                              "PLACING",
                                                              "POSITION",
                                                              "PRECISION",
                                                              "PRIMARY",
                                                              "REAL",
                                                              "REFERENCES",
                                                              "RETURNING",
                                                              "RIGHT",
                                                              "ROW",
                                                              "SELECT",
                                                              "SESSION_USER",
                                                              "SETOF",
                                                              "SIMILAR",
                                                              "SMALLINT",
                                                              "SOME",
                                                              "SUBSTRING",
                                                              "SYMMETRIC",
                                                              "TABLE",
                                                              "TABLESAMPLE",
                                                              "THEN",
                                                              "TIME",
                                                              "TIMESTAMP",
                                                              "TO",
                                                              "TRAILING",
                                                              "TREAT",
                                                              "TRIM",
                                                              "TRUE",
                                                              "UNION",
                                                              "UNIQUE",
                                                              "USER",
                                                              "USING",
                                                              "VALUES",
                                                              "VARCHAR",
                                                              "VARIADIC",
                                                              "VERBOSE",
                                                              "WHEN",
                                                              "WHERE",
                                                              "WINDOW",
                                                              "WITH",
                                                              "XMLATTRIBUTES",
                                                              "XMLCONCAT",
                                                              "XMLELEMENT",
                                                              "XMLEXISTS",
                                                              "XMLFOREST",
                                                              "XMLNAMESPACES",
                                                              "XMLPARSE",
                                                              "XMLPI",
                                                              "XMLROOT",
                                                              "XMLSERIALIZE",
                                                              "XMLTABLE"};

bool IsIdentStart(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsIdentPart(char32_t c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

template <class TChar>
bool IsPlainIdentifier(std::basic_string_view<TChar> aName) {
  if (aName.empty() || !IsIdentStart(static_cast<char32_t>(aName.front()))) return false;
  for (TChar c : aName)
    if (!IsIdentPart(static_cast<char32_t>(c))) return false;
  return true;
}

bool IsReservedWord(std::string_view aPlainName) {
  // No keyword is longer than 17 letters; upper-casing into a fixed buffer keeps
  // the lookup free of allocations, as it runs for every name of every statement.
  char upper[24];
  if (aPlainName.size() > sizeof upper) return false;
  for (std::size_t i = 0; i < aPlainName.size(); ++i) {
    const char c = aPlainName[i];
    upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return std::binary_search(kReservedWords.begin(), kReservedWords.end(),
                            std::string_view(upper, aPlainName.size()));
}

void AppendQuotedIdentifier(std::string& aSql, std::string_view aUtf8Name) {
  aSql += '"';
  for (char c : aUtf8Name) {
    if (c == '"') aSql += '"';
    aSql += c;
  }
  aSql += '"';
}

// aUtf8Name is plain (ASCII) or not; writes it by the rule of PgFieldName.
void AppendName(std::string& aSql, std::string_view aUtf8Name, bool aPlain) {
  if (!aPlain) {
    AppendQuotedIdentifier(aSql, aUtf8Name);
    return;
  }
  if (!IsReservedWord(aUtf8Name)) {
    aSql += aUtf8Name;
    return;
  }
  std::string folded(aUtf8Name);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  AppendQuotedIdentifier(aSql, folded);
}

void AppendFieldName(std::string& aSql, std::string_view aAnsiName) {
  const bool plain = IsPlainIdentifier(aAnsiName);
  if (plain)
    AppendName(aSql, aAnsiName, true);
  else
    AppendName(aSql, FieldNameUtf8(aAnsiName), false);
}

void AppendTableName(std::string& aSql, std::u16string_view aName) {
  AppendName(aSql, Utf16ToUtf8(aName), IsPlainIdentifier(aName));
}

void AppendParam(std::string& aSql, std::string_view /*aAnsiName*/, std::size_t /*aPosition*/,
                 std::size_t aOrdinal) {
  aSql += '$';
  detail::AppendDecimal(aSql, static_cast<std::int64_t>(aOrdinal));
}

std::string DoubleText(double aValue) {
  if (std::isnan(aValue)) return "NaN";
  if (std::isinf(aValue)) return aValue > 0 ? "Infinity" : "-Infinity";
  char buffer[40];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, aValue).ptr;  // shortest exact
  return std::string(buffer, end);
}

std::string KeySequenceSql(std::string_view aTable, std::string_view aKeyField,
                           std::int64_t aNextKey) {
  std::string key(aKeyField);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return "select setval(pg_get_serial_sequence('" + std::string(aTable) + "', '" + key + "'), " +
         std::to_string(aNextKey) + ", false)";
}

std::string ExactValueText(TomPropertyKind aKind, const std::string& aColumn) {
  switch (aKind) {
    case TomPropertyKind::String:
    case TomPropertyKind::Guid:
      return aColumn;
    case TomPropertyKind::Integer:
    case TomPropertyKind::Int64:
      return aColumn + "::text";
    case TomPropertyKind::Boolean:
      return "(CASE WHEN " + aColumn + " THEN '1' ELSE '0' END)";
    case TomPropertyKind::Currency:
      return "(" + aColumn + " * 10000)::bigint::text";
    case TomPropertyKind::DateTime:
    case TomPropertyKind::Date:
      return "to_char(" + aColumn + ", 'YYYY-MM-DD HH24:MI:SS.MS')";
    case TomPropertyKind::Double:
    case TomPropertyKind::Other:
      break;
  }
  return {};
}

constexpr TomSqlDialect kPgDialect{
    "postgresql",
    AppendFieldName,
    AppendTableName,
    AppendFieldName,
    AppendParam,
    "$1",
    true,
    "BEGIN",
    "SAVEPOINT ",
    "RELEASE SAVEPOINT ",
    "ROLLBACK TO SAVEPOINT ",
    // PostgreSQL before 16 wants an alias on every derived table.
    " A",
    true,
    true,
    true,
    true,
    DoubleText,
    false,
    &TomPropertyKindFacts::PgType,
    " bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY",
    "SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema() "
    "AND table_type = 'BASE TABLE' ORDER BY table_name",
    KeySequenceSql,
    ExactValueText,
};

}  // namespace

const TomSqlDialect& PgDialect() noexcept { return kPgDialect; }

namespace {

class TClientConnection;

// A statement with its text, its parameters as texts and, once run, every row
// the server sent.
class TPooledStatement final : public IomSqlStatement {
 public:
  TPooledStatement(TomPgConnection& aConnection, std::int64_t& aChanges)
      : fConnection(aConnection), fChanges(aChanges) {}

  // Makes the statement ready for aSql; the memo made for the last text no
  // longer holds.
  void Start(std::string_view aSql) {
    fSql.assign(aSql);
    fParams.clear();
    fRun = false;
    fRow = -1;
    ++fGeneration;
  }
  // Frees the rows of the last run.
  void Finish() noexcept { fResult = TomPgResult(); }

  void Bind(std::span<const TomSqlParam> aParams) override {
    fParams.clear();
    fParams.reserve(aParams.size());
    for (const TomSqlParam& param : aParams) {
      TomPgParam& text = fParams.emplace_back();
      switch (param.Type) {
        case TomSqlType::Null:
          text.Null = true;
          break;
        case TomSqlType::Integer:
          detail::AppendDecimal(text.Text, param.Integer);
          break;
        case TomSqlType::Real:
          text.Text = DoubleText(param.Real);
          break;
        case TomSqlType::Text:
          text.Text = param.Text;
          break;
      }
    }
  }
  bool Step() override {
    if (!fRun) Run();
    ++fRow;
    return static_cast<std::size_t>(fRow) < fResult.RowCount();
  }
  void Execute() override {
    if (!fRun) Run();
  }
  std::int32_t ColumnCount() const noexcept override { return fResult.ColumnCount(); }
  std::int32_t ColumnIndex(std::string_view aName, std::int32_t aHint) const noexcept override {
    return fResult.ColumnIndex(aName, aHint);
  }
  TomSqlValue Column(std::int32_t aColumn) const noexcept override {
    const auto row = static_cast<std::size_t>(fRow);
    TomSqlValue value;
    value.Text = fResult.Text(row, aColumn);
    // A NULL reads as an empty text; only an empty text asks libpq which it is.
    if (!value.Text.empty() || !fResult.IsNull(row, aColumn)) value.Type = TomSqlType::Text;
    return value;
  }
  int Generation() const noexcept override { return fGeneration; }
  std::string TracedSql() const override { return fSql; }
  std::unique_ptr<TomSqlStatementMemo>& Memo() noexcept override { return fMemo; }

 private:
  void Run() {
    fResult =
        fParams.empty() ? fConnection.Execute(fSql) : fConnection.ExecuteParams(fSql, fParams);
    fRun = true;
    fChanges = fResult.ChangedRows();
  }

  TomPgConnection& fConnection;  // outlives the statement
  std::int64_t& fChanges;        // the connection's count of the last statement's changes
  std::string fSql;
  std::vector<TomPgParam> fParams;
  TomPgResult fResult;
  bool fRun = false;
  long fRow = -1;  // the row Step stopped at
  int fGeneration = 0;
  std::unique_ptr<TomSqlStatementMemo> fMemo;
};

// One open connection and the statements lent on it, reused from a pool. Not
// thread-safe: the engine's statement lock serialises every call.
class TClientConnection final : public IomSqlConnection {
 public:
  explicit TClientConnection(const std::string& aConnInfo) : fConnection(aConnInfo) {}

  IomSqlStatement& Acquire(std::string_view aSql) override {
    if (fLent == fPool.size()) fPool.emplace_back(fConnection, fChanges);
    TPooledStatement& statement = fPool[fLent++];
    statement.Start(aSql);
    return statement;
  }
  void GiveBack(IomSqlStatement& /*aStatement*/) noexcept override { fPool[--fLent].Finish(); }
  std::int64_t ExecuteScript(std::string_view aSql) override {
    fChanges = fConnection.ExecuteCountingChanges(aSql);
    return fChanges;
  }
  void ExecuteControl(std::string_view aSql) override { fConnection.Execute(aSql); }
  std::int64_t Changes() const noexcept override { return fChanges; }
  // Not asked: the dialect returns new keys with the insert.
  std::int64_t LastInsertKey() const noexcept override { return 0; }
  TomSqlTransactionState TransactionState() const noexcept override {
    switch (PQtransactionStatus(fConnection.Handle())) {
      case PQTRANS_IDLE:
        return TomSqlTransactionState::Idle;
      case PQTRANS_ACTIVE:
      case PQTRANS_INTRANS:
        return TomSqlTransactionState::Open;
      case PQTRANS_INERROR:
        return TomSqlTransactionState::Failed;
      case PQTRANS_UNKNOWN:
        break;
    }
    return TomSqlTransactionState::Unknown;
  }
  bool IsLost() const noexcept override { return !fConnection.IsOk(); }
  [[noreturn]] void RaiseFailedTransaction(const std::string& aCommitSql) override {
    throw EPgNativeException(
        "25P02", "The transaction was rolled back because a statement in it failed", aCommitSql);
  }

  TomPgConnection& Raw() noexcept { return fConnection; }

 private:
  TomPgConnection fConnection;
  std::int64_t fChanges = 0;           // rows the last statement changed
  std::deque<TPooledStatement> fPool;  // reused; the first fLent are lent out
  std::size_t fLent = 0;
};

}  // namespace

std::unique_ptr<IomSqlClient> NewPgClient(std::string aConnInfo) {
  return std::make_unique<TomSqlClientOf<TClientConnection>>(std::move(aConnInfo));
}

TomPgConnection& PgConnectionOf(IomSqlConnection& aConnection) {
  return static_cast<TClientConnection&>(aConnection).Raw();
}

}  // namespace om
