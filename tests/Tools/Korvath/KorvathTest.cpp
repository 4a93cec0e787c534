// Korvath run as a process: its command line, exit codes and output, and a demo
// database written by one process and read back by another.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "KorvathTestSupport.h"
#include "omCore.h"
#include "omSqliteDatabaseEngine.h"
#include "u_omDBContact.h"
#include "u_omModels.h"
#include "u_omdbUser.h"

namespace {

namespace fs = std::filesystem;

using korvath_test::RunProcess;
using korvath_test::TRun;
using korvath_test::TTempDir;

std::string RuntimeErrorLine(int aCode) {
  char line[64];
  std::snprintf(line, sizeof line, "Runtime error %3d at 00401000\r\n", aCode);
  return line;
}

struct TCommandLineCase {
  const char* Name;
  std::vector<std::string> Args;  // "@" stands for the temporary folder
  int ExitCode;
  const char* OpenedFile;  // file that must exist afterwards, or ""
  const char* OutPrefix;   // exception line start before the run-time error line, or ""
};

class KorvathCommandLineTest : public ::testing::TestWithParam<TCommandLineCase> {};

TEST_P(KorvathCommandLineTest, ExitCodeOutputAndFile) {
  const TCommandLineCase& c = GetParam();
  TTempDir dir;
  std::vector<std::string> args;
  for (std::string arg : c.Args) {
    if (const auto at = arg.find('@'); at != std::string::npos) {
      arg.replace(at, 1, dir.Path().string());
    }
    args.push_back(arg);
  }
  const TRun result = RunProcess(KORVATH_EXE, args, dir.Path());

  EXPECT_EQ(result.ExitCode, c.ExitCode);
  EXPECT_EQ(result.Err, "");
  if (c.ExitCode == 0) {
    EXPECT_EQ(result.Out, "");
  } else {
    const std::string line = RuntimeErrorLine(c.ExitCode);
    ASSERT_GE(result.Out.size(), line.size());
    EXPECT_EQ(result.Out.substr(result.Out.size() - line.size()), line);
    const std::string before = result.Out.substr(0, result.Out.size() - line.size());
    // The line stands on its own: nothing before it on the same line.
    EXPECT_TRUE(before.empty() || before.back() == '\n') << before;
    if (c.ExitCode == 1) {
      EXPECT_EQ(before, "");
    } else {
      EXPECT_EQ(before.rfind(c.OutPrefix, 0), 0u) << before;
      EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), 1) << before;
    }
  }
  if (*c.OpenedFile != '\0') {
    EXPECT_TRUE(fs::exists(dir.Path() / c.OpenedFile)) << c.OpenedFile;
  }
}

const TCommandLineCase kCommandLineCases[] = {
    {"NoParameters", {}, 1, "", ""},
    {"ValueInNextParameter", {"-Database", "x.db"}, 0, "x.db", ""},
    {"ValueAfterColon", {"/database:x.db"}, 0, "x.db", ""},
    {"ValueAppended", {"-databasex.db"}, 0, "x.db", ""},
    {"UpperCaseSwitch", {"/DATABASE:x.db"}, 0, "x.db", ""},
    {"WithoutSwitchCharacter", {"database", "x.db"}, 1, "", ""},
    {"FirstOccurrenceWins", {"-database", "first.db", "-database", "second.db"}, 0, "first.db", ""},
    {"OtherSwitchesIgnored", {"-verbose", "-database", "x.db"}, 0, "x.db", ""},
    // Switches and empty parameters after the value are no command.
    {"SwitchesAfterValueIgnored", {"-database", "x.db", "-verbose", ""}, 0, "x.db", ""},
    // An absolute POSIX path is a value, not a switch.
    {"AbsolutePathAsNextParameter", {"-database", "@/abs.db"}, 0, "abs.db", ""},
    // An empty name would open a private temporary database: refused.
    {"SwitchLastWithoutValue", {"-database"}, 9, "", "Exception: "},
    {"SwitchFollowedBySwitch", {"-database", "-x.db"}, 9, "", "Exception: "},
    {"EmptyValueAfterColon", {"-database:"}, 9, "", "Exception: "},
    {"UnopenablePath", {"-database", "@/missing/dir/x.db"}, 9, "", "ESQLiteNativeException: "},
};

INSTANTIATE_TEST_SUITE_P(Korvath, KorvathCommandLineTest, ::testing::ValuesIn(kCommandLineCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(Korvath, SwitchLastAfterValueParameterCountsAsFound) {
  // "-database" followed by nothing ends in the open, not in the missing-switch path.
  TTempDir dir;
  const TRun result = RunProcess(KORVATH_EXE, {"x.db", "-database"}, dir.Path());
  EXPECT_EQ(result.ExitCode, 9);
  EXPECT_FALSE(fs::exists(dir.Path() / "x.db"));
}

// A path that is not valid UTF-8 used to be decoded with replacement characters,
// so the tool opened (and created) a file of another name and reported success.
struct TNonUtf8PathCase {
  const char* Name;
  const char* FileName;
};
void PrintTo(const TNonUtf8PathCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class KorvathNonUtf8PathTest : public ::testing::TestWithParam<TNonUtf8PathCase> {};

TEST_P(KorvathNonUtf8PathTest, IsRefusedAndOpensNoFile) {
#ifdef _WIN32
  // A Windows command line is UTF-16: of these, it carries only the surrogate
  // without its partner, which a Windows file name may hold.
  if (std::string_view(GetParam().Name) != "Surrogate")
    GTEST_SKIP() << "a Windows command line carries no such bytes";
  TTempDir dir;
  const std::string path = om::PathUtf8(dir.Path()) + "\\" + GetParam().FileName;
#else
  TTempDir dir;
  const std::string path = (dir.Path() / GetParam().FileName).string();
#endif
  const TRun result = RunProcess(KORVATH_EXE, {"-database", path}, dir.Path());
  EXPECT_EQ(result.ExitCode, 9);
  EXPECT_NE(result.Out.find("not valid UTF-8"), std::string::npos) << result.Out;
  for (const auto& entry : fs::directory_iterator(dir.Path())) {
    ADD_FAILURE() << "unexpected file " << om::PathUtf8(entry.path().filename());
  }
}

INSTANTIATE_TEST_SUITE_P(Korvath, KorvathNonUtf8PathTest,
                         ::testing::Values(TNonUtf8PathCase{"StrayByte", "\xff.db"},
                                           TNonUtf8PathCase{"Latin1Text", "caf\xe9.db"},
                                           TNonUtf8PathCase{"Overlong", "x\xc0\xaf.db"},
                                           TNonUtf8PathCase{"Surrogate", "x\xed\xa0\x80.db"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A user written by one process reads back, in another process that opens the
// file after the first has ended, with a password that verifies and the
// permissions that were granted.
TEST(KorvathDemoData, UserReadsBackInASecondProcess) {
  TTempDir dir;
  const fs::path db = dir.Path() / "demo.db";
  const TRun made = RunProcess(KORVATH_DEMO_EXE, {db.string()}, dir.Path());
  ASSERT_EQ(made.ExitCode, 0) << made.Out;
  EXPECT_EQ(made.Err, "");

  const TRun opened = RunProcess(KORVATH_EXE, {"-database", db.string()}, dir.Path());
  EXPECT_EQ(opened.ExitCode, 0) << opened.Out;

  om::RegisterModelClasses();
  om::IomDBEngine& engine = om::OpenSqliteDBEngine(om::Utf8ToUtf16(db.string()));
  TomDBUser user;
  engine.Query(user, std::make_shared<om::TomPropertyIsValue>(user.OperId(), u"ADMIN"));
  EXPECT_TRUE(user.ValidPassword(u"demo-admin-password"));
  EXPECT_FALSE(user.ValidPassword(u"Demo-admin-password"));
  EXPECT_TRUE(user.CheckSecurity(SEC_ADD_CONTACT, false));
  EXPECT_TRUE(user.CheckSecurity(SEC_EDIT_CONTACT, false));
  EXPECT_FALSE(user.CheckSecurity(SEC_DEL_CONTACT, false));

  TomDBContact::ResetTemplate();
  om::TomObjectSet contacts(TomDBContact::Class());
  engine.Query(contacts, nullptr, {}, -1);
  ASSERT_EQ(contacts.Count(), 2);
  auto* ann = dynamic_cast<TomDBContact*>(contacts.GetObject(0));
  ASSERT_EQ(ann->GetCustomFieldCount(), 2);
  EXPECT_EQ(ann->GetCustomField(0)->ToString(), u"Gold");
  EXPECT_EQ(ann->GetCustomField(1)->ToString(), u"25");
  om::SqliteEngine.reset();
  TomDBContact::ResetTemplate();
}

TEST(KorvathDemoData, RunningTwiceAddsNothing) {
  TTempDir dir;
  const fs::path db = dir.Path() / "demo.db";
  ASSERT_EQ(RunProcess(KORVATH_DEMO_EXE, {db.string()}, dir.Path()).ExitCode, 0);
  const TRun again = RunProcess(KORVATH_DEMO_EXE, {db.string()}, dir.Path());
  EXPECT_EQ(again.ExitCode, 0) << again.Out;
  EXPECT_NE(again.Out.find("(1 users, 2 contacts)"), std::string::npos) << again.Out;
}

}  // namespace
