// What the SQL storage engine needs of a database client layer: a connection
// that runs statements with bound values, a statement whose rows are read as
// typed values, the transaction's state, and the dialect that says how the
// client's SQL is written. Each client (SQLite, PostgreSQL) implements it in its
// own folder; nothing here names a client library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "omPropertyKinds.h"
#include "omSysUtils.h"

namespace om {

// A failure of the data-access layer that is not the client library's own, such
// as a result column that an object needs and the result lacks; the base of
// every client's native error.
class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EDatabaseError"; }
  // Whether the database refused a row because it repeats the value of a
  // unique index (or key) in another row.
  virtual bool IsUniqueViolation() const noexcept { return false; }
};

// The connection to the server went while a transaction's COMMIT was on its way,
// so the transaction may have been committed or not: the work must be checked,
// never simply run again, which could do it twice.
OM_DECLARE_EXCEPTION(ETransactionResolutionUnknown, EDatabaseError);

// The message of ETransactionResolutionUnknown, before its cause in parentheses.
inline constexpr const char* kTransactionResolutionUnknown =
    "transaction resolution unknown: the connection to the server was lost while the "
    "transaction committed, so it may or may not have been committed; check its work before "
    "running it again";

// The kind of one value read from a result row.
enum class TomSqlType : std::uint8_t { Null, Integer, Real, Text };

// A stateless deleter for a client library's handle of type THandle that calls
// aClose, the client's own noexcept function closing or freeing it; for
// std::unique_ptr, so that the client's header need not name its library.
template <class THandle, void (*aClose)(THandle*) noexcept>
struct TomHandleCloser {
  void operator()(THandle* aHandle) const noexcept { aClose(aHandle); }
};

// One value of a result row. Text (UTF-8, or a blob's bytes) points into the
// statement's storage and stays valid until the statement steps again.
struct TomSqlValue {
  TomSqlType Type = TomSqlType::Null;
  std::int64_t Integer = 0;  // Integer only
  double Real = 0.0;         // Real only
  std::string_view Text;     // Text only
};

// One value bound to a statement. Name is the parameter's marker as the
// statement's text writes it (":NAME", "$3"); a client that binds by position
// binds the values in order and may ignore it, and an empty name binds by
// position in any client.
struct TomSqlParam {
  std::string Name;
  TomSqlType Type = TomSqlType::Null;
  std::int64_t Integer = 0;
  double Real = 0.0;
  std::string Text;  // UTF-8
};

// Where a connection's transaction stands: none, one running, one in which a
// statement failed (the server refuses everything until it is rolled back), or
// not known (the connection to the server is gone).
enum class TomSqlTransactionState : std::uint8_t { Idle, Open, Failed, Unknown };

// What the engine keeps beside a statement, such as how its result columns meet
// an object's properties; freed with the statement, or when the statement is
// used for another text. The engine finds its own kind again with a dynamic_cast.
class TomSqlStatementMemo {
 public:
  virtual ~TomSqlStatementMemo() = default;
};

// One statement lent by a connection: bound, run, and read row by row. Not
// thread-safe; every call happens under the engine's statement lock.
class IomSqlStatement {
 public:
  // Binds aParams (by marker name, or in order); the values are copied or must
  // outlive the run. Raises the client's error for a value it cannot bind.
  virtual void Bind(std::span<const TomSqlParam> aParams) = 0;
  // Runs the statement (first call) or moves on: true when a row is there.
  // Raises the client's error.
  virtual bool Step() = 0;
  // Runs the statement to its end, discarding rows. Raises the client's error.
  virtual void Execute() = 0;
  virtual std::int32_t ColumnCount() const noexcept = 0;
  // The result column named aName (as the client matches names), aHint tried
  // first; -1 when none.
  virtual std::int32_t ColumnIndex(std::string_view aName, std::int32_t aHint) const noexcept = 0;
  // A column of the row Step stopped at.
  virtual TomSqlValue Column(std::int32_t aColumn) const noexcept = 0;
  // Every column of the row Step stopped at, aValues holding ColumnCount()
  // values: a load reads them all, and one call per row rather than one per
  // column keeps the client's own loop tight.
  virtual void Columns(std::span<TomSqlValue> aValues) const noexcept {
    for (std::size_t i = 0; i < aValues.size(); ++i)
      aValues[i] = Column(static_cast<std::int32_t>(i));
  }
  // Changes whenever the result's columns may have changed since the memo was
  // made (SQLite prepares a statement again after a schema change).
  virtual int Generation() const noexcept = 0;
  // The statement as it runs, for tracing: with its bound values written in
  // where the client can show them.
  virtual std::string TracedSql() const = 0;
  // The engine's memo of this statement; empty at first.
  virtual std::unique_ptr<TomSqlStatementMemo>& Memo() noexcept = 0;

 protected:
  ~IomSqlStatement() = default;
};

// One open connection of a client. Owned by the engine, which serialises every
// call on it; closed on destruction.
class IomSqlConnection {
 public:
  virtual ~IomSqlConnection() = default;
  // A statement for aSql, lent until GiveBack; lends may nest (the last lent is
  // given back first). Raises the client's error for a text it cannot prepare.
  virtual IomSqlStatement& Acquire(std::string_view aSql) = 0;
  // Takes back the statement Acquire lent last, rewound and unbound.
  virtual void GiveBack(IomSqlStatement& aStatement) noexcept = 0;
  // Runs every statement of aSql and answers the rows they changed together.
  // Raises the client's error.
  virtual std::int64_t ExecuteScript(std::string_view aSql) = 0;
  // Runs the transaction control text aSql (BEGIN, COMMIT, savepoints). Raises
  // the client's error.
  virtual void ExecuteControl(std::string_view aSql) = 0;
  // Rows changed by the last statement run.
  virtual std::int64_t Changes() const noexcept = 0;
  // The key the last INSERT gave its row, for a dialect that does not return it.
  virtual std::int64_t LastInsertKey() const noexcept = 0;
  virtual TomSqlTransactionState TransactionState() const noexcept = 0;
  // True when the server dropped the connection; a lost connection is replaced
  // before the next statement outside a transaction.
  virtual bool IsLost() const noexcept = 0;
  // Raises the client's error that the connection was lost (IsLost), so aSql
  // (which may be empty) cannot run.
  [[noreturn]] virtual void RaiseLost(const std::string& aSql) = 0;
  // Raises the client's error that the transaction whose COMMIT is aCommitSql
  // was rolled back because a statement in it failed.
  [[noreturn]] virtual void RaiseFailedTransaction(const std::string& aCommitSql) = 0;
};

// What a connection may offer beside IomSqlConnection, asked for with a
// dynamic_cast on the connection; the engine does without when it is missing.
//
// Reading a long result in pieces: a statement whose rows are fetched a chunk
// at a time, so that they never all sit in memory at once, for a client whose
// statements otherwise fetch the whole result when they run (SQLite's step
// through their rows anyway and need none of this).
class IomSqlChunkedReads {
 public:
  // Like IomSqlConnection::Acquire, given back the same way. The statement
  // must read rows only (a SELECT). Statements may be lent and run while it
  // stands between two rows. With aReadAhead the client may ask for the next
  // chunk before the rows of this one are read, so that the server works
  // meanwhile: for a reader that runs no other statement between rows, since
  // one that does waits for that chunk first. Raises the client's error; a
  // statement run between rows may raise the error of a chunk read ahead.
  virtual IomSqlStatement& AcquireChunked(std::string_view aSql, bool aReadAhead) = 0;

 protected:
  ~IomSqlChunkedReads() = default;
};

// Rows going into one table in bulk, each a list of values in the order of the
// columns the writer was made for. A client may hold rows back and send them
// together, so its error about a row may come with a later Add or with Finish;
// FailedRow then says which row it was. Not thread-safe; used under the
// engine's statement lock.
class IomSqlRowWriter {
 public:
  virtual ~IomSqlRowWriter() = default;
  // Adds one row. Raises the client's error for it or for a row held back.
  virtual void Add(std::span<const TomSqlParam> aRow) = 0;
  // Sends every row held back. Raises the client's error.
  virtual void Finish() = 0;
  // The row (from 0, in the order added) that the last error raised was
  // about; -1 when the client cannot tell.
  virtual std::int64_t FailedRow() const noexcept = 0;
};

// Writing rows in bulk, faster than one INSERT each.
class IomSqlBulkInsert {
 public:
  // A writer for rows of aTable (as the dialect writes it) whose values fill
  // aColumns (likewise). It must be finished or dropped before any other
  // statement of the transaction it writes in commits. Raises the client's error.
  virtual std::unique_ptr<IomSqlRowWriter> BeginInsert(std::string_view aTable,
                                                       std::span<const std::string> aColumns) = 0;

 protected:
  ~IomSqlBulkInsert() = default;
};

// Opens a client's connections; owned by its engine.
class IomSqlClient {
 public:
  virtual ~IomSqlClient() = default;
  // A new open connection. Raises the client's error when it cannot be opened.
  virtual std::unique_ptr<IomSqlConnection> Open() = 0;
};

// A client that opens every connection, of class TConnection, from one text (a
// file name, a connection text) given to TConnection's constructor.
template <class TConnection>
class TomSqlClientOf final : public IomSqlClient {
 public:
  explicit TomSqlClientOf(std::string aTarget) : fTarget(std::move(aTarget)) {}
  std::unique_ptr<IomSqlConnection> Open() override {
    return std::make_unique<TConnection>(fTarget);
  }

 private:
  std::string fTarget;  // as given; may hold a password
};

// How one client's SQL is written and read. Rows are constant and live for the
// whole program; every function is pure and never raises.
struct TomSqlDialect {
  const char* Name;  // "sqlite", "postgresql"

  // Identifiers. A column name (single-byte ANSI text) and a table name as the
  // client reads them, UTF-8.
  void (*AppendFieldName)(std::string& aSql, std::string_view aAnsiName);
  void (*AppendTableName)(std::string& aSql, std::u16string_view aName);
  // A column name in the column list of an INSERT.
  void (*AppendInsertFieldName)(std::string& aSql, std::string_view aAnsiName);

  // Parameters. The marker of the value of the property named aAnsiName at
  // aPosition in its object, the aOrdinal-th (from 1) of its statement.
  void (*AppendParam)(std::string& aSql, std::string_view aAnsiName, std::size_t aPosition,
                      std::size_t aOrdinal);
  const char* KeyParam;   // the one parameter of a load by key
  bool KeysAsParameters;  // the key of an UPDATE or DELETE is a parameter, not a literal

  // Transactions and savepoints: Begin, then SavepointBegin + name, and so on.
  const char* Begin;
  const char* SavepointBegin;
  const char* SavepointRelease;
  const char* SavepointRollback;
  // The start of a read-only transaction that sees one snapshot of the
  // database throughout.
  const char* BeginSnapshot;

  // Queries. What follows a derived table of a count ("" or " A").
  const char* CountAlias;

  // New keys. Whether an INSERT returns its key (RETURNING); else the
  // connection's LastInsertKey answers it.
  bool ReturnsNewKey;

  // Values written: amounts as their exact decimal text (else as SQL numbers),
  // and whether a text holding a NUL character is refused (the client would cut
  // it short).
  bool AmountsAsText;
  bool RefusesNulInText;

  // Values read: whether "t" and "f" are a boolean column's texts, how a real
  // reads as text, and whether a conversion error names the table, key and
  // column of the value (one read into an integer property always does: it may
  // not fit, or hold a fraction).
  bool BooleanLetters;
  std::string (*RealText)(double aValue);
  bool ReadErrorsNamePlace;

  // Schema. The column type of each kind, and the definition of the key column
  // after its name.
  std::string_view TomPropertyKindFacts::*ColumnType;
  const char* KeyColumnDefinition;
  // The statement that lists the database's own tables by name, one a row.
  const char* TablesSql;
  // After rows were copied in with their own keys, the statement that makes the
  // next new key of aTable's key column aKeyField follow aNextKey; empty when
  // the client needs none.
  std::string (*KeySequenceSql)(std::string_view aTable, std::string_view aKeyField,
                                std::int64_t aNextKey);

  // Checks. The stored value of the column aColumn (a name as AppendFieldName
  // writes it) of kind aKind as an SQL text expression that every dialect gives
  // alike for equal values, so that rows of two databases compare exactly; empty
  // for a kind with no such text (doubles, kinds of no column).
  std::string (*ExactValueText)(TomPropertyKind aKind, const std::string& aColumn);
  // The SQL expression of aExpression (a text) with the letters a-z made upper
  // case and nothing else changed, as logins compare; for an index on it.
  std::string (*AsciiUpperSql)(std::string_view aExpression);
};

// A column name as aDialect writes it. Never raises.
std::string DialectFieldName(const TomSqlDialect& aDialect, std::string_view aAnsiName);
// A table name as aDialect writes it. Never raises.
std::string DialectTableName(const TomSqlDialect& aDialect, std::u16string_view aName);

// The values of the row a statement stands on, copied, so that they stay
// readable after the statement has moved on. Owns its copies; not thread-safe.
class TomSqlRowCopy {
 public:
  TomSqlRowCopy() = default;
  // Copies every column of aStatement's current row (Step answered true).
  explicit TomSqlRowCopy(const IomSqlStatement& aStatement) { Take(aStatement); }
  // Copies every column of aStatement's current row in place of the copy held,
  // in the storage already grown, so that a copy reused row after row costs no
  // allocation once it has held the longest.
  void Take(const IomSqlStatement& aStatement);
  // The texts view the copy's own storage, which must stay where it is.
  TomSqlRowCopy(const TomSqlRowCopy&) = delete;
  TomSqlRowCopy& operator=(const TomSqlRowCopy&) = delete;
  std::int32_t ColumnCount() const noexcept { return static_cast<std::int32_t>(fValues.size()); }
  // A copied column; Text points into this copy.
  TomSqlValue Column(std::int32_t aColumn) const noexcept {
    return fValues[static_cast<std::size_t>(aColumn)];
  }
  // Every copied column, by column.
  std::span<const TomSqlValue> Values() const noexcept { return fValues; }

 private:
  std::string fBytes;                // texts, back to back
  std::vector<TomSqlValue> fValues;  // by column; texts view fBytes
};

}  // namespace om
