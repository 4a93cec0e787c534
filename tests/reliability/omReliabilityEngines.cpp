// The reliability suite's engine table. SQLite: one file per database, checked by
// PRAGMA integrity_check on a connection of its own. PostgreSQL: one schema per
// database on the test run's server, checked with amcheck.
#include "omReliabilityEngines.h"

#include <unistd.h>

#include <array>
#include <cctype>
#include <optional>
#include <system_error>

#include "Shared/sql/pg/omPgTestServer.h"
#include "omPg.h"
#include "omPgDatabaseEngine.h"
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

// PostgreSQL: one schema per database on the test run's server (the om_pg
// fixture), reached through a connection text whose search path names it;
// checked with amcheck's B-tree and heap checks of every table and index in it.

std::string PgSchemaOf(const std::string& aLocation) {
  const std::string marker = "-csearch_path=";
  const std::size_t at = aLocation.find(marker);
  if (at == std::string::npos) return {};
  std::size_t end = at + marker.size();
  while (end < aLocation.size() && aLocation[end] != '\'' && aLocation[end] != ' ') ++end;
  return aLocation.substr(at + marker.size(), end - at - marker.size());
}

std::string PgNewDatabase(const std::filesystem::path& /*aScratchDir*/, std::string_view aName) {
  const std::optional<std::string> uri = testpg::ServerUri();
  if (!uri) throw Exception(testpg::kNoServer);
  std::string schema = "om_rel_" + std::to_string(::getpid()) + "_";
  for (char c : aName)
    schema += std::isalnum(static_cast<unsigned char>(c))
                  ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                  : '_';
  TomPgConnection admin(*uri);
  admin.Execute("DROP SCHEMA IF EXISTS " + schema + " CASCADE; CREATE SCHEMA " + schema);
  // The application name tells this database's sessions apart from other tests'.
  return testpg::ConnInfoWith(testpg::ConnInfoWith(*uri, "application_name", schema), "options",
                              "-csearch_path=" + schema);
}

void PgDropDatabase(const std::string& aLocation) {
  const std::optional<std::string> uri = testpg::ServerUri();
  const std::string schema = PgSchemaOf(aLocation);
  if (!uri || schema.empty()) return;
  try {
    TomPgConnection admin(*uri);
    admin.Execute("DROP SCHEMA IF EXISTS " + schema + " CASCADE");
  } catch (const Exception&) {
    // The cluster is thrown away with the run anyway.
  }
}

// A killed client's last statement goes on in its server session and may still
// commit after the kill: it was never acknowledged, so either outcome is sound,
// but the check must see the outcome, not a moment before it. So an open first
// waits (up to a minute) until no other session of this database is left.
std::unique_ptr<IomDBEngine> PgOpen(const std::string& aLocation) {
  auto engine = std::make_unique<TomPgDBEngine>(aLocation);
  engine->Connect();
  const std::string schema = PgSchemaOf(aLocation);
  const std::u16string others =
      Utf8ToUtf16("select count(*) from pg_stat_activity where application_name = '" + schema +
                  "' and pid <> pg_backend_pid()");
  class TCommand final : public IomDBCommand {
   public:
    explicit TCommand(std::u16string aText) : fText(std::move(aText)) {}
    std::u16string GetCommand() const override { return fText; }

   private:
    std::u16string fText;
  } command(others);
  for (int i = 0; i < 6000 && engine->Count(&command) != 0; ++i) ::usleep(10000);
  return engine;
}

std::vector<std::string> PgCheckIntegrity(const std::string& aLocation) {
  try {
    TomPgConnection connection(aLocation);
    try {
      connection.Execute("CREATE EXTENSION IF NOT EXISTS amcheck WITH SCHEMA public");
    } catch (const EPgNativeException& e) {
      if (e.SqlState() != "23505" && e.SqlState() != "42710") throw;  // made by another test
    }
    // Every B-tree index, with its heap (all tuples indexed), then every table's heap.
    connection.Execute(
        "select public.bt_index_check(c.oid, true) from pg_index i"
        " join pg_class c on c.oid = i.indexrelid join pg_am a on a.oid = c.relam"
        " where c.relnamespace = current_schema()::regnamespace and a.amname = 'btree'");
    const TomPgResult heap = connection.Execute(
        "select c.relname || ': ' || v.msg from pg_class c,"
        " lateral public.verify_heapam(c.oid) v"
        " where c.relnamespace = current_schema()::regnamespace and c.relkind = 'r'");
    std::vector<std::string> lines;
    for (std::size_t row = 0; row < heap.RowCount(); ++row) lines.emplace_back(heap.Text(row, 0));
    if (lines.empty()) lines.emplace_back("ok");
    return lines;
  } catch (const EPgNativeException& e) {
    return {e.SqlState() + ": " + e.Message()};
  }
}

constexpr std::array kEngines{
    TReliabilityEngine{"sqlite", &SqliteNewDatabase, &SqliteDropDatabase, &SqliteOpen,
                       &SqliteCheckIntegrity},
    TReliabilityEngine{"pg", &PgNewDatabase, &PgDropDatabase, &PgOpen, &PgCheckIntegrity},
};

}  // namespace

std::span<const TReliabilityEngine> ReliabilityEngines() { return kEngines; }

const TReliabilityEngine& FindReliabilityEngine(std::string_view aName) {
  for (const TReliabilityEngine& engine : kEngines)
    if (engine.Name == aName) return engine;
  throw Exception("No reliability engine named \"" + std::string(aName) + "\"");
}

}  // namespace om::reliability
