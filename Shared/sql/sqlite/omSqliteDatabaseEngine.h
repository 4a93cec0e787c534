// The SQLite storage engine: keeps persistent objects in one SQLite database file
// by generating SQL with named parameters, behind IomDBEngine.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "omCore.h"
#include "omSqlEngine.h"
#include "omSqlite.h"

namespace om {

// A file operation failed; the message is the operating system's text.
OM_DECLARE_EXCEPTION(EInOutError, Exception);

// What the open SQLite file says about itself (omSqliteDatabaseAdmin.cpp).
struct TomSqliteFileInfo {
  std::u16string FileName;             // absolute path of the open database file
  std::int64_t FileSize = 0;           // bytes on disk
  std::string SqliteVersion;           // the linked library's version text
  std::string JournalMode;             // as PRAGMA journal_mode answers
  std::string LockingMode;             // as PRAGMA locking_mode answers
  std::int64_t PageSize = 0;           // bytes per page
  std::int64_t PageCount = 0;          // pages in the file
  std::vector<std::u16string> Tables;  // the database's own tables, by name
};

// What only the SQLite engine offers.
class IomSqliteDBEngine : public virtual IInterface {
 public:
  // Closes the database and, when aDoCopy, copies its file over aToFileName; the
  // next statement reopens the original file. Raises EInOutError when the copy
  // fails.
  virtual bool MoveDatabase(std::u16string_view aToFileName, bool aDoCopy) = 0;

  // Administration (omSqliteDatabaseAdmin.cpp). Each runs under the statement
  // lock, opening the connection first when closed, and raises
  // ESQLiteNativeException for SQLite's errors.
  //
  // The file's path, size, library version, journal and locking mode and tables.
  virtual TomSqliteFileInfo FileInfo() = 0;
  // The rows of PRAGMA integrity_check; empty when it answers "ok".
  virtual std::vector<std::string> IntegrityCheck() = 0;
  // The number of rows of table aTable, whose name is quoted by the engine's rule.
  virtual std::int64_t TableRowCount(std::u16string_view aTable) = 0;
  // Copies the whole database into aDestFileName (created when missing, replaced
  // page by page otherwise) with SQLite's online backup, in one step under the
  // statement lock, so the copy is a consistent state between two statements or
  // transactions of other threads. Raises ESQLiteNativeException when the copy
  // fails; the destination may then hold a partial copy.
  virtual void BackupTo(std::u16string_view aDestFileName) = 0;
};

// Stored forms of values, and what is refused so that every stored value reads
// back as it was written (EConvertError, before the statement runs, naming the
// column, table and value):
// - integers, 64-bit integers and Booleans (1/0): INTEGER. A stored integer that a
//   32-bit property cannot hold is refused on load, never cut to 32 bits.
// - doubles: REAL; NaN and infinities are refused.
// - date-times and dates: TEXT, "yyyy-mm-dd hh:nn:ss.zzz" or "yyyy-mm-dd" at
//   midnight (SqliteDateTimeText); only years 1 to 9999 are accepted.
// - amounts: SQL numbers, so that SQL compares and sorts them by value: a whole
//   amount as INTEGER (every whole amount of the currency range, from
//   -922,337,203,685,477 to 922,337,203,685,477), any other as the REAL nearest
//   to it, read back through its 15 significant digits. That is exact for every
//   amount whose decimal form has at most 15 significant digits: all amounts from
//   -99,999,999,999.9999 to 99,999,999,999.9999, and larger ones with fewer
//   decimals. Other amounts are refused. Columns of older files declared TEXT
//   receive the number's text and stay exact, but SQL sorts them as text.
//   Amounts stored as exact decimal text, as older versions wrote them, are read
//   over the whole currency range.
// - texts and GUIDs (38-character braced upper-case text): TEXT.
// A stored value that cannot be read raises EConvertError naming the table (or
// the class read through a query), the row's key and the column.
//
// One connection to one SQLite file and the operations of IomDBEngine on it: the
// SQL storage engine (omSqlEngine.h) over SQLite's client layer. Every
// statement is built afresh; prepared statements are kept by their text, a
// bounded number of them, and reused (SQLite prepares one again by itself when
// the schema has changed). They are finalised when the connection closes.
//
// The process's engine is owned by SqliteEngine and replaced by OpenSqliteDBEngine;
// any other instance belongs to whoever made it. Destruction closes the file and
// clears DBEngine when that refers to the engine. Thread-safe for the
// IomDBEngine operations: one statement lock serialises every call into SQLite,
// held while a statement is prepared and run and while its rows are read, into
// objects too, and while the remembered text of a load by key is checked
// against the object; never while other SQL is built or relations are loaded,
// except that a transaction unit holds it from BEGIN to COMMIT. The lock is re-entrant, so the
// unit's own calls get through, and so does a record class whose constructor
// calls the engine while a set of it loads. The objects, sets and criteria
// passed in belong to the calling thread. Opening, MoveDatabase and destruction
// must not run while other threads use the engine.
//
// The operations of IomDBEngine (inherited from TomSqlEngine):
// - Count of an object: the row count of its table or query under the
//   criteria. Raises Exception for an object with neither table nor query,
//   ESQLiteNativeException from SQLite, EConvertError for a count beyond 32 bits.
// - Count of a command: the first column of its only row as a 64-bit integer,
//   else 0. Raises Exception for a missing or empty command,
//   ESQLiteNativeException from SQLite, EConvertError for a value that is not an
//   integer.
// - Query of one object by key, record GUID or criteria: loads the one row, then
//   the relations. Raises Exception for a refused object, no row or several rows
//   (with the statement in the message for criteria); database errors.
// - Query of a set: appends an object per row, each followed by its relations.
//   Raises EomDBException for unusable criteria, Exception for a class with
//   neither table nor query, database and conversion errors from the rows.
// - Update: inserts or updates the object's row, then writes its relations'
//   items; after an insert each item first takes the object's new key. Raises
//   Exception for a refused object, an unknown property kind, or a stored object
//   whose row is gone (naming table and key); EConvertError for a value that
//   cannot be stored (see above) and for a new row id that a 32-bit key cannot
//   hold (that row is removed again); database errors. Update of a set: each
//   object in set order, stopping at the first failure.
// - Delete: deletes the object's row by its key. Raises Exception for a refused
//   object or a key of 0 or less; database errors. Delete of a set likewise.
// - Pragma: not carried out; answers false and touches nothing.
// - ExecuteCmd: runs the command's statements; the number of rows they changed.
//   Raises Exception for a missing or empty command, ESQLiteNativeException.
// - RunInTransaction: BEGIN IMMEDIATE, aWork, COMMIT, all under the statement
//   lock. A call from inside aWork runs as a savepoint of the running
//   transaction: it commits with the outer unit, and when it raises only its own
//   work is rolled back. Raises what aWork raises, after rolling back;
//   ESQLiteNativeException when BEGIN or COMMIT fails (after rolling back).
class TomSqliteDBEngine final : public TomSqlEngine, public IomSqliteDBEngine {
 public:
  // Remembers aFileName, a plain file path (never a URI or an in-memory database);
  // the connection opens with Connect or the first statement.
  explicit TomSqliteDBEngine(std::u16string aFileName);
  ~TomSqliteDBEngine() override;
  TomSqliteDBEngine(const TomSqliteDBEngine&) = delete;
  TomSqliteDBEngine& operator=(const TomSqliteDBEngine&) = delete;

  // Connect (inherited) opens the connection when it is closed, creating a
  // missing file for its owner only, and takes the file's exclusive lock for as
  // long as it stays open. Raises EDatabaseInUse at once when another process
  // (or engine) has the file open, ESQLiteNativeException when it cannot be
  // opened; the engine then stays closed. A statement run while closed opens
  // the same way. Connected answers whether it is open; SetTrace sees every
  // statement just before it is prepared (loads by key with their key written
  // in).
  const std::u16string& DBFileName() const { return fDBFileName; }

  // Raises Exception when called from inside a transaction unit, which closing
  // would end half done.
  bool MoveDatabase(std::u16string_view aToFileName, bool aDoCopy) override;

  // Administration, in omSqliteDatabaseAdmin.cpp.
  TomSqliteFileInfo FileInfo() override;
  std::vector<std::string> IntegrityCheck() override;
  std::int64_t TableRowCount(std::u16string_view aTable) override;
  void BackupTo(std::u16string_view aDestFileName) override;

 private:
  // The open connection, opening it first when closed; call with the lock held.
  TomSqliteConnection& SqliteConnectionLocked();

  std::u16string fDBFileName;  // the path given at open
};

// The process's engine; null until OpenSqliteDBEngine. Owns the engine.
extern std::unique_ptr<TomSqliteDBEngine> SqliteEngine;

// A separate engine on aFileName, opened at once and never published as DBEngine
// or SqliteEngine (for reading a copy beside the open database). The caller owns
// it. Raises as OpenSqliteDBEngine. In omSqliteDatabaseAdmin.cpp.
std::unique_ptr<IomDBEngine> OpenSeparateSqliteDBEngine(std::u16string_view aFileName);

// Replaces SqliteEngine with a new engine on aFileName (created when missing),
// opens it and publishes it as DBEngine. Raises Exception kNoDatabaseFileName for
// an empty name, leaving SqliteEngine and DBEngine as they were, and
// EDatabaseInUse or ESQLiteNativeException as Connect; the new engine then
// stays in SqliteEngine, closed, and DBEngine stays null.
TomSqliteDBEngine& OpenSqliteDBEngine(std::u16string_view aFileName);

// A column name (single-byte ANSI text) as the engine writes it into SQL, UTF-8,
// by the engines' one identifier rule (SqlNameTextAsWritten): unchanged when it
// is a plain identifier (ASCII letters, digits and "_", not starting with a
// digit) and no keyword of either engine, a keyword in double quotes, any other
// name double-quoted with inner quotes doubled. Never raises.
std::string SqlFieldName(std::string_view aFieldName);
// A table name as the engine writes it into SQL, by the same rule. Never raises.
std::string SqlTableName(std::u16string_view aTableName);

// The text a date-time is stored as: "yyyy-mm-dd hh:nn:ss.zzz", or "yyyy-mm-dd"
// at exactly midnight. Never raises.
std::string SqliteDateTimeText(TDateTime aValue);
// Reads a stored date-time: a number of days, or "yyyy-mm-dd" optionally followed
// by " hh:nn", ":ss" and ".zzz" (or a "T" instead of the blank). Answers nothing
// for anything else.
std::optional<TDateTime> TrySqliteTextToDateTime(std::string_view aText);
// The exact decimal text of an amount, "." as separator, no trailing zeros.
std::string SqliteCurrencyText(TCurrency aValue);

}  // namespace om
