// Administration of the SQLite engine's file: what the file says about itself,
// SQLite's integrity check, row counts of any table and the online backup. Kept
// apart from the statement paths of the engine; every operation takes the same
// statement lock, so it sees the database between two statements (or two
// transactions) of other threads.
#include "omSqliteDatabaseEngine.h"

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "omFiles.h"

namespace om {

namespace {

struct TBackupFinisher {
  void operator()(sqlite3_backup* aHandle) const noexcept { sqlite3_backup_finish(aHandle); }
};

[[noreturn]] void RaiseFrom(sqlite3* aHandle, int aResultCode, std::string aWhat) {
  const char* text = aHandle != nullptr ? sqlite3_errmsg(aHandle) : sqlite3_errstr(aResultCode);
  throw ESQLiteNativeException(aResultCode, text != nullptr ? text : sqlite3_errstr(aResultCode),
                               std::move(aWhat));
}

// The first column of the first row of aSql as text; empty when there is none.
std::string SingleText(TomSqliteConnection& aConnection, const std::string& aSql) {
  TomSqliteStatement statement(aConnection, aSql);
  const TomSqliteResultSet result = statement.FetchAll();
  if (result.RowCount() == 0 || result.ColumnCount() == 0) return {};
  const TomSqliteValue value = result.Value(0, 0);
  if (value.Type == TomSqliteType::Integer) return std::to_string(value.Integer);
  return std::string(value.Text);
}

std::int64_t SingleInteger(TomSqliteConnection& aConnection, const std::string& aSql) {
  TomSqliteStatement statement(aConnection, aSql);
  const TomSqliteResultSet result = statement.FetchAll();
  if (result.RowCount() == 0 || result.ColumnCount() == 0) return 0;
  return result.Value(0, 0).Integer;
}

}  // namespace

TomSqliteFileInfo TomSqliteDBEngine::FileInfo() {
  TomSqliteFileInfo info;
  std::lock_guard guard(StatementLock());
  TomSqliteConnection& connection = SqliteConnectionLocked();
  const char* name = sqlite3_db_filename(connection.Handle(), "main");
  const std::string path = name != nullptr ? name : "";
  info.FileName = Utf8ToUtf16(path);
  std::error_code error;
  const auto size = std::filesystem::file_size(Utf8Path(path), error);
  info.FileSize = error ? 0 : static_cast<std::int64_t>(size);
  info.SqliteVersion = sqlite3_libversion();
  info.JournalMode = SingleText(connection, "PRAGMA journal_mode");
  info.LockingMode = SingleText(connection, "PRAGMA locking_mode");
  info.PageSize = SingleInteger(connection, "PRAGMA page_size");
  info.PageCount = SingleInteger(connection, "PRAGMA page_count");
  TomSqliteStatement tables(connection,
                            "SELECT name FROM sqlite_master WHERE type = 'table' AND "
                            "name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name");
  const TomSqliteResultSet rows = tables.FetchAll();
  for (std::size_t i = 0; i < rows.RowCount(); ++i) {
    info.Tables.push_back(Utf8ToUtf16(rows.Value(i, 0).Text));
  }
  return info;
}

std::vector<std::string> TomSqliteDBEngine::IntegrityCheck() {
  std::lock_guard guard(StatementLock());
  TomSqliteStatement statement(SqliteConnectionLocked(), "PRAGMA integrity_check");
  const TomSqliteResultSet result = statement.FetchAll();
  std::vector<std::string> problems;
  for (std::size_t i = 0; i < result.RowCount(); ++i) {
    problems.emplace_back(result.Value(i, 0).Text);
  }
  if (problems.size() == 1 && problems.front() == "ok") problems.clear();
  return problems;
}

void TomSqliteDBEngine::BackupTo(std::u16string_view aDestFileName) {
  std::lock_guard guard(StatementLock());
  TomSqliteConnection& source = SqliteConnectionLocked();
  TomSqliteConnection destination(Utf16ToUtf8(aDestFileName));
  std::unique_ptr<sqlite3_backup, TBackupFinisher> backup(
      sqlite3_backup_init(destination.Handle(), "main", source.Handle(), "main"));
  if (!backup) RaiseFrom(destination.Handle(), sqlite3_errcode(destination.Handle()), "backup");
  // One step copies every page while the lock keeps other threads out, so the
  // copy is one state of the database, never a mix of two.
  // A failed step sets no message on either connection, so the code's own text
  // is what the error says.
  const int rc = sqlite3_backup_step(backup.get(), -1);
  if (rc != SQLITE_DONE) RaiseFrom(nullptr, rc, "backup");
  const int finished = sqlite3_backup_finish(backup.release());
  if (finished != SQLITE_OK) RaiseFrom(nullptr, finished, "backup");
}

std::unique_ptr<IomDBEngine> OpenSeparateSqliteDBEngine(std::u16string_view aFileName) {
  if (aFileName.empty()) throw Exception(kNoDatabaseFileName);
  auto engine = std::make_unique<TomSqliteDBEngine>(std::u16string(aFileName));
  engine->Connect();
  return engine;
}

}  // namespace om
