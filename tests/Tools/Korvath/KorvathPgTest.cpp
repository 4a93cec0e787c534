// Korvath on PostgreSQL, run as a process: opening a postgresql:// URI, refusing
// one with a password, and copying the demo database to PostgreSQL and back with
// nothing lost.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "KorvathTestSupport.h"
#include "Server/Brandor/models/omRecordDump.h"
#include "Shared/sql/pg/omPgTestServer.h"
#include "omCore.h"
#include "omSqliteDatabaseEngine.h"
#include "u_omDBContact.h"
#include "u_omDBContactField.h"
#include "u_omModels.h"
#include "u_omdbGlobalSetting.h"
#include "u_omdbUser.h"

namespace {

namespace fs = std::filesystem;

using korvath_test::RunProcess;
using korvath_test::TRun;

using omtest::Dump;

std::string DumpDatabase(const fs::path& aFile) {
  om::TomSqliteDBEngine engine(om::Utf8ToUtf16(aFile.string()));
  engine.Connect();
  TomDBContact::ResetTemplate();
  TomDBContact::LoadCustomFields(&engine);
  std::string text;
  for (om::TomObjectClass c : {TomDBContactField::Class(), TomDBUser::Class(),
                               TomDBContact::Class(), TomdbGlobalSetting::Class()})
    text += Dump(engine, c);
  TomDBContact::ResetTemplate();
  return text;
}

class KorvathPgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto uri = om::testpg::SchemaUri(fSchema);
    if (!uri) GTEST_SKIP() << om::testpg::kNoServerUri;
    fUri = *uri;
    fTemp = std::make_unique<korvath_test::TTempDir>();
    fDir = fTemp->Path();
  }

  om::testpg::TPgTestSchema fSchema;
  std::string fUri;  // the test's schema on the server, as a URI
  std::unique_ptr<korvath_test::TTempDir> fTemp;  // removed with the fixture
  fs::path fDir;                                  // fTemp's folder
};

TEST_F(KorvathPgTest, OpensAUriSilently) {
  const TRun run = RunProcess(KORVATH_EXE, {"-database", fUri}, fDir);
  EXPECT_EQ(run.ExitCode, 0) << run.Out;
  EXPECT_EQ(run.Out, "");
}

TEST_F(KorvathPgTest, AUriWithAPasswordIsRefusedWithoutShowingIt) {
  const TRun run =
      RunProcess(KORVATH_EXE, {"-database", "postgresql://om:hunter2@localhost/db"}, fDir);
  EXPECT_EQ(run.ExitCode, 9);
  EXPECT_NE(run.Out.find("PGPASSWORD"), std::string::npos) << run.Out;
  EXPECT_EQ((run.Out + run.Err).find("hunter2"), std::string::npos);
}

// Regression: libpq's message about a URI it could not read, quoting the URI with
// its password, was printed; so was the text of a URI whose scheme was not in
// lower case.
TEST_F(KorvathPgTest, AnUnreadableOrCapitalisedUriIsRefusedWithoutShowingIt) {
  ASSERT_EQ(RunProcess(KORVATH_EXE, {"-database", "source.db", "init"}, fDir).ExitCode, 0);
  for (const char* uri :
       {"postgresql://ann:hunter2%zz@localhost/db", "postgresql://ann:hunter2@[::1/db",
        "Postgresql://om:hunter2@localhost/db"}) {
    SCOPED_TRACE(uri);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-database", uri, "info"},
          std::vector<std::string>{"-database", "source.db", "copy-to", uri}}) {
      const TRun run = RunProcess(KORVATH_EXE, args, fDir);
      EXPECT_EQ(run.ExitCode, 9) << run.Out << run.Err;
      EXPECT_EQ((run.Out + run.Err).find("hunter2"), std::string::npos) << run.Out << run.Err;
    }
  }
}

TEST_F(KorvathPgTest, DemoDatabaseCopiesToPostgresAndBackWithNothingLost) {
  ASSERT_EQ(RunProcess(KORVATH_DEMO_EXE, {"demo.db"}, fDir).ExitCode, 0);
  const TRun there = RunProcess(KORVATH_EXE, {"-database", "demo.db", "copy-to", fUri}, fDir);
  ASSERT_EQ(there.ExitCode, 0) << there.Out << there.Err;
  EXPECT_EQ(there.Out.rfind("Copied 2 contact fields, 1 users, 2 contacts and 2 settings to ", 0),
            0u)
      << there.Out;
  EXPECT_EQ(there.Err, "");  // no progress bar without a terminal

  const TRun back = RunProcess(KORVATH_EXE, {"-database", fUri, "copy-to", "back.db"}, fDir);
  ASSERT_EQ(back.ExitCode, 0) << back.Out << back.Err;
  EXPECT_EQ(DumpDatabase(fDir / "back.db"), DumpDatabase(fDir / "demo.db"));

  // A second copy into the now full database is refused and changes nothing.
  const TRun again = RunProcess(KORVATH_EXE, {"-database", "demo.db", "copy-to", fUri}, fDir);
  EXPECT_EQ(again.ExitCode, 9);
  EXPECT_NE(again.Out.find("holds records already"), std::string::npos) << again.Out;
}

TEST_F(KorvathPgTest, CopyToWithoutADestinationIsAUsageError) {
  ASSERT_EQ(RunProcess(KORVATH_DEMO_EXE, {"demo.db"}, fDir).ExitCode, 0);
  const TRun run = RunProcess(KORVATH_EXE, {"-database", "demo.db", "copy-to"}, fDir);
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_NE(run.Err.find("copy-to DEST"), std::string::npos);
}

// An import that repeats a GUID is bad input, named by its line, as on SQLite.
TEST_F(KorvathPgTest, ImportOfARepeatedGuidNamesTheLine) {
  ASSERT_EQ(RunProcess(KORVATH_EXE, {"-database", fUri, "init"}, fDir).ExitCode, 0);
  const std::string guid = "{0F0E0D0C-0B0A-4908-8706-050403020100}";
  const TRun run = RunProcess(KORVATH_EXE, {"-database", fUri, "contacts", "import", "-"}, fDir,
                              "CONTACT_ID,FIRSTNAME\r\n" + guid + ",One\r\n" + guid + ",Two\r\n");
  EXPECT_EQ(run.ExitCode, 7) << run.Out << run.Err;
  EXPECT_NE(run.Err.find("Line 3: the contact was refused"), std::string::npos) << run.Err;
  EXPECT_EQ(run.Out.find("Runtime error"), std::string::npos) << run.Out;
  const TRun list =
      RunProcess(KORVATH_EXE, {"-database", fUri, "contacts", "list", "--json"}, fDir);
  EXPECT_EQ(list.Out, "[]\n");
}

// PostgreSQL keeps every amount of the range; a SQLite file refuses those with a
// fraction beyond 15 significant digits, so a copy holding one is refused whole.
TEST_F(KorvathPgTest, EveryAmountOfTheRangeImportsAndACopyToAFileIsRefusedWhole) {
  ASSERT_EQ(RunProcess(KORVATH_EXE, {"-database", fUri, "init"}, fDir).ExitCode, 0);
  ASSERT_EQ(RunProcess(KORVATH_EXE,
                       {"-database", fUri, "fields", "add", "AMOUNT", "--type", "Decimal"}, fDir)
                .ExitCode,
            0);
  const TRun imported = RunProcess(
      KORVATH_EXE, {"-database", fUri, "contacts", "import", "-"}, fDir,
      "CONTACT_NAME,AMOUNT\r\nLow,-922337203685477.5807\r\nHigh,922337203685477.5807\r\n");
  ASSERT_EQ(imported.ExitCode, 0) << imported.Out << imported.Err;
  const TRun exported = RunProcess(KORVATH_EXE, {"-database", fUri, "contacts", "export"}, fDir);
  EXPECT_NE(exported.Out.find(",-922337203685477.5807\r\n"), std::string::npos) << exported.Out;
  EXPECT_NE(exported.Out.find(",922337203685477.5807\r\n"), std::string::npos) << exported.Out;

  const TRun copy = RunProcess(KORVATH_EXE, {"-database", fUri, "copy-to", "back.db"}, fDir);
  EXPECT_EQ(copy.ExitCode, 9) << copy.Out << copy.Err;
  EXPECT_NE(copy.Out.find("15 significant digits"), std::string::npos) << copy.Out;
  EXPECT_FALSE(fs::exists(fDir / "back.db"));
}

}  // namespace
