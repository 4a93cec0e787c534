// The RAII layer over SQLite's C API. Every SQLite call whose result code can say
// "failed" goes through one check, so every failure carries SQLite's text, its
// extended code and the statement.
#include "omSqlite.h"

#include <sqlite3.h>

#include <limits>
#include <system_error>
#include <utility>

#include "omFiles.h"
#include "omText.h"

namespace om {

namespace {

[[noreturn]] void RaiseFromConnection(sqlite3* aHandle, int aResultCode, std::string_view aSql) {
  // The connection's error state describes the last failing call, which is ours:
  // the caller serialises every use of the connection.
  int extended = aHandle != nullptr ? sqlite3_extended_errcode(aHandle) : aResultCode;
  if ((extended & 0xFF) != (aResultCode & 0xFF)) extended = aResultCode;
  const char* text = aHandle != nullptr ? sqlite3_errmsg(aHandle) : sqlite3_errstr(aResultCode);
  throw ESQLiteNativeException(extended, text != nullptr ? text : sqlite3_errstr(aResultCode),
                               std::string(aSql));
}

// The name to give SQLite for the file aPath. SQLite reads a name as a URI when it
// begins with "file:" and as a private in-memory database when it is ":memory:";
// a relative path that begins with "./" is neither, and names the same file.
std::string PlainPathName(const std::string& aPath) {
  if (Utf8Path(aPath).has_root_path()) return aPath;
  return "./" + aPath;
}

// Creates aPath, empty, readable and writable by its owner only, unless it exists.
// SQLite would create it with 0644 less the umask (on Windows with the folder's
// inherited access), and gives its journals the mode of the database file.
// Failures are left for SQLite's own open to report.
void CreateOwnerOnlyDatabase(const std::string& aPath) {
  std::error_code ignored;
  CreateOwnerOnlyFile(Utf8Path(aPath), ignored);
}

}  // namespace

std::string SqliteLibraryVersion() { return sqlite3_libversion(); }

std::string DatabaseInUseMessage(std::string_view aFileName) {
  return "Database \"" + std::string(aFileName) +
         "\" is in use by another process (the server or another program has it open)";
}

ESQLiteNativeException::ESQLiteNativeException(int aExtendedResultCode,
                                               const std::string& aSqliteText, std::string aSql)
    : EDatabaseError(aSqliteText),
      fExtendedResultCode(aExtendedResultCode),
      fSql(std::move(aSql)) {}

bool ESQLiteNativeException::IsConstraintViolation() const noexcept {
  return ResultCode() == SQLITE_CONSTRAINT;
}

bool ESQLiteNativeException::IsUniqueViolation() const noexcept {
  return fExtendedResultCode == SQLITE_CONSTRAINT_UNIQUE ||
         fExtendedResultCode == SQLITE_CONSTRAINT_PRIMARYKEY;
}

namespace detail {
void CloseSqlite(sqlite3* aHandle) noexcept {
  // v2 defers the close until stray statements are finalised instead of failing.
  sqlite3_close_v2(aHandle);
}
void FinalizeSqlite(sqlite3_stmt* aHandle) noexcept { sqlite3_finalize(aHandle); }
}  // namespace detail

// ---------------------------------------------------------------------------
// Connection

TomSqliteConnection::TomSqliteConnection(const std::string& aFileName) : fFileName(aFileName) {
  // SQLite would open a private temporary database for an empty name.
  if (aFileName.empty())
    throw ESQLiteNativeException(SQLITE_CANTOPEN, sqlite3_errstr(SQLITE_CANTOPEN), {});
  const std::string path = PlainPathName(aFileName);
  CreateOwnerOnlyDatabase(path);
  sqlite3* handle = nullptr;
  // No SQLite mutexes: the owner serialises every call, and SQLite's own locking
  // would cost a mutex round trip per column read.
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
  int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
  fHandle.reset(handle);  // closed on every path, also when the open failed
  if (rc != SQLITE_OK) RaiseFromConnection(handle, rc, {});
  sqlite3_extended_result_codes(handle, 1);
}

void TomSqliteConnection::check(int aResultCode, std::string_view aSql) const {
  if (aResultCode == SQLITE_OK) return;
  RaiseFromConnection(fHandle.get(), aResultCode, aSql);
}

void TomSqliteConnection::Execute(std::string_view aSql) { ExecuteCountingChanges(aSql); }

std::int64_t TomSqliteConnection::ExecuteCountingChanges(std::string_view aSql) {
  std::int64_t changed = 0;
  const char* rest = aSql.data();
  const char* end = aSql.data() + aSql.size();
  while (rest < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(fHandle.get(), rest, static_cast<int>(end - rest), &raw, &tail);
    std::unique_ptr<sqlite3_stmt, TomHandleCloser<sqlite3_stmt, detail::FinalizeSqlite>> statement(raw);
    check(rc, std::string_view(rest, static_cast<std::size_t>(end - rest)));
    if (raw == nullptr) break;  // only blanks or comments were left
    const std::int64_t before = sqlite3_total_changes64(fHandle.get());
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) check(rc, sqlite3_sql(raw));
    // sqlite3_changes keeps the count of the last DML statement, so a DDL
    // statement would report it again; count only when this one changed rows.
    if (sqlite3_total_changes64(fHandle.get()) != before)
      changed += sqlite3_changes64(fHandle.get());
    rest = tail;
  }
  return changed;
}

void TomSqliteConnection::LockExclusively() {
  Execute("PRAGMA locking_mode = EXCLUSIVE");
  // Waiting would not help: the holder keeps its lock until it closes the file.
  SetBusyTimeout(0);
  try {
    // In exclusive locking mode the lock that this transaction takes outlives it.
    Execute("BEGIN EXCLUSIVE; COMMIT");
  } catch (const ESQLiteNativeException& e) {
    if (e.ResultCode() != SQLITE_BUSY) throw;
    throw EDatabaseInUse(DatabaseInUseMessage(fFileName));
  }
}

void TomSqliteConnection::SetBusyTimeout(int aMilliseconds) {
  check(sqlite3_busy_timeout(fHandle.get(), aMilliseconds), {});
}

std::int64_t TomSqliteConnection::Changes() const noexcept {
  return sqlite3_changes64(fHandle.get());
}

std::int64_t TomSqliteConnection::LastInsertRowId() const noexcept {
  return sqlite3_last_insert_rowid(fHandle.get());
}

bool TomSqliteConnection::InTransaction() const noexcept {
  return sqlite3_get_autocommit(fHandle.get()) == 0;
}

// ---------------------------------------------------------------------------
// Result set

std::int32_t TomSqliteResultSet::ColumnIndex(std::string_view aName,
                                             std::int32_t aHint) const noexcept {
  const auto count = ColumnCount();
  if (aHint >= 0 && aHint < count && SameTextAscii(ColumnName(aHint), aName)) return aHint;
  for (std::int32_t i = 0; i < count; ++i)
    if (SameTextAscii(ColumnName(i), aName)) return i;
  return -1;
}

TomSqliteValue TomSqliteResultSet::Value(std::size_t aRow, std::int32_t aColumn) const noexcept {
  const TCell& cell = fCells[aRow * fColumnNames.size() + static_cast<std::size_t>(aColumn)];
  TomSqliteValue value;
  value.Type = cell.Type;
  switch (cell.Type) {
    case TomSqliteType::Integer:
      value.Integer = cell.Integer;
      break;
    case TomSqliteType::Float:
      value.Float = cell.Float;
      break;
    case TomSqliteType::Text:
    case TomSqliteType::Blob:
      value.Text = std::string_view(fBytes.data() + cell.Bytes.Offset, cell.Bytes.Length);
      break;
    case TomSqliteType::Null:
      break;
  }
  return value;
}

// ---------------------------------------------------------------------------
// Statement

TomSqliteStatement::TomSqliteStatement(TomSqliteConnection& aConnection, std::string_view aSql)
    : fConnection(&aConnection) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(aConnection.Handle(), aSql.data(), static_cast<int>(aSql.size()),
                              &raw, nullptr);
  fHandle.reset(raw);
  if (rc != SQLITE_OK) RaiseFromConnection(aConnection.Handle(), rc, aSql);
  if (raw == nullptr)
    throw ESQLiteNativeException(SQLITE_MISUSE, "not an SQL statement", std::string(aSql));
}

void TomSqliteStatement::check(int aResultCode) const {
  if (aResultCode == SQLITE_OK || aResultCode == SQLITE_ROW || aResultCode == SQLITE_DONE) return;
  RaiseFromConnection(fConnection->Handle(), aResultCode, sqlite3_sql(fHandle.get()));
}

int TomSqliteStatement::ParameterIndex(const char* aName) const noexcept {
  return sqlite3_bind_parameter_index(fHandle.get(), aName);
}

void TomSqliteStatement::BindNull(int aIndex) { check(sqlite3_bind_null(fHandle.get(), aIndex)); }

void TomSqliteStatement::BindInt64(int aIndex, std::int64_t aValue) {
  check(sqlite3_bind_int64(fHandle.get(), aIndex, aValue));
}

void TomSqliteStatement::BindDouble(int aIndex, double aValue) {
  check(sqlite3_bind_double(fHandle.get(), aIndex, aValue));
}

void TomSqliteStatement::BindText(int aIndex, std::string_view aValue) {
  // A null pointer would bind NULL; an empty text must stay an empty text.
  static constexpr char kEmpty[] = "";
  const char* data = aValue.empty() ? kEmpty : aValue.data();
  check(
      sqlite3_bind_text64(fHandle.get(), aIndex, data, aValue.size(), SQLITE_STATIC, SQLITE_UTF8));
}

void TomSqliteStatement::Execute() {
  int rc;
  while ((rc = sqlite3_step(fHandle.get())) == SQLITE_ROW) {
  }
  check(rc);
}

TomSqliteResultSet TomSqliteStatement::FetchAll() {
  sqlite3_stmt* handle = fHandle.get();
  TomSqliteResultSet result;
  const int columns = sqlite3_column_count(handle);
  result.fColumnNames.reserve(static_cast<std::size_t>(columns));
  for (int i = 0; i < columns; ++i) {
    const char* name = sqlite3_column_name(handle, i);
    const std::string_view text = name != nullptr ? std::string_view(name) : std::string_view();
    result.fColumnNames.push_back({static_cast<std::uint32_t>(result.fColumnNameBytes.size()),
                                   static_cast<std::uint32_t>(text.size())});
    result.fColumnNameBytes += text;
  }
  int rc;
  while ((rc = sqlite3_step(handle)) == SQLITE_ROW) {
    for (int i = 0; i < columns; ++i) {
      TomSqliteResultSet::TCell cell;
      cell.Type = TomSqliteType::Null;
      cell.Integer = 0;
      const int type = sqlite3_column_type(handle, i);
      switch (type) {
        case SQLITE_INTEGER:
          cell.Type = TomSqliteType::Integer;
          cell.Integer = sqlite3_column_int64(handle, i);
          break;
        case SQLITE_FLOAT:
          cell.Type = TomSqliteType::Float;
          cell.Float = sqlite3_column_double(handle, i);
          break;
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
          const bool isText = type == SQLITE_TEXT;
          const void* data = isText ? static_cast<const void*>(sqlite3_column_text(handle, i))
                                    : sqlite3_column_blob(handle, i);
          const auto length = static_cast<std::size_t>(sqlite3_column_bytes(handle, i));
          if (result.fBytes.size() + length > std::numeric_limits<std::uint32_t>::max())
            throw ESQLiteNativeException(SQLITE_TOOBIG, "result set too large", Sql());
          cell.Type = isText ? TomSqliteType::Text : TomSqliteType::Blob;
          cell.Bytes.Offset = static_cast<std::uint32_t>(result.fBytes.size());
          cell.Bytes.Length = static_cast<std::uint32_t>(length);
          if (length != 0) result.fBytes.append(static_cast<const char*>(data), length);
          break;
        }
        default:
          break;
      }
      result.fCells.push_back(cell);
    }
  }
  check(rc);
  return result;
}

bool TomSqliteStatement::Step() {
  const int rc = sqlite3_step(fHandle.get());
  if (rc == SQLITE_ROW) return true;
  check(rc);
  return false;
}

void TomSqliteStatement::Reset() noexcept {
  sqlite3_reset(fHandle.get());
  sqlite3_clear_bindings(fHandle.get());
}

std::int32_t TomSqliteStatement::ColumnCount() const noexcept {
  return sqlite3_column_count(fHandle.get());
}

std::string_view TomSqliteStatement::ColumnName(std::int32_t aColumn) const noexcept {
  const char* name = sqlite3_column_name(fHandle.get(), aColumn);
  return name != nullptr ? std::string_view(name) : std::string_view();
}

std::int32_t TomSqliteStatement::ColumnIndex(std::string_view aName,
                                             std::int32_t aHint) const noexcept {
  const auto count = ColumnCount();
  if (aHint >= 0 && aHint < count && SameTextAscii(ColumnName(aHint), aName)) return aHint;
  for (std::int32_t i = 0; i < count; ++i)
    if (SameTextAscii(ColumnName(i), aName)) return i;
  return -1;
}

TomSqliteValue TomSqliteStatement::Column(std::int32_t aColumn) const noexcept {
  // Through the column's value object: one call finds the column, and the
  // value calls that follow skip the per-call checks of the column calls. The
  // value is SQLite's unprotected kind, which is sound here: the connection
  // has no SQLite mutex, and its owner serialises every call.
  sqlite3_value* column = sqlite3_column_value(fHandle.get(), aColumn);
  TomSqliteValue value;
  switch (sqlite3_value_type(column)) {
    case SQLITE_INTEGER:
      value.Type = TomSqliteType::Integer;
      value.Integer = sqlite3_value_int64(column);
      break;
    case SQLITE_FLOAT:
      value.Type = TomSqliteType::Float;
      value.Float = sqlite3_value_double(column);
      break;
    case SQLITE_TEXT: {
      // Text first, then its length: the order SQLite documents as safe.
      const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(column));
      const auto length = static_cast<std::size_t>(sqlite3_value_bytes(column));
      value.Type = TomSqliteType::Text;
      value.Text = data != nullptr ? std::string_view(data, length) : std::string_view();
      break;
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const char*>(sqlite3_value_blob(column));
      const auto length = static_cast<std::size_t>(sqlite3_value_bytes(column));
      value.Type = TomSqliteType::Blob;
      value.Text = data != nullptr ? std::string_view(data, length) : std::string_view();
      break;
    }
    default:
      break;
  }
  return value;
}

int TomSqliteStatement::Reprepares() const noexcept {
  return sqlite3_stmt_status(fHandle.get(), SQLITE_STMTSTATUS_REPREPARE, 0);
}

std::string TomSqliteStatement::ExpandedSql() const {
  char* text = sqlite3_expanded_sql(fHandle.get());
  if (text == nullptr) return Sql();  // out of memory: the text without values
  std::string expanded(text);
  sqlite3_free(text);
  return expanded;
}

std::string TomSqliteStatement::Sql() const {
  const char* text = sqlite3_sql(fHandle.get());
  return text != nullptr ? std::string(text) : std::string();
}

// ---------------------------------------------------------------------------
// Statement cache

TomSqliteStatementCache::TLease TomSqliteStatementCache::Acquire(TomSqliteConnection& aConnection,
                                                                 std::string_view aSql) {
  const auto found = fIndex.find(aSql);
  if (found != fIndex.end()) {
    const TEntries::iterator entry = found->second;
    if (entry->Lent) {
      // In use further up this thread's stack (a nested load of the same text).
      return TLease(std::make_unique<TomSqliteStatement>(aConnection, aSql));
    }
    fEntries.splice(fEntries.begin(), fEntries, entry);
    entry->Lent = true;
    return TLease(this, entry);
  }
  auto statement = std::make_unique<TomSqliteStatement>(aConnection, aSql);
  if (fCapacity == 0) return TLease(std::move(statement));
  // Make room first: the least recently used statements that are not lent out.
  for (auto it = fEntries.end(); fEntries.size() >= fCapacity && it != fEntries.begin();) {
    --it;
    if (it->Lent) continue;
    fIndex.erase(it->Sql);
    it = fEntries.erase(it);
  }
  fEntries.push_front(TEntry{std::string(aSql), std::move(statement), true, nullptr});
  fIndex.emplace(fEntries.front().Sql, fEntries.begin());
  return TLease(this, fEntries.begin());
}

void TomSqliteStatementCache::GiveBack(TEntries::iterator aEntry) noexcept {
  aEntry->Statement->Reset();
  aEntry->Lent = false;
}

void TomSqliteStatementCache::Clear() noexcept {
  fIndex.clear();
  fEntries.clear();
}

TomSqliteStatementCache::TLease::~TLease() {
  if (fCache != nullptr) {
    fCache->GiveBack(fEntry);
  } else if (fOwn) {
    fOwn->Reset();
  }
}

}  // namespace om
