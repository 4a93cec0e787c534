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

// Rows fetched at a time by a chunked statement.
constexpr int kChunkRows = 2000;

// A statement with its text, its parameters as texts and, once run, every row
// the server sent; or, chunked, the rows of its cursor a chunk at a time.
//
// A chunked statement reads through a cursor, which lives in a transaction: the
// caller's, or one of its own that it begins when it runs and ends when it is
// given back. Between two chunks the connection is idle, so other statements
// may run meanwhile.
class TPooledStatement final : public IomSqlStatement {
 public:
  TPooledStatement(TomPgConnection& aConnection, std::int64_t& aChanges, std::size_t aSlot)
      : fConnection(aConnection), fChanges(aChanges), fCursor("om_rows_" + std::to_string(aSlot)) {}

  // Makes the statement ready for aSql, chunked or not; the memo made for the
  // last text no longer holds.
  void Start(std::string_view aSql, bool aChunked) {
    fSql.assign(aSql);
    fParams.clear();
    fRun = false;
    fRow = -1;
    fChunked = aChunked;
    fLastChunk = false;
    ++fGeneration;
  }
  // Frees the rows of the last run, and closes its cursor and ends the
  // transaction begun for it (committing unless it failed). Errors of the
  // server are dropped here: the rows were read, and the engine finds a
  // connection that is no longer sound by itself.
  void Finish() noexcept {
    fResult = TomPgResult();
    try {
      if (fCursorOpen && PQtransactionStatus(fConnection.Handle()) == PQTRANS_INTRANS)
        fConnection.Execute("CLOSE " + fCursor);
    } catch (...) {
    }
    fCursorOpen = false;
    if (!fOwnTransaction) return;
    fOwnTransaction = false;
    try {
      const bool failed = PQtransactionStatus(fConnection.Handle()) == PQTRANS_INERROR;
      fConnection.Execute(failed ? "ROLLBACK" : "COMMIT");
    } catch (...) {
    }
  }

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
    if (static_cast<std::size_t>(fRow) < fResult.RowCount()) return true;
    if (!fChunked || fLastChunk) return false;
    FetchChunk();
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
    if (fChunked) {
      OpenCursor();
      return;
    }
    fResult =
        fParams.empty() ? fConnection.Execute(fSql) : fConnection.ExecuteParams(fSql, fParams);
    fRun = true;
    fChanges = fResult.ChangedRows();
  }

  void OpenCursor() {
    if (!fConnection.InTransaction()) {
      fConnection.Execute("BEGIN");
      fOwnTransaction = true;
    }
    const std::string declare = "DECLARE " + fCursor + " NO SCROLL CURSOR FOR " + fSql;
    if (fParams.empty())
      fConnection.Execute(declare);
    else
      fConnection.ExecuteParams(declare, fParams);
    fCursorOpen = true;
    fRun = true;
    fChanges = 0;
    FetchChunk();
  }

  void FetchChunk() {
    fResult = fConnection.Execute("FETCH " + std::to_string(kChunkRows) + " FROM " + fCursor);
    fRow = -1;
    fLastChunk = fResult.RowCount() < static_cast<std::size_t>(kChunkRows);
  }

  TomPgConnection& fConnection;  // outlives the statement
  std::int64_t& fChanges;        // the connection's count of the last statement's changes
  const std::string fCursor;     // the cursor's name, one per pool slot
  bool fChunked = false;         // reads through fCursor
  bool fCursorOpen = false;
  bool fOwnTransaction = false;  // began the transaction fCursor lives in
  bool fLastChunk = false;       // the cursor has no rows beyond fResult's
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
class TClientConnection final : public IomSqlConnection,
                                public IomSqlChunkedReads,
                                public IomSqlBulkInsert {
 public:
  explicit TClientConnection(const std::string& aConnInfo) : fConnection(aConnInfo) {}

  IomSqlStatement& Acquire(std::string_view aSql) override { return Lend(aSql, false); }
  IomSqlStatement& AcquireChunked(std::string_view aSql) override { return Lend(aSql, true); }
  std::unique_ptr<IomSqlRowWriter> BeginInsert(std::string_view aTable,
                                               std::span<const std::string> aColumns) override;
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
  IomSqlStatement& Lend(std::string_view aSql, bool aChunked) {
    if (fLent == fPool.size()) fPool.emplace_back(fConnection, fChanges, fPool.size());
    TPooledStatement& statement = fPool[fLent++];
    statement.Start(aSql, aChunked);
    return statement;
  }

  TomPgConnection fConnection;
  std::int64_t fChanges = 0;           // rows the last statement changed
  std::deque<TPooledStatement> fPool;  // reused; the first fLent are lent out
  std::size_t fLent = 0;
};

// Appends aText as a value of COPY's text format: backslash, tab, line feed and
// carriage return escaped, everything else as it is.
void AppendCopyText(std::string& aOut, std::string_view aText) {
  for (const char c : aText) {
    switch (c) {
      case '\\':
        aOut += "\\\\";
        break;
      case '\t':
        aOut += "\\t";
        break;
      case '\n':
        aOut += "\\n";
        break;
      case '\r':
        aOut += "\\r";
        break;
      default:
        aOut += c;
    }
  }
}

// Rows gathered in COPY's text format and sent with one COPY per batch. Between
// batches the connection is idle, so other statements (a record class's
// constructor asking the database) may run while rows are added. The values
// are the texts a parameter of the same value would send, so the server reads
// them alike.
class TCopyWriter final : public IomSqlRowWriter {
 public:
  TCopyWriter(TomPgConnection& aConnection, std::string_view aTable,
              std::span<const std::string> aColumns)
      : fConnection(aConnection), fColumns(aColumns.size()) {
    fCopySql = "COPY ";
    fCopySql += aTable;
    fCopySql += " (";
    for (std::size_t i = 0; i < aColumns.size(); ++i)
      fCopySql += (i == 0 ? "" : ", ") + aColumns[i];
    fCopySql += ") FROM STDIN";
  }

  void Add(std::span<const TomSqlParam> aRow) override {
    if (aRow.size() != fColumns) {
      fFailedRow = fFirstHeld + fHeld;
      throw EPgNativeException("22023",
                               "A row of " + std::to_string(aRow.size()) + " values for " +
                                   std::to_string(fColumns) + " columns",
                               fCopySql);
    }
    bool first = true;
    for (const TomSqlParam& value : aRow) {
      if (!first) fData += '\t';
      first = false;
      switch (value.Type) {
        case TomSqlType::Null:
          fData += "\\N";
          break;
        case TomSqlType::Integer:
          detail::AppendDecimal(fData, value.Integer);
          break;
        case TomSqlType::Real:
          fData += DoubleText(value.Real);
          break;
        case TomSqlType::Text:
          AppendCopyText(fData, value.Text);
          break;
      }
    }
    fData += '\n';
    ++fHeld;
    if (fHeld >= kBatchRows || fData.size() >= kBatchBytes) Send();
  }
  void Finish() override { Send(); }
  std::int64_t FailedRow() const noexcept override { return fFailedRow; }

 private:
  static constexpr std::int64_t kBatchRows = 10000;
  static constexpr std::size_t kBatchBytes = 8u << 20;

  void Send() {
    if (fHeld == 0) return;
    std::int64_t line = -1;
    try {
      fConnection.CopyIn(fCopySql, fData, line);
    } catch (...) {
      fFailedRow = line > 0 && line <= fHeld ? fFirstHeld + line - 1 : -1;
      fData.clear();
      fHeld = 0;
      throw;
    }
    fData.clear();
    fFirstHeld += fHeld;
    fHeld = 0;
  }

  TomPgConnection& fConnection;  // outlives the writer
  std::size_t fColumns;          // values per row
  std::string fCopySql;
  std::string fData;            // the rows held back, COPY text format
  std::int64_t fFirstHeld = 0;  // the number of the first row held back
  std::int64_t fHeld = 0;       // rows held back
  std::int64_t fFailedRow = -1;
};

std::unique_ptr<IomSqlRowWriter> TClientConnection::BeginInsert(
    std::string_view aTable, std::span<const std::string> aColumns) {
  return std::make_unique<TCopyWriter>(fConnection, aTable, aColumns);
}

}  // namespace

std::unique_ptr<IomSqlClient> NewPgClient(std::string aConnInfo) {
  return std::make_unique<TomSqlClientOf<TClientConnection>>(std::move(aConnInfo));
}

TomPgConnection& PgConnectionOf(IomSqlConnection& aConnection) {
  return static_cast<TClientConnection&>(aConnection).Raw();
}

}  // namespace om
