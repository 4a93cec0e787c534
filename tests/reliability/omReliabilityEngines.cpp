// The reliability suite's engine table. SQLite: one file per database, checked by
// PRAGMA integrity_check on a connection of its own.
#include "omReliabilityEngines.h"

#include <array>
#include <system_error>

#include "omSqlite.h"
#include "omSqliteDatabaseEngine.h"
#include "omText.h"

namespace om::reliability {

namespace {

std::string SqliteNewDatabase(const std::filesystem::path& aScratchDir, std::string_view aName) {
  const std::filesystem::path path = aScratchDir / (std::string(aName) + ".db");
  std::error_code ignored;
  for (const char* suffix : {"", "-journal"})
    std::filesystem::remove(path.string() + suffix, ignored);
  return path.string();
}

void SqliteDropDatabase(const std::string& aLocation) {
  std::error_code ignored;
  for (const char* suffix : {"", "-journal"}) std::filesystem::remove(aLocation + suffix, ignored);
}

std::unique_ptr<IomDBEngine> SqliteOpen(const std::string& aLocation) {
  auto engine = std::make_unique<TomSqliteDBEngine>(Utf8ToUtf16(aLocation));
  engine->Connect();
  return engine;
}

std::vector<std::string> SqliteCheckIntegrity(const std::string& aLocation) {
  TomSqliteConnection connection(aLocation);
  TomSqliteStatement statement(connection, "PRAGMA integrity_check");
  const TomSqliteResultSet result = statement.FetchAll();
  std::vector<std::string> lines;
  for (std::size_t row = 0; row < result.RowCount(); ++row)
    lines.emplace_back(result.Value(row, 0).Text);
  return lines;
}

constexpr std::array kEngines{
    TReliabilityEngine{"sqlite", &SqliteNewDatabase, &SqliteDropDatabase, &SqliteOpen,
                       &SqliteCheckIntegrity},
};

}  // namespace

std::span<const TReliabilityEngine> ReliabilityEngines() { return kEngines; }

const TReliabilityEngine& FindReliabilityEngine(std::string_view aName) {
  for (const TReliabilityEngine& engine : kEngines)
    if (engine.Name == aName) return engine;
  throw Exception("No reliability engine named \"" + std::string(aName) + "\"");
}

}  // namespace om::reliability
