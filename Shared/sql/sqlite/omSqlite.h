// A small RAII layer over SQLite's C API for the storage engine: a connection, a
// prepared statement read row by row or fetched whole, and a bounded cache of
// prepared statements, with every SQLite failure raised as ESQLiteNativeException.
//
// The handles live in std::unique_ptr with stateless deleters, and constructors
// raise, so no object is ever half open. None of the classes locks: whoever shares
// a connection between threads serialises every call on it, the statement's
// destruction included (the storage engine's statement lock does).
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "omSqlClient.h"  // EDatabaseError, TomSqlStatementMemo
#include "omSysUtils.h"

struct sqlite3;
struct sqlite3_stmt;

namespace om {

// The database file is held by another process, which keeps it until it closes
// it: raised at open, so that no process starts work it could not write.
OM_DECLARE_EXCEPTION(EDatabaseInUse, EDatabaseError);

// An error reported by SQLite. The message is SQLite's own text; the codes and the
// statement text travel with it for callers that want more.
class ESQLiteNativeException : public EDatabaseError {
 public:
  // aSqliteText becomes the message.
  ESQLiteNativeException(int aExtendedResultCode, const std::string& aSqliteText, std::string aSql);
  const char* ClassName() const noexcept override { return "ESQLiteNativeException"; }
  // The primary result code (SQLITE_ERROR, SQLITE_CONSTRAINT, ...).
  int ResultCode() const noexcept { return fExtendedResultCode & 0xFF; }
  // The extended result code (SQLITE_CONSTRAINT_UNIQUE, ...).
  int ExtendedResultCode() const noexcept { return fExtendedResultCode; }
  // The statement that failed, UTF-8; empty for connection-level failures.
  const std::string& Sql() const noexcept { return fSql; }
  // Whether a constraint (UNIQUE, NOT NULL, CHECK, ...) refused the statement.
  bool IsConstraintViolation() const noexcept;
  bool IsUniqueViolation() const noexcept override;

 private:
  int fExtendedResultCode;  // primary code in the low byte
  std::string fSql;         // the failing statement's text
};

namespace detail {
void CloseSqlite(sqlite3* aHandle) noexcept;
void FinalizeSqlite(sqlite3_stmt* aHandle) noexcept;
}  // namespace detail

// Message of EDatabaseInUse for the file aFileName (UTF-8, as the caller named it).
std::string DatabaseInUseMessage(std::string_view aFileName);

// The version of the SQLite library the process runs with ("3.40.1"), which may
// be newer than the header it was built with. Never raises.
std::string SqliteLibraryVersion();

// One open SQLite connection. Owns its handle and closes it on destruction. Not
// thread-safe: it is opened without SQLite's own mutexes, so its owner serialises
// every use.
class TomSqliteConnection {
 public:
  // Opens (and, when missing, creates) the file aFileName, UTF-8 path, read-write,
  // with a private cache and no SQLite mutexes. The name is always a plain path:
  // neither a "file:" URI nor SQLite's in-memory database, whatever it looks like.
  // A file it creates is readable and writable by its owner only, whatever the
  // umask (SQLite gives journals the mode of their database file); an existing
  // file keeps its mode. Raises ESQLiteNativeException when the file cannot be
  // opened, an empty name included.
  explicit TomSqliteConnection(const std::string& aFileName);
  TomSqliteConnection(TomSqliteConnection&&) noexcept = default;
  TomSqliteConnection& operator=(TomSqliteConnection&&) noexcept = default;

  // Runs every statement of aSql, discarding rows. Raises ESQLiteNativeException
  // on the first failing statement (earlier ones stay done).
  void Execute(std::string_view aSql);
  // Rows changed by every statement of aSql (INSERT, UPDATE, DELETE; others add
  // nothing). Raises as Execute.
  std::int64_t ExecuteCountingChanges(std::string_view aSql);
  // Sets exclusive locking mode and takes the file's exclusive lock at once, which
  // the connection then keeps until it closes, so that no other connection can
  // read or write the file meanwhile. Does not wait: raises EDatabaseInUse when
  // another connection (of any process) has the file locked, and
  // ESQLiteNativeException for other failures. Leaves the busy timeout at 0.
  void LockExclusively();
  // Waits up to aMilliseconds for a lock held by another connection.
  void SetBusyTimeout(int aMilliseconds);
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t Changes() const noexcept;
  // Row id of the last successful INSERT.
  std::int64_t LastInsertRowId() const noexcept;
  // True between BEGIN and the end of the transaction, which SQLite may also end
  // on its own after some failures.
  bool InTransaction() const noexcept;
  sqlite3* Handle() const noexcept { return fHandle.get(); }

 private:
  // Raises ESQLiteNativeException for aResultCode unless it is SQLITE_OK.
  void check(int aResultCode, std::string_view aSql) const;

  std::string fFileName;  // the name as the caller gave it, for messages
  std::unique_ptr<sqlite3, TomHandleCloser<sqlite3, detail::CloseSqlite>> fHandle;
};

// One kind of stored value, as SQLite reports it.
enum class TomSqliteType : std::uint8_t { Null, Integer, Float, Text, Blob };

// One value of a fetched row. Text and Blob point into the result set's storage
// and stay valid as long as the result set does.
struct TomSqliteValue {
  TomSqliteType Type = TomSqliteType::Null;
  std::int64_t Integer = 0;  // Integer only
  double Float = 0.0;        // Float only
  std::string_view Text;     // Text (UTF-8) and Blob bytes
};

// Every row of a statement, copied out of SQLite. Owns its values; readable from
// any thread once built, never changed afterwards. Fetching it is the part that
// needs the connection; reading it does not.
class TomSqliteResultSet {
 public:
  TomSqliteResultSet() = default;
  TomSqliteResultSet(TomSqliteResultSet&&) noexcept = default;
  TomSqliteResultSet& operator=(TomSqliteResultSet&&) noexcept = default;

  std::int32_t ColumnCount() const noexcept {
    return static_cast<std::int32_t>(fColumnNames.size());
  }
  std::size_t RowCount() const noexcept {
    return fColumnNames.empty() ? 0 : fCells.size() / fColumnNames.size();
  }
  // The result column's name as SQLite reports it (UTF-8).
  std::string_view ColumnName(std::int32_t aColumn) const noexcept {
    const TSpan& span = fColumnNames[static_cast<std::size_t>(aColumn)];
    return std::string_view(fColumnNameBytes.data() + span.Offset, span.Length);
  }
  // The first column whose name equals aName, ignoring the case of A-Z; -1 when none.
  // aHint is tried first, so lookups in column order cost one comparison.
  std::int32_t ColumnIndex(std::string_view aName, std::int32_t aHint = -1) const noexcept;
  // The value at a row and column; both must be in range.
  TomSqliteValue Value(std::size_t aRow, std::int32_t aColumn) const noexcept;

 private:
  friend class TomSqliteStatement;

  struct TSpan {
    std::uint32_t Offset;  // into fBytes
    std::uint32_t Length;  // in bytes
  };
  struct TCell {
    union {
      std::int64_t Integer;
      double Float;
      TSpan Bytes;
    };
    TomSqliteType Type;
  };

  std::vector<TSpan> fColumnNames;  // result columns in order, into fColumnNameBytes
  std::string fColumnNameBytes;     // every column name, back to back
  std::vector<TCell> fCells;        // row-major, ColumnCount per row
  std::string fBytes;               // texts and blobs of every row, back to back
};

// One prepared statement on a connection, which must outlive it. Finalised on
// destruction, which touches the connection: destroy it where other calls on the
// connection are serialised. Not thread-safe.
class TomSqliteStatement {
 public:
  // Prepares the first statement of aSql. Raises ESQLiteNativeException on a
  // syntax error, a missing table or column, or an empty text.
  TomSqliteStatement(TomSqliteConnection& aConnection, std::string_view aSql);
  TomSqliteStatement(TomSqliteStatement&&) noexcept = default;
  TomSqliteStatement& operator=(TomSqliteStatement&&) noexcept = default;

  // Position of the parameter named aName (with its ":"), 1-based; 0 when the
  // statement has none of that name.
  int ParameterIndex(const char* aName) const noexcept;
  // Binders for a 1-based position; Raise ESQLiteNativeException for a bad index.
  void BindNull(int aIndex);
  void BindInt64(int aIndex, std::int64_t aValue);
  void BindDouble(int aIndex, double aValue);
  // Binds aValue without copying it: the text must stay unchanged until the
  // statement has run.
  void BindText(int aIndex, std::string_view aValue);

  // Runs the statement to its end, discarding rows. Raises ESQLiteNativeException.
  void Execute();
  // Runs the statement and copies every row out. Raises ESQLiteNativeException.
  TomSqliteResultSet FetchAll();
  // Advances to the next row: true when there is one, false at the end. Raises
  // ESQLiteNativeException.
  bool Step();
  // Makes the statement ready to run again: rewinds it and unbinds every
  // parameter. Never raises (an error of the last run was raised by Step).
  void Reset() noexcept;
  std::int32_t ColumnCount() const noexcept;
  // The result column's name as SQLite reports it (UTF-8).
  std::string_view ColumnName(std::int32_t aColumn) const noexcept;
  // The first column whose name equals aName, ignoring the case of A-Z; -1 when
  // none. aHint is tried first.
  std::int32_t ColumnIndex(std::string_view aName, std::int32_t aHint = -1) const noexcept;
  // A column of the row Step stopped at. Text and Blob point into SQLite's
  // storage and stay valid until the next Step or Reset.
  TomSqliteValue Column(std::int32_t aColumn) const noexcept;
  // How often SQLite has prepared the statement again since it was made (after
  // a change of the schema); the result columns may differ after each time.
  int Reprepares() const noexcept;
  // The statement's text as prepared, UTF-8.
  std::string Sql() const;
  // The text with the bound values written in as SQL literals, UTF-8.
  std::string ExpandedSql() const;
  sqlite3_stmt* Handle() const noexcept { return fHandle.get(); }

 private:
  // Raises ESQLiteNativeException for aResultCode unless it is SQLITE_OK, SQLITE_ROW
  // or SQLITE_DONE.
  void check(int aResultCode) const;

  TomSqliteConnection* fConnection;  // borrowed; outlives the statement
  std::unique_ptr<sqlite3_stmt, TomHandleCloser<sqlite3_stmt, detail::FinalizeSqlite>> fHandle;
};

// What the user of a cached statement keeps beside it, such as how its result
// columns meet an object's properties; freed with the statement. The user
// finds its own kind again with a dynamic_cast.
using TomSqliteStatementMemo = TomSqlStatementMemo;

// Prepared statements of one connection kept for reuse, looked up by their text,
// at most a fixed number; the least recently used goes first. A statement is
// lent to one user at a time: asking for a text whose statement is lent out gives
// a statement of its own, finalised when given back. Not thread-safe: the owner
// serialises every use, the giving back included, as for the connection.
class TomSqliteStatementCache {
 public:
  class TLease;

  explicit TomSqliteStatementCache(std::size_t aCapacity) : fCapacity(aCapacity) {}
  TomSqliteStatementCache(const TomSqliteStatementCache&) = delete;
  TomSqliteStatementCache& operator=(const TomSqliteStatementCache&) = delete;
  // Every statement must have been given back.
  ~TomSqliteStatementCache() = default;

  // The statement for aSql on aConnection, prepared now when the cache has none,
  // ready to bind and run. Raises as the statement's constructor.
  TLease Acquire(TomSqliteConnection& aConnection, std::string_view aSql);
  // Finalises every kept statement; call before the connection closes, with
  // nothing lent out.
  void Clear() noexcept;
  std::size_t Size() const noexcept { return fEntries.size(); }

 private:
  struct TEntry {
    std::string Sql;
    std::unique_ptr<TomSqliteStatement> Statement;
    bool Lent = false;
    std::unique_ptr<TomSqliteStatementMemo> Memo;  // the user's; goes with the statement
  };
  using TEntries = std::list<TEntry>;  // most recently used first

  void GiveBack(TEntries::iterator aEntry) noexcept;

  std::size_t fCapacity;
  TEntries fEntries;
  std::unordered_map<std::string_view, TEntries::iterator> fIndex;  // keys view TEntry::Sql
};

// A statement lent by a TomSqliteStatementCache; gives it back, rewound and
// unbound, when it goes. Destroy it where the connection's calls are serialised.
class TomSqliteStatementCache::TLease {
 public:
  TLease(TLease&& aOther) noexcept
      : fCache(aOther.fCache),
        fEntry(aOther.fEntry),
        fOwn(std::move(aOther.fOwn)),
        fOwnMemo(std::move(aOther.fOwnMemo)) {
    aOther.fCache = nullptr;
  }
  TLease& operator=(TLease&&) = delete;
  ~TLease();
  TomSqliteStatement& operator*() const noexcept {
    return fOwn ? *fOwn : *fEntry->Statement;
  }
  TomSqliteStatement* operator->() const noexcept { return &**this; }
  // The memo kept with the statement: empty at first, kept with a cached
  // statement until it is finalised, and with a statement of its own until the
  // lease goes.
  std::unique_ptr<TomSqliteStatementMemo>& Memo() const noexcept {
    return fOwn ? fOwnMemo : fEntry->Memo;
  }

 private:
  friend class TomSqliteStatementCache;
  TLease(TomSqliteStatementCache* aCache, TEntries::iterator aEntry)
      : fCache(aCache), fEntry(aEntry) {}
  explicit TLease(std::unique_ptr<TomSqliteStatement> aOwn) : fOwn(std::move(aOwn)) {}

  TomSqliteStatementCache* fCache = nullptr;  // null for a statement of its own
  TEntries::iterator fEntry{};
  std::unique_ptr<TomSqliteStatement> fOwn;  // a statement outside the cache
  mutable std::unique_ptr<TomSqliteStatementMemo> fOwnMemo;  // fOwn's memo
};

}  // namespace om
