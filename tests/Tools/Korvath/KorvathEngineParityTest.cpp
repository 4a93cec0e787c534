// Korvath's commands run as processes on both engines: the same table of
// commands against a SQLite file and a PostgreSQL schema holding the same demo
// data must end with the same exit codes and equivalent output.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "KorvathTestSupport.h"
#include "Shared/sql/pg/omPgTestServer.h"

namespace {

using namespace korvath_test;

// One step of the table. Steps run in order on one database, so later ones see
// what earlier ones changed. Exit codes differ only where the engines do
// (SqliteExit != PgExit); output is compared unless the step says how it differs.
// NewRecordJson: a record made by a step, whose key and GUID the engine chooses
// (PostgreSQL's identity may leave gaps), compared without them.
enum class TCompare { Out, Json, NewRecordJson, None };
struct TStep {
  std::vector<std::string> Args;
  std::string Stdin;
  int SqliteExit;
  int PgExit;
  TCompare Compare = TCompare::Out;
};

const std::vector<TStep> kSteps = {
    {{"init"}, "", 0, 0},
    {{"check"}, "", 0, 0, TCompare::None},  // the storage line names the engine's check
    {{"check", "--json"}, "", 0, 0, TCompare::Json},
    {{"users", "list", "--json"}, "", 0, 0, TCompare::Json},
    {{"users", "show", "admin", "--json"}, "", 0, 0, TCompare::Json},
    {{"users", "show", "nobody"}, "", 3, 3},
    {{"users", "add", "alice", "--name", "Alice Doe", "--password-stdin"}, "secret\n", 0, 0},
    {{"users", "add", "alice", "--password-stdin"}, "secret\n", 6, 6},
    {{"users", "verify", "alice", "--password-stdin"}, "secret\n", 0, 0},
    {{"users", "verify", "alice", "--password-stdin"}, "wrong\n", 4, 4},
    {{"users", "passwd", "alice", "--password-stdin"}, "other\n", 0, 0},
    {{"users", "verify", "alice", "--password-stdin"}, "other\n", 0, 0},
    {{"users", "grant", "alice", "SEC_ADD_CONTACT", "--supervisor"}, "", 0, 0},
    {{"users", "grant", "alice", "SEC_NO_SUCH_THING"}, "", 2, 2},
    {{"users", "revoke", "alice", "sec_add_contact"}, "", 0, 0},
    {{"users", "disable", "alice"}, "", 0, 0},
    {{"users", "enable", "alice"}, "", 0, 0},
    {{"users", "show", "alice", "--json"}, "", 0, 0, TCompare::NewRecordJson},
    {{"users", "remove", "alice"}, "", 0, 0},
    {{"users", "remove", "alice"}, "", 3, 3},
    {{"permissions", "--json"}, "", 0, 0, TCompare::Json},
    {{"settings", "list", "--json"}, "", 0, 0, TCompare::Json},
    {{"settings", "get", "CompanyName"}, "", 0, 0},
    {{"settings", "set", "Theme", "dark"}, "", 0, 0},
    {{"settings", "get", "theme"}, "", 0, 0},
    {{"settings", "unset", "Theme"}, "", 0, 0},
    {{"settings", "get", "Theme"}, "", 3, 3},
    {{"fields", "list", "--json"}, "", 0, 0, TCompare::Json},
    {{"fields", "add", "Region", "--type", "Character", "--size", "20"}, "", 0, 0},
    {{"fields", "add", "Region", "--type", "Character"}, "", 6, 6},
    {{"contacts", "list", "--json"}, "", 0, 0, TCompare::Json},
    {{"contacts", "show", "1", "--json"}, "", 0, 0, TCompare::Json},
    {{"contacts", "show", "999"}, "", 3, 3},
    {{"contacts", "export"}, "", 0, 0},
    {{"contacts", "import", "-"}, "FIRSTNAME,NO_SUCH_COLUMN\r\nAnn,x\r\n", 7, 7},
    {{"contacts", "import", "missing.csv"}, "", 3, 3},
    {{"contacts", "export"}, "", 0, 0},                   // nothing changed by the refused imports
    {{"info", "--json"}, "", 0, 0, TCompare::None},       // compared by its shared parts below
    {{"backup", "backup.db"}, "", 0, 2, TCompare::None},  // a SQLite file copy; PG: copy-to
    {{"copy-to", "copy.db"}, "", 0, 0, TCompare::None},   // names its source's kind of DEST
    {{"copy-to"}, "", 2, 2},
    {{"no-such-command"}, "", 2, 2},
    {{"users", "add"}, "", 2, 2},
    {{}, "", 0, 0},
};

class KorvathEngineParityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto uri = om::testpg::SchemaUri(fSchema);
    if (!uri) GTEST_SKIP() << om::testpg::kNoServerUri;
    fUri = *uri;
    ASSERT_EQ(RunProcess(KORVATH_DEMO_EXE, {"demo.db"}, fSqliteDir.Path()).ExitCode, 0);
    const TRun copied =
        RunProcess(KORVATH_EXE, {"-database", "demo.db", "copy-to", fUri}, fSqliteDir.Path());
    ASSERT_EQ(copied.ExitCode, 0) << copied.Out << copied.Err;
  }

  TRun Run(const std::string& aDatabase, const fs::path& aDir, const TStep& aStep) {
    std::vector<std::string> args{"-database", aDatabase};
    args.insert(args.end(), aStep.Args.begin(), aStep.Args.end());
    return RunProcess(KORVATH_EXE, args, aDir, aStep.Stdin);
  }

  om::testpg::TPgTestSchema fSchema;
  std::string fUri;
  TTempDir fSqliteDir;
  TTempDir fPgDir;
};

// A new record's key as the "added" lines show it, which each engine chooses.
std::string WithoutNewKeys(std::string aText) {
  // std::regex trips GCC 12's uninitialised-use warning in optimised builds.
  const std::string mark = "(key ";
  for (std::size_t at = aText.find(mark); at != std::string::npos; at = aText.find(mark, at + 1)) {
    std::size_t end = at + mark.size();
    while (end < aText.size() && aText[end] >= '0' && aText[end] <= '9') ++end;
    if (end < aText.size() && aText[end] == ')') aText.replace(at, end - at, "(key N");
  }
  return aText;
}

nlohmann::json WithoutKeyAndGuid(nlohmann::json aRecord) {
  aRecord.erase("id");
  aRecord.erase("guid");
  return aRecord;
}

std::string Describe(const TStep& aStep) {
  std::string text;
  for (const std::string& arg : aStep.Args) text += arg + ' ';
  return text.empty() ? "(no command)" : text;
}

TEST_F(KorvathEngineParityTest, EveryCommandEndsAndAnswersAlikeOnBothEngines) {
  for (const TStep& step : kSteps) {
    SCOPED_TRACE(Describe(step));
    const TRun sqlite = Run("demo.db", fSqliteDir.Path(), step);
    const TRun pg = Run(fUri, fPgDir.Path(), step);
    EXPECT_EQ(sqlite.ExitCode, step.SqliteExit) << sqlite.Out << sqlite.Err;
    EXPECT_EQ(pg.ExitCode, step.PgExit) << pg.Out << pg.Err;
    // Exceptions would print their class on standard output: none is expected.
    EXPECT_EQ(pg.Out.find("Runtime error"), std::string::npos) << pg.Out;
    if (step.Compare == TCompare::Out) {
      EXPECT_EQ(WithoutNewKeys(pg.Out), WithoutNewKeys(sqlite.Out));
      EXPECT_EQ(pg.Err, sqlite.Err);
    } else if (step.Compare == TCompare::Json) {
      EXPECT_EQ(nlohmann::json::parse(pg.Out), nlohmann::json::parse(sqlite.Out));
    } else if (step.Compare == TCompare::NewRecordJson) {
      EXPECT_EQ(WithoutKeyAndGuid(nlohmann::json::parse(pg.Out)),
                WithoutKeyAndGuid(nlohmann::json::parse(sqlite.Out)));
    }
  }
}

TEST_F(KorvathEngineParityTest, InfoShowsTheSameTablesAndFieldsAndEachEnginesOwnFacts) {
  const TStep info{{"info", "--json"}, "", 0, 0};
  const TRun sqliteRun = Run("demo.db", fSqliteDir.Path(), info);
  const TRun pgRun = Run(fUri, fPgDir.Path(), info);
  ASSERT_EQ(sqliteRun.ExitCode, 0) << sqliteRun.Err;
  ASSERT_EQ(pgRun.ExitCode, 0) << pgRun.Out << pgRun.Err;
  const auto sqlite = nlohmann::json::parse(sqliteRun.Out);
  const auto pg = nlohmann::json::parse(pgRun.Out);
  EXPECT_EQ(pg["tables"], sqlite["tables"]);
  EXPECT_EQ(pg["customContactFields"], sqlite["customContactFields"]);
  EXPECT_FALSE(pg["customContactFields"].empty());
  EXPECT_EQ(sqlite["engine"], "sqlite");
  EXPECT_EQ(pg["engine"], "postgresql");
  EXPECT_FALSE(pg["serverVersion"].get<std::string>().empty());
  EXPECT_FALSE(pg["databaseName"].get<std::string>().empty());
  EXPECT_FALSE(pg.contains("sqliteVersion"));  // no empty SQLite fields on PostgreSQL

  const TRun text = Run(fUri, fPgDir.Path(), TStep{{"info"}, "", 0, 0});
  EXPECT_NE(text.Out.find("PostgreSQL:"), std::string::npos) << text.Out;
  EXPECT_EQ(text.Out.find("SQLite"), std::string::npos) << text.Out;
}

TEST_F(KorvathEngineParityTest, CheckOnPostgresSaysTheServerChecksItsStorage) {
  const TRun run = Run(fUri, fPgDir.Path(), TStep{{"check"}, "", 0, 0});
  EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
  EXPECT_NE(run.Out.find("the server checks its own storage"), std::string::npos) << run.Out;
  EXPECT_EQ(run.Out.find("integrity check passed"), std::string::npos) << run.Out;
}

TEST_F(KorvathEngineParityTest, BackupOnPostgresIsAUsageErrorPointingToCopyTo) {
  const TRun run = Run(fUri, fPgDir.Path(), TStep{{"backup", "b.db"}, "", 2, 2});
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_NE(run.Err.find("copy-to"), std::string::npos) << run.Err;
  EXPECT_FALSE(fs::exists(fPgDir.Path() / "b.db"));
}

// A regression: "fields add Order" failed on SQLite and worked on PostgreSQL,
// so a copy from PostgreSQL to SQLite failed; names that are keywords of either
// engine now make columns on both, and copies go both ways.
TEST_F(KorvathEngineParityTest, FieldsNamedByKeywordsWorkAndCopyBothWays) {
  const std::vector<TStep> steps = {
      {{"fields", "add", "Order", "--type", "Number"}, "", 0, 0},
      {{"fields", "add", "Group", "--type", "Character"}, "", 0, 0},
      {{"fields", "add", "Default", "--type", "Character"}, "", 0, 0},
      {{"fields", "add", "Current_Date", "--type", "Character"}, "", 0, 0},
      {{"fields", "add", "User", "--type", "Character"}, "", 0, 0},
      {{"contacts", "import", "-"},
       "FIRSTNAME,Order,Group,Default,Current_Date,User\r\nZed,3,g,d,2026-05-11,ann\r\n",
       0,
       0},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(Describe(step));
    const TRun sqlite = Run("demo.db", fSqliteDir.Path(), step);
    const TRun pg = Run(fUri, fPgDir.Path(), step);
    EXPECT_EQ(sqlite.ExitCode, 0) << sqlite.Out << sqlite.Err;
    EXPECT_EQ(pg.ExitCode, 0) << pg.Out << pg.Err;
    EXPECT_EQ(WithoutNewKeys(pg.Out), WithoutNewKeys(sqlite.Out));
  }
  // The imported contact's key, GUID and times are each engine's own.
  const TStep exportStep{{"contacts", "export"}, "", 0, 0};
  const std::string imported = ",3,g,d,2026-05-11,ann\r\n";
  const TRun fromSqlite = Run("demo.db", fSqliteDir.Path(), exportStep);
  const TRun fromPg = Run(fUri, fPgDir.Path(), exportStep);
  ASSERT_NE(fromSqlite.Out.find(imported), std::string::npos) << fromSqlite.Out;
  ASSERT_NE(fromPg.Out.find(imported), std::string::npos) << fromPg.Out;

  // PostgreSQL to SQLite.
  const TRun toSqlite = Run(fUri, fPgDir.Path(), TStep{{"copy-to", "from-pg.db"}, "", 0, 0});
  ASSERT_EQ(toSqlite.ExitCode, 0) << toSqlite.Out << toSqlite.Err;
  EXPECT_EQ(Run("from-pg.db", fPgDir.Path(), exportStep).Out, fromPg.Out);

  // SQLite to PostgreSQL.
  om::testpg::TPgTestSchema other;
  const std::string base = *om::testpg::ServerUri();
  const std::string otherUri = base + (base.find('?') == std::string::npos ? "?" : "&") +
                               "options=-csearch_path%3D" + other.Name();
  const TRun toPg = Run("demo.db", fSqliteDir.Path(), TStep{{"copy-to", otherUri}, "", 0, 0});
  ASSERT_EQ(toPg.ExitCode, 0) << toPg.Out << toPg.Err;
  EXPECT_EQ(Run(otherUri, fPgDir.Path(), exportStep).Out, fromSqlite.Out);
}

// A fresh database on either engine: init names the tables it created, the
// same on both, then nothing.
TEST(KorvathEngineParityInit, InitReportsTheSameTablesOnBothEngines) {
  const auto base = om::testpg::ServerUri();
  om::testpg::TPgTestSchema schema;
  if (!base || !schema.Available()) GTEST_SKIP() << om::testpg::kNoServer;
  if (base->rfind("postgresql://", 0) != 0) GTEST_SKIP() << "the server is not given as a URI";
  const std::string uri = *base + (base->find('?') == std::string::npos ? "?" : "&") +
                          "options=-csearch_path%3D" + schema.Name();
  TTempDir dir;
  const TRun sqlite = RunProcess(KORVATH_EXE, {"-database", "new.db", "init"}, dir.Path());
  const TRun pg = RunProcess(KORVATH_EXE, {"-database", uri, "init"}, dir.Path());
  ASSERT_EQ(sqlite.ExitCode, 0) << sqlite.Err;
  ASSERT_EQ(pg.ExitCode, 0) << pg.Out << pg.Err;
  EXPECT_NE(pg.Out.find("Created table"), std::string::npos) << pg.Out;
  EXPECT_EQ(pg.Out, sqlite.Out);
  const TRun again = RunProcess(KORVATH_EXE, {"-database", uri, "init", "--json"}, dir.Path());
  EXPECT_EQ(nlohmann::json::parse(again.Out)["created"], nlohmann::json::array());
}

}  // namespace
