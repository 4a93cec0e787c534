// Faults found by using Korvath as an administrator and an attacker would, each
// run as a process on a demo database: control characters in stored data reaching
// the terminal, exported and copied files readable by others or written through a
// symbolic link, a damaged file that check could not report, CSV details, exit
// codes, limits and sizes, the dates of imported records and the amount range.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "KorvathTestSupport.h"
#include "omTestPlatform.h"

namespace {

using namespace korvath_test;
using Json = nlohmann::json;

constexpr const char* kDb = "helpdesk.db";

// Runs aSql on the SQLite file aFile as another program would; false on error.
bool ExecSql(const fs::path& aFile, const std::string& aSql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(om::PathUtf8(aFile).c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, aSql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

#ifndef _WIN32  // Windows keeps who may read a file in its DACL (omFilesTest)
fs::perms Mode(const fs::path& aPath) { return fs::status(aPath).permissions() & fs::perms::all; }

constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;
#endif

// A folder with the demo database (user ADMIN, two settings, the custom fields
// SUPPORT_LEVEL and CONTRACT_SEATS, two contacts).
class KorvathFault : public ::testing::Test {
 protected:
  void SetUp() override {
    const TRun made = RunProcess(KORVATH_DEMO_EXE, {kDb}, fDir.Path());
    ASSERT_EQ(made.ExitCode, 0) << made.Out;
  }
  TRun Korvath(std::vector<std::string> aArgs, const std::string& aStdin = "") {
    aArgs.insert(aArgs.begin(), {"-database", kDb});
    return RunProcess(KORVATH_EXE, aArgs, fDir.Path(), aStdin);
  }
  fs::path Db() const { return fDir.Path() / kDb; }
  fs::path At(const std::string& aName) const { return fDir.Path() / aName; }

  TTempDir fDir;
};

// ---------------------------------------------------------------------------
// Control characters in stored data are shown escaped in tables, never sent to
// the terminal: an imported contact once cleared the screen and set the title.

struct TEscapeCase {
  const char* Name;
  std::vector<std::string> Args;
  std::vector<std::string> Shown;  // escaped forms the output must hold
};
void PrintTo(const TEscapeCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class KorvathEscapeTest : public KorvathFault, public ::testing::WithParamInterface<TEscapeCase> {
 protected:
  void SetUp() override {
    KorvathFault::SetUp();
    ASSERT_EQ(Korvath({"contacts", "import", "-"},
                      "CONTACT_NAME,COMPANY_NAME\r\n"
                      "\"Eve\x1b]0;owned\x07\x1b[2J\",\"Tab\there\r\nnext line\"\r\n")
                  .ExitCode,
              0);
    ASSERT_EQ(Korvath({"users", "add", "mal\x1b[2J", "--name", "Mal\x1b]0;t\x07", "--email",
                       "a\xc2\x9b"
                       "31mb@example.com",
                       "--password-stdin"},
                      "pw\n")
                  .ExitCode,
              0);
  }
};

TEST_P(KorvathEscapeTest, ControlCharactersAreShownEscaped) {
  const TEscapeCase& c = GetParam();
  const TRun run = Korvath(c.Args);
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  for (const char ch : run.Out) {
    const auto byte = static_cast<unsigned char>(ch);
    EXPECT_TRUE(byte >= 0x20 || ch == '\n') << "raw control character " << int{byte};
  }
  EXPECT_EQ(run.Out.find("\xc2\x9b"), std::string::npos) << "raw C1 control";
  for (const std::string& text : c.Shown) {
    EXPECT_NE(run.Out.find(text), std::string::npos) << "missing " << text << " in\n" << run.Out;
  }
}

const TEscapeCase kEscapeCases[] = {
    {"ContactsList",
     {"contacts", "list"},
     {"Eve\\x1B]0;owned\\x07\\x1B[2J", "Tab\\there\\r\\nnext"}},
    {"ContactsShow", {"contacts", "show", "3"}, {"Eve\\x1B]0;owned\\x07", "Tab\\there\\r\\nnext"}},
    {"UsersList", {"users", "list"}, {"mal\\x1B[2J", "Mal\\x1B]0;t\\x07", "a\\u009B31mb@"}},
    {"UsersShow", {"users", "show", "mal\x1b[2J"}, {"mal\\x1B[2J", "Mal\\x1B]0;t\\x07"}},
};

INSTANTIATE_TEST_SUITE_P(Korvath, KorvathEscapeTest, ::testing::ValuesIn(kEscapeCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// contacts export FILE: owner-only, never through a symbolic link, an existing
// name only with --force.

struct TExportCase {
  const char* Name;
  const char* LinkTo;  // "out.csv" is made a link to this first (null: no link)
  bool TargetExists;   // the link's target exists, holding "victim"
  bool Force;
  int ExitCode;
};
void PrintTo(const TExportCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class KorvathExportFileTest : public KorvathFault,
                              public ::testing::WithParamInterface<TExportCase> {};

TEST_P(KorvathExportFileTest, OwnerOnlyAndNeverThroughALink) {
  const TExportCase& c = GetParam();
#ifdef _WIN32
  if (c.LinkTo != nullptr) GTEST_SKIP() << "making a symbolic link takes a privilege on Windows";
#endif
  if (c.LinkTo != nullptr) {
    if (c.TargetExists) WriteText(At(c.LinkTo), "victim");
    fs::create_symlink(c.LinkTo, At("out.csv"));
  }
  std::vector<std::string> args{"contacts", "export", "out.csv"};
  if (c.Force) args.push_back("--force");
  const TRun run = Korvath(args);
  EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Out << run.Err;
  if (c.LinkTo != nullptr) {
    // The link's target is never created nor written.
    if (c.TargetExists) {
      EXPECT_EQ(ReadText(At(c.LinkTo)), "victim");
    } else {
      EXPECT_FALSE(fs::exists(At(c.LinkTo)));
    }
  }
  if (c.ExitCode != 0) return;
  EXPECT_FALSE(fs::is_symlink(At("out.csv")));
#ifndef _WIN32
  EXPECT_EQ(Mode(At("out.csv")), kOwnerOnly);
#endif
  EXPECT_NE(ReadText(At("out.csv")).find("Ann Example"), std::string::npos);
  for (const auto& entry : fs::directory_iterator(fDir.Path())) {
    EXPECT_EQ(entry.path().filename().string().find("korvath-"), std::string::npos)
        << "temporary file left: " << entry.path();
  }
}

const TExportCase kExportCases[] = {
    {"NewFile", nullptr, false, false, 0},
    {"NewFileWithForce", nullptr, false, true, 0},
    {"DanglingLinkIsRefused", "target.csv", false, false, 6},
    {"LinkToAFileIsRefused", "target.csv", true, false, 6},
    {"DanglingLinkIsReplacedWithForce", "target.csv", false, true, 0},
    {"LinkToAFileIsReplacedWithForce", "target.csv", true, true, 0},
};

INSTANTIATE_TEST_SUITE_P(Korvath, KorvathExportFileTest, ::testing::ValuesIn(kExportCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(KorvathFault, ExportReplacesAnExistingFileOwnerOnly) {
  WriteText(At("out.csv"), "old");
  fs::permissions(At("out.csv"), fs::perms::owner_read | fs::perms::owner_write |
                                     fs::perms::group_read | fs::perms::others_read);
  const TRun run = Korvath({"contacts", "export", "out.csv", "--force"});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
#ifndef _WIN32
  EXPECT_EQ(Mode(At("out.csv")), kOwnerOnly);
#endif
  EXPECT_NE(ReadText(At("out.csv")).find("Ann Example"), std::string::npos);
}

// ---------------------------------------------------------------------------
// copy-to: never into a database that holds tables of its own, every file it
// creates owner-only, and nothing left behind when it fails.

struct TCopyDestCase {
  const char* Name;
  const char* Sql;  // run on DEST first (null: DEST does not exist)
  int ExitCode;
};
void PrintTo(const TCopyDestCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class KorvathCopyDestTest : public KorvathFault,
                            public ::testing::WithParamInterface<TCopyDestCase> {};

TEST_P(KorvathCopyDestTest, RefusesAnotherProgramsDatabase) {
  const TCopyDestCase& c = GetParam();
  std::string before;
  if (c.Sql != nullptr) {
    ASSERT_TRUE(ExecSql(At("dest.db"), c.Sql));
    fs::permissions(At("dest.db"), fs::perms::owner_read | fs::perms::owner_write |
                                       fs::perms::group_read | fs::perms::others_read);
    before = DumpDatabase(At("dest.db"));
  }
  const TRun run = Korvath({"copy-to", "dest.db"});
  EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Out << run.Err;
  if (c.ExitCode == 0) {
#ifndef _WIN32
    EXPECT_EQ(Mode(At("dest.db")), kOwnerOnly);
#endif
  } else {
    EXPECT_NE(run.Out.find("holds"), std::string::npos) << run.Out;
    EXPECT_EQ(DumpDatabase(At("dest.db")), before);
  }
}

const TCopyDestCase kCopyDestCases[] = {
    {"NewFile", nullptr, 0},
    {"EmptyFile", "", 0},
    {"AnotherProgramsTableWithRows",
     "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes VALUES (1, 'x')",
     9},
    {"AnotherProgramsEmptyTable", "CREATE TABLE notes (id INTEGER PRIMARY KEY)", 9},
};

INSTANTIATE_TEST_SUITE_P(Korvath, KorvathCopyDestTest, ::testing::ValuesIn(kCopyDestCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A database that Korvath initialised and that holds no record is still taken.
TEST_F(KorvathFault, CopyIntoAnInitialisedDatabase) {
  ASSERT_EQ(RunProcess(KORVATH_EXE, {"-database", "dest.db", "init"}, fDir.Path()).ExitCode, 0);
  const TRun run = Korvath({"copy-to", "dest.db"});
  EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
}

TEST_F(KorvathFault, FailedCopyLeavesNoFile) {
  // A stored value that cannot be read makes the copy fail after DEST is opened.
  ASSERT_TRUE(ExecSql(Db(), "UPDATE CONTACTS SET CREATED_ON = 'not a date' WHERE CONTACT_INT = 2"));
  const TRun run = Korvath({"copy-to", "dest.db"});
  EXPECT_EQ(run.ExitCode, 9) << run.Out << run.Err;
  EXPECT_FALSE(fs::exists(At("dest.db")));
  EXPECT_FALSE(fs::exists(At("dest.db-journal")));
}

// ---------------------------------------------------------------------------
// check: a damaged file is a problem (exit 5), and every problem of a table is
// listed with its row's key.

TEST_F(KorvathFault, CheckReportsADamagedFileAsAProblem) {
  {
    // Garbage over the root page of an index (page 3).
    std::fstream file(Db(), std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(2 * 4096);
    file.write("\xde\xad\xbe\xef\xde\xad\xbe\xef\xde\xad\xbe\xef", 12);
  }
  const TRun run = Korvath({"check"});
  EXPECT_EQ(run.ExitCode, 5) << run.Out << run.Err;
  EXPECT_NE(run.Out.find("malformed"), std::string::npos) << run.Out;
  EXPECT_EQ(run.Out.find("Runtime error"), std::string::npos) << run.Out;
  const TRun json = Korvath({"check", "--json"});
  EXPECT_EQ(json.ExitCode, 5);
  EXPECT_EQ(Json::parse(json.Out)["ok"], false);
}

TEST_F(KorvathFault, CheckListsEveryProblemOfATableWithItsKey) {
  ASSERT_EQ(Korvath({"contacts", "import", "-"}, "CONTACT_NAME\r\nCy\r\n").ExitCode, 0);
  ASSERT_TRUE(ExecSql(Db(),
                      "UPDATE CONTACTS SET CREATED_ON = 'not a date' WHERE CONTACT_INT = 1;"
                      "DROP INDEX CONTACTS_CONTACT_ID_UNIQUE;"
                      "UPDATE CONTACTS SET CONTACT_ID = "
                      "(SELECT CONTACT_ID FROM CONTACTS WHERE CONTACT_INT = 2) "
                      "WHERE CONTACT_INT = 3;"));
  const TRun run = Korvath({"check"});
  EXPECT_EQ(run.ExitCode, 5) << run.Out << run.Err;
  EXPECT_NE(run.Out.find("CONTACTS row 1"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("CONTACTS row 3: GUID"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("also held by CONTACTS row 2"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("2 problems found"), std::string::npos) << run.Out;
}

// ---------------------------------------------------------------------------
// Inputs that must now be taken, each with what it must make.

struct TAcceptCase {
  const char* Name;
  std::vector<std::string> Args;
  std::string Stdin;
  std::vector<std::string> OutContains;
};
void PrintTo(const TAcceptCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class KorvathAcceptTest : public KorvathFault, public ::testing::WithParamInterface<TAcceptCase> {
 protected:
  void SetUp() override {
    KorvathFault::SetUp();
    ASSERT_EQ(Korvath({"fields", "add", "AMOUNT", "--type", "Decimal"}).ExitCode, 0);
    ASSERT_EQ(Korvath({"fields", "add", "CODE", "--type", "Character", "--size", "3"}).ExitCode, 0);
  }
};

TEST_P(KorvathAcceptTest, Accepted) {
  const TAcceptCase& c = GetParam();
  const TRun run = Korvath(c.Args, c.Stdin);
  ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
  const std::string exported = Korvath({"contacts", "export"}).Out;
  for (const std::string& text : c.OutContains) {
    EXPECT_NE((run.Out + exported).find(text), std::string::npos) << text << " in\n"
                                                                  << run.Out << exported;
  }
}

const TAcceptCase kAcceptCases[] = {
    {"ByteOrderMark",
     {"contacts", "import", "-"},
     "\xEF\xBB\xBF"
     "CONTACT_NAME\r\nAnn Bom\r\n",
     {"Imported 1 contacts", ",Ann Bom,"}},
    {"BlankLinesOfOneColumn",
     {"contacts", "import", "-"},
     "CONTACT_NAME\r\nAnn\r\n\r\nBob\r\n\n",
     {"Imported 2 contacts"}},
    {"WholeAmountsOverTheRange",
     {"contacts", "import", "-"},
     "CONTACT_NAME,AMOUNT\r\nLow,-922337203685477\r\nHigh,922337203685477.0000\r\n",
     {",-922337203685477,\r\n", ",922337203685477,\r\n"}},
    {"FifteenSignificantDigits",
     {"contacts", "import", "-"},
     "CONTACT_NAME,AMOUNT\r\nLow,-99999999999.9999\r\n",
     {",-99999999999.9999,\r\n"}},
    {"ValueAsLongAsTheSize",
     {"contacts", "import", "-"},
     "CONTACT_NAME,CODE\r\nAnn,\xc3\x84"
     "bc\r\n",
     {"Imported 1 contacts"}},
    {"LimitOne", {"contacts", "list", "--limit", "1"}, "", {"Ann Example", "1 of 2 contacts"}},
};

INSTANTIATE_TEST_SUITE_P(Korvath, KorvathAcceptTest, ::testing::ValuesIn(kAcceptCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// Inputs that must be refused with their exit code and a clear message, the
// database left as it was.

struct TRefuseCase {
  const char* Name;
  std::vector<std::string> Args;
  std::string Stdin;
  int ExitCode;
  std::vector<std::string> ErrContains;
  std::vector<std::string> ErrLacks;
};
void PrintTo(const TRefuseCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class KorvathRefuseCaseTest : public KorvathFault,
                              public ::testing::WithParamInterface<TRefuseCase> {
 protected:
  void SetUp() override {
    KorvathFault::SetUp();
    ASSERT_EQ(Korvath({"fields", "add", "AMOUNT", "--type", "Decimal"}).ExitCode, 0);
    ASSERT_EQ(Korvath({"fields", "add", "CODE", "--type", "Character", "--size", "3"}).ExitCode, 0);
    fs::create_directory(At("folder"));
  }
};

TEST_P(KorvathRefuseCaseTest, RefusedAndNothingChanged) {
  const TRefuseCase& c = GetParam();
  const std::string before = DumpDatabase(Db());
  const TRun run = Korvath(c.Args, c.Stdin);
  EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Out << run.Err;
  for (const std::string& text : c.ErrContains) {
    EXPECT_NE(run.Err.find(text), std::string::npos) << text << " in\n" << run.Err << run.Out;
  }
  for (const std::string& text : c.ErrLacks) {
    EXPECT_EQ(run.Err.find(text), std::string::npos) << text << " in\n" << run.Err;
  }
  EXPECT_EQ(DumpDatabase(Db()), before);
}

const TRefuseCase kRefuseCases[] = {
    // Positions count characters, not bytes: the quote is the 7th character.
    {"PositionInCharacters",
     {"contacts", "import", "-"},
     "FIRSTNAME,LASTNAME\r\n\xc3\x84nn,B\xc3\xb6\"b\r\n",
     7,
     {"line 2, character 7"},
     {}},
    {"ImportOfAFolder", {"contacts", "import", "folder"}, "", 3, {"folder"}, {"Runtime error"}},
    {"SizeBelowOne",
     {"fields", "add", "REGION", "--type", "Character", "--size", "-5"},
     "",
     2,
     {"--size"},
     {}},
    {"SizeZero",
     {"fields", "add", "REGION", "--type", "Character", "--size", "0"},
     "",
     2,
     {"--size"},
     {}},
    {"ValueLongerThanTheSize",
     {"contacts", "import", "-"},
     "CONTACT_NAME,CODE\r\nAnn,abcd\r\n",
     7,
     {"Line 2, column 2 (CODE)", "3"},
     {}},
    {"NegativeLimit", {"contacts", "list", "--limit", "-1"}, "", 2, {"0 to 2147483647"}, {"1797"}},
    {"AmountBelowTheRange",
     {"contacts", "import", "-"},
     "CONTACT_NAME,AMOUNT\r\nLow,-922337203685477.5808\r\n",
     7,
     {"-922337203685477.5807 to 922337203685477.5807"},
     {}},
    // A SQLite file keeps an amount with a fraction exactly only up to 15
    // significant digits; the line is named, as for any value a column refuses.
    {"SmallestAmountInASqliteFile",
     {"contacts", "import", "-"},
     "CONTACT_NAME,AMOUNT\r\nLow,-922337203685477.5807\r\n",
     7,
     {"Line 2", "15 significant digits"},
     {"not an amount"}},
    {"AmountAboveTheRange",
     {"contacts", "import", "-"},
     "CONTACT_NAME,AMOUNT\r\nHigh,922337203685477.5808\r\n",
     7,
     {"-922337203685477.5807 to 922337203685477.5807"},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Korvath, KorvathRefuseCaseTest, ::testing::ValuesIn(kRefuseCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// --limit is applied by the database: a row that cannot be read past the limit
// is never loaded.
TEST_F(KorvathFault, LimitLoadsOnlyTheRowsShown) {
  ASSERT_TRUE(ExecSql(Db(), "UPDATE CONTACTS SET CREATED_ON = 'not a date' WHERE CONTACT_INT = 2"));
  const TRun run = Korvath({"contacts", "list", "--limit", "1"});
  EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
  EXPECT_NE(run.Out.find("1 of 2 contacts"), std::string::npos) << run.Out;
  const TRun json = Korvath({"contacts", "list", "--limit", "1", "--json"});
  EXPECT_EQ(json.ExitCode, 0) << json.Out << json.Err;
}

// The extreme amounts a SQLite file keeps survive a copy to another file.
TEST_F(KorvathFault, ExtremeAmountsSurviveACopy) {
  ASSERT_EQ(Korvath({"fields", "add", "AMOUNT", "--type", "Decimal"}).ExitCode, 0);
  ASSERT_EQ(Korvath({"contacts", "import", "-"},
                    "CONTACT_NAME,AMOUNT\r\nLow,-922337203685477\r\nHigh,99999999999.9999\r\n")
                .ExitCode,
            0);
  const TRun copy = Korvath({"copy-to", "copy.db"});
  ASSERT_EQ(copy.ExitCode, 0) << copy.Out << copy.Err;
  const TRun exported =
      RunProcess(KORVATH_EXE, {"-database", "copy.db", "contacts", "export"}, fDir.Path());
  EXPECT_NE(exported.Out.find(",-922337203685477\r\n"), std::string::npos) << exported.Out;
  EXPECT_NE(exported.Out.find(",99999999999.9999\r\n"), std::string::npos) << exported.Out;
}

// Sets an environment variable for the programs a test runs, for its lifetime.
class TEnvScope {
 public:
  TEnvScope(const char* aName, const char* aValue) : fName(aName) {
    if (const char* previous = std::getenv(aName)) fPrevious = previous;
    om::test::SetEnvironment(aName, aValue);
  }
  ~TEnvScope() {
    om::test::SetEnvironment(fName.c_str(), fPrevious ? fPrevious->c_str() : nullptr);
  }
  TEnvScope(const TEnvScope&) = delete;
  TEnvScope& operator=(const TEnvScope&) = delete;

 private:
  std::string fName;
  std::optional<std::string> fPrevious;  // the value before, if any
};

// A regression: under a locale whose decimal separator is a comma, amounts were
// read through the locale's number format and changed: 624783941144.919 was
// exported as 624783941144.9189 and 12345678901234.5 as 12345678901234.4992, and
// copy-to wrote the changed amounts. Export, copy and import run under German.
TEST_F(KorvathFault, AmountsStayExactUnderACommaLocale) {
#ifdef _WIN32
  // A Windows program takes its locale from the user's settings, not from the
  // environment: the case runs in the suite's run under a decimal-comma locale.
  std::setlocale(LC_ALL, "");
  const bool comma = *std::localeconv()->decimal_point == ',';
  std::setlocale(LC_ALL, "C");
  if (!comma) GTEST_SKIP() << "the user's locale has no decimal comma";
#else
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "no locale de_DE.UTF-8 (scripts/install-deps.sh)";
  }
  std::setlocale(LC_ALL, "C");
  const TEnvScope german("LC_ALL", "de_DE.UTF-8");
#endif
  const std::vector<std::string> amounts = {"624783941144.919", "12345678901234.5",
                                            "-99999999999.9999", "0.0001", "-922337203685477"};
  std::string input = "CONTACT_NAME,AMOUNT\r\n";
  for (const std::string& amount : amounts) input += "C" + amount + "," + amount + "\r\n";
  ASSERT_EQ(Korvath({"fields", "add", "AMOUNT", "--type", "Decimal"}).ExitCode, 0);
  ASSERT_EQ(Korvath({"contacts", "import", "-"}, input).ExitCode, 0);
  const TRun copy = Korvath({"copy-to", "copy.db"});
  ASSERT_EQ(copy.ExitCode, 0) << copy.Out << copy.Err;
  for (const char* database : {kDb, "copy.db"}) {
    SCOPED_TRACE(database);
    const TRun exported =
        RunProcess(KORVATH_EXE, {"-database", database, "contacts", "export"}, fDir.Path());
    ASSERT_EQ(exported.ExitCode, 0) << exported.Out << exported.Err;
    for (const std::string& amount : amounts)
      EXPECT_NE(exported.Out.find("," + amount + "\r\n"), std::string::npos)
          << amount << " in\n" << exported.Out;
    // What was exported imports as the same amounts.
    TTempDir again;
    ASSERT_EQ(RunProcess(KORVATH_DEMO_EXE, {kDb}, again.Path()).ExitCode, 0);
    const auto run = [&](std::vector<std::string> aArgs, const std::string& aStdin = "") {
      aArgs.insert(aArgs.begin(), {"-database", kDb});
      return RunProcess(KORVATH_EXE, aArgs, again.Path(), aStdin);
    };
    ASSERT_EQ(run({"fields", "add", "AMOUNT", "--type", "Decimal"}).ExitCode, 0);
    std::string reimport = "CONTACT_NAME,AMOUNT\r\n";
    for (const std::string& amount : amounts) reimport += "R," + amount + "\r\n";
    ASSERT_EQ(run({"contacts", "import", "-"}, reimport).ExitCode, 0);
    const TRun back = run({"contacts", "export"});
    for (const std::string& amount : amounts)
      EXPECT_NE(back.Out.find("," + amount + "\r\n"), std::string::npos) << amount;
  }
}

// A regression: a fraction in an integer column (here the custom Number field
// CONTRACT_SEATS) was read as its whole part, and check answered that every
// value was readable. check now names each such row and its column.
TEST_F(KorvathFault, CheckReportsFractionsInIntegerColumns) {
  ASSERT_TRUE(ExecSql(Db(),
                      "UPDATE CONTACTS SET CONTRACT_SEATS = 1.9 WHERE CONTACT_INT = 1;"
                      "UPDATE CONTACTS SET CONTRACT_SEATS = -2.5 WHERE CONTACT_INT = 2;"));
  const TRun run = Korvath({"check"});
  EXPECT_EQ(run.ExitCode, 5) << run.Out << run.Err;
  EXPECT_NE(run.Out.find("CONTACTS row 1 cannot be read"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("CONTACTS row 2 cannot be read"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("column CONTRACT_SEATS"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("2 problems found"), std::string::npos) << run.Out;
  const TRun shown = Korvath({"contacts", "show", "1"});
  EXPECT_NE(shown.ExitCode, 0) << shown.Out;
}

// ---------------------------------------------------------------------------
// A file that was never initialised is not a database yet: exit 3 with a hint,
// and the file stays as it was.

TEST(KorvathEmptyFile, CommandsPointToInitAndLeaveTheFile) {
  TTempDir dir;
  for (const std::vector<std::string>& command : {std::vector<std::string>{"users", "list"},
                                                  {"contacts", "import", "-"},
                                                  {"info"},
                                                  {"check"},
                                                  {"copy-to", "other.db"}}) {
    WriteText(dir.Path() / "empty.db", "");
    std::vector<std::string> args{"-database", "empty.db"};
    args.insert(args.end(), command.begin(), command.end());
    const TRun run = RunProcess(KORVATH_EXE, args, dir.Path(), "CONTACT_NAME\r\nAnn\r\n");
    EXPECT_EQ(run.ExitCode, 3) << command[0] << run.Out << run.Err;
    EXPECT_NE(run.Err.find("init"), std::string::npos) << run.Err;
    EXPECT_EQ(fs::file_size(dir.Path() / "empty.db"), 0u) << command[0];
    EXPECT_FALSE(fs::exists(dir.Path() / "other.db"));
  }
  // init still makes a database of it.
  EXPECT_EQ(RunProcess(KORVATH_EXE, {"-database", "empty.db", "init"}, dir.Path()).ExitCode, 0);
}

// ---------------------------------------------------------------------------
// Contacts made by import carry the time they were made, unless the file gives
// one.

TEST_F(KorvathFault, ImportedContactsCarryTheirCreationTime) {
  ASSERT_EQ(Korvath({"contacts", "import", "-"},
                    "CONTACT_NAME,CREATED_ON\r\nNew,\r\nOld,2001-02-03T04:05:06\r\n")
                .ExitCode,
            0);
  const std::time_t now = std::time(nullptr);
  char year[8];
  std::strftime(year, sizeof year, "%Y", std::gmtime(&now));
  const Json fresh = Json::parse(Korvath({"contacts", "show", "3", "--json"}).Out);
  EXPECT_EQ(fresh["CREATED_ON"].get<std::string>().substr(0, 4), year) << fresh;
  EXPECT_EQ(fresh["MODIFIED_ON"].get<std::string>().substr(0, 4), year) << fresh;
  const Json old = Json::parse(Korvath({"contacts", "show", "4", "--json"}).Out);
  EXPECT_EQ(old["CREATED_ON"], "2001-02-03T04:05:06.000");
  EXPECT_EQ(old["MODIFIED_ON"].get<std::string>().substr(0, 4), year) << old;
}

}  // namespace
