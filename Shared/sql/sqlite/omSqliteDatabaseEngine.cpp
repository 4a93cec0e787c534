// The SQLite storage engine: the SQL engine over SQLite's client layer, the
// engine's lifecycle, and the names and texts SQLite's schema and tools share
// with it.
#include "omSqliteDatabaseEngine.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "omDBEngineSupport.h"
#include "omFiles.h"
#include "omSqlText.h"
#include "omSqliteClient.h"

namespace om {

std::unique_ptr<TomSqliteDBEngine> SqliteEngine;

// ---------------------------------------------------------------------------
// Names and texts

std::string SqlFieldName(std::string_view aFieldName) { return SqlNameTextAsWritten(aFieldName); }

std::string SqlTableName(std::u16string_view aTableName) {
  return SqlNameTextAsWritten(aTableName);
}

std::string SqliteDateTimeText(TDateTime aValue) { return SqlDateTimeText(aValue); }

std::optional<TDateTime> TrySqliteTextToDateTime(std::string_view aText) {
  return detail::TryDateTimeText(aText);
}

std::string SqliteCurrencyText(TCurrency aValue) { return SqlAmountText(aValue); }

// ---------------------------------------------------------------------------
// Lifecycle

TomSqliteDBEngine::TomSqliteDBEngine(std::u16string aFileName)
    : TomSqlEngine(NewSqliteClient(Utf16ToUtf8(aFileName)), SqliteDialect()),
      fDBFileName(std::move(aFileName)) {}

TomSqliteDBEngine::~TomSqliteDBEngine() = default;

TomSqliteConnection& TomSqliteDBEngine::SqliteConnectionLocked() {
  return SqliteConnectionOf(ConnectionLocked());
}

TomSqliteDBEngine& OpenSqliteDBEngine(std::u16string_view aFileName) {
  // SQLite would open a private temporary database for an empty name, and the
  // caller would report success over a database that is not there.
  if (aFileName.empty()) throw Exception(kNoDatabaseFileName);
  SqliteEngine.reset();  // the old engine clears DBEngine when it is the published one
  SqliteEngine = std::make_unique<TomSqliteDBEngine>(std::u16string(aFileName));
  SqliteEngine->Connect();
  DBEngine = SqliteEngine.get();
  return *SqliteEngine;
}

bool TomSqliteDBEngine::MoveDatabase(std::u16string_view aToFileName, bool aDoCopy) {
  // The lock is held through the copy as well, so that no statement reopens the
  // file half way.
  std::lock_guard<std::recursive_mutex> guard(StatementLock());
  CloseLocked("Unable to move the database while a transaction is running");
  if (aDoCopy) {
    std::error_code error;
    CopyFileReplacing(Utf16Path(fDBFileName), Utf16Path(aToFileName), error);
    if (error) throw EInOutError(error.message());
  }
  return true;
}

std::int64_t TomSqliteDBEngine::TableRowCount(std::u16string_view aTable) {
  return TomSqlEngine::TableRowCount(aTable);
}

}  // namespace om
