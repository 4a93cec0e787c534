// Korvath's contact output written row by row as the database returns the rows,
// and its bulk import, run as a process on both engines. The expected outputs in
// data/streamed/ were written by the console when it still loaded every contact
// before writing: the rows (custom fields, nulls, a nullable column holding 0
// that reads as null, control characters, quoting, the widest amounts a file
// keeps) must come out byte for byte the same. The import cases are the
// refusals the bulk path must keep: each names its line (and column), and none
// leaves a contact behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KorvathTestSupport.h"
#include "Shared/sql/pg/omPgTestServer.h"

namespace {

using namespace korvath_test;

const fs::path kData = fs::path(KORVATH_TEST_DATA) / "streamed";

struct TOutputCase {
  const char* Name;
  std::vector<std::string> Args;
  const char* Expected;  // file in kData
};

const TOutputCase kOutputs[] = {
    {"Export", {"contacts", "export", "-"}, "export.csv"},
    {"ListJson", {"contacts", "list", "--json"}, "list.json"},
    {"ListTable", {"contacts", "list"}, "list.txt"},
    {"ListTableLimited", {"contacts", "list", "--limit", "2"}, "list-limit-2.txt"},
    {"ListJsonEmpty", {"contacts", "list", "--json", "--limit", "0"}, "list-limit-0.json"},
};

struct TImportCase {
  const char* Name;
  std::string Csv;       // after the header CONTACT_ID,CONTACT_NAME,REGION,AMOUNT
  std::string Expected;  // in standard error
};

const std::string kGuid = "{0F0E0D0C-0B0A-4908-8706-050403020100}";
const std::string kOther = "{0F0E0D0C-0B0A-4908-8706-050403020101}";

const TImportCase kRefusals[] = {
    {"BadAmount", ",Ann,North,1.23456\r\n", "Line 2, column 4 (AMOUNT)"},
    {"TextOverItsSize", ",Ann,North,\r\n,Bob,ABCDEFGHIJKLMNOPQRSTU,\r\n",
     "Line 3, column 3 (REGION)"},
    {"RepeatedGuid", kGuid + ",Ann,,1\r\n" + kOther + ",Bob,,2\r\n" + kGuid + ",Cy,,3\r\n",
     "Line 4: the contact was refused"},
    {"BadValueAfterGoodRows", kOther + ",Ann,,1\r\n,Bob,,2\r\n,Cy,,x\r\n",
     "Line 4, column 4 (AMOUNT)"},
};

class KorvathStreamTest : public ::testing::Test {
 protected:
  // A database at aTarget (a file name in fDir, or a URI) holding the contacts
  // of data/streamed/contacts.csv.
  void Fill(const std::string& aTarget) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"init"},
          {"fields", "add", "REGION", "--type", "Character", "--size", "20"},
          {"fields", "add", "AMOUNT", "--type", "Decimal"},
          {"fields", "add", "DUE", "--type", "Date"},
          {"fields", "add", "VIP", "--type", "YesNo"}})
      ASSERT_EQ(Run(aTarget, args).ExitCode, 0);
    const TRun import = Run(aTarget, {"contacts", "import", "-"}, ReadText(kData / "contacts.csv"));
    ASSERT_EQ(import.ExitCode, 0) << import.Err;
  }

  TRun Run(const std::string& aTarget, std::vector<std::string> aArgs,
           const std::string& aStdin = "") {
    aArgs.insert(aArgs.begin(), {"-database", aTarget});
    return RunProcess(KORVATH_EXE, aArgs, fDir.Path(), aStdin);
  }

  void ExpectOutputs(const std::string& aTarget) {
    for (const TOutputCase& c : kOutputs) {
      SCOPED_TRACE(c.Name);
      const TRun run = Run(aTarget, c.Args);
      EXPECT_EQ(run.ExitCode, 0) << run.Err;
      EXPECT_EQ(run.Out, ReadText(kData / c.Expected));
    }
  }

  // Each refusal exits 7 naming its place, and leaves no contact behind.
  void ExpectRefusals(const std::string& aTarget) {
    ASSERT_EQ(Run(aTarget, {"init"}).ExitCode, 0);
    ASSERT_EQ(
        Run(aTarget, {"fields", "add", "REGION", "--type", "Character", "--size", "20"}).ExitCode,
        0);
    ASSERT_EQ(Run(aTarget, {"fields", "add", "AMOUNT", "--type", "Decimal"}).ExitCode, 0);
    for (const TImportCase& c : kRefusals) {
      SCOPED_TRACE(c.Name);
      const TRun run = Run(aTarget, {"contacts", "import", "-"},
                           "CONTACT_ID,CONTACT_NAME,REGION,AMOUNT\r\n" + c.Csv);
      EXPECT_EQ(run.ExitCode, 7) << run.Out << run.Err;
      EXPECT_NE(run.Err.find(c.Expected), std::string::npos) << run.Err;
      EXPECT_NE(run.Err.find("nothing was imported"), std::string::npos) << run.Err;
      EXPECT_EQ(Run(aTarget, {"contacts", "list", "--json"}).Out, "[]\n");
    }
  }

  TTempDir fDir;
};

TEST_F(KorvathStreamTest, SqliteOutputIsTheSameAsWhenEveryContactWasLoadedFirst) {
  Fill("contacts.db");
  ExpectOutputs("contacts.db");
}

TEST_F(KorvathStreamTest, SqliteImportRefusalsNameTheirPlaceAndKeepNothing) {
  ExpectRefusals("refusals.db");
}

// An error while the rows are being written still ends the command with the
// exception's exit code: here a stored value no contact can hold.
TEST_F(KorvathStreamTest, AnUnreadableRowMidwayEndsTheExportWithAnException) {
  Fill("contacts.db");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(om::PathUtf8(fDir.Path() / "contacts.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE CONTACTS SET CONTACT_ID = 'not a guid' WHERE CONTACT_INT = 2",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const TRun run = Run("contacts.db", {"contacts", "export", "out.csv"});
  EXPECT_EQ(run.ExitCode, 9) << run.Out << run.Err;
  EXPECT_NE(run.Out.find("Runtime error"), std::string::npos) << run.Out;
  EXPECT_FALSE(fs::exists(fDir.Path() / "out.csv"));  // no half-written file
  const TRun list = Run("contacts.db", {"contacts", "list", "--json"});
  EXPECT_EQ(list.ExitCode, 9) << list.Out << list.Err;
}

class KorvathStreamPgTest : public KorvathStreamTest {
 protected:
  void SetUp() override {
    const auto uri = om::testpg::SchemaUri(fSchema);
    if (!uri) GTEST_SKIP() << om::testpg::kNoServerUri;
    fUri = *uri;
  }

  om::testpg::TPgTestSchema fSchema;
  std::string fUri;
};

TEST_F(KorvathStreamPgTest, OutputIsTheSameAsWhenEveryContactWasLoadedFirst) {
  Fill(fUri);
  ExpectOutputs(fUri);
}

TEST_F(KorvathStreamPgTest, ImportRefusalsNameTheirPlaceAndKeepNothing) { ExpectRefusals(fUri); }

}  // namespace
