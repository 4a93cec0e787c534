// What a person meets first: --help, -h and /? and --version as the only
// argument; the bash completion and the manual page, both written from the
// command tree that --help prints.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "KorvathTestSupport.h"

namespace {

using namespace korvath_test;

struct TOnlyArgumentCase {
  const char* Name;
  std::vector<std::string> Args;
  int ExitCode;
  std::vector<std::string> OutContains;
};
void PrintTo(const TOnlyArgumentCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class KorvathOnlyArgumentTest : public ::testing::TestWithParam<TOnlyArgumentCase> {};

TEST_P(KorvathOnlyArgumentTest, PrintsAndExits) {
  const TOnlyArgumentCase& c = GetParam();
  TTempDir dir;
  const TRun run = RunProcess(KORVATH_EXE, c.Args, dir.Path());
  EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Out << run.Err;
  for (const std::string& text : c.OutContains) {
    EXPECT_NE(run.Out.find(text), std::string::npos) << text << " in\n" << run.Out;
  }
  if (c.ExitCode == 1) {
    EXPECT_EQ(run.Out, "Runtime error   1 at 00401000\r\n");
  }
  EXPECT_TRUE(fs::is_empty(dir.Path()));  // no database opened or made
}

const std::vector<std::string> kHelp{"Usage: Korvath -database FILE", "contacts", "copy-to",
                                     "Exit codes:", "--version"};

const TOnlyArgumentCase kOnlyArgumentCases[] = {
    {"Help", {"--help"}, 0, kHelp},
    {"ShortHelp", {"-h"}, 0, kHelp},
    {"SlashQuestionMark", {"/?"}, 0, kHelp},
    {"Version", {"--version"}, 0, {"Korvath 1.", "\nSQLite 3.", "\nlibpq "}},
    // Anything else without the switch is the frame's missing switch, as always.
    {"HelpWithAnotherArgument", {"--help", "users"}, 1, {}},
    {"VersionWithAnotherArgument", {"--version", "x"}, 1, {}},
    {"HelpInCapitals", {"--HELP"}, 1, {}},
    {"HelpWord", {"help"}, 1, {}},
};

INSTANTIATE_TEST_SUITE_P(Korvath, KorvathOnlyArgumentTest, ::testing::ValuesIn(kOnlyArgumentCases),
                         [](const auto& info) { return std::string(info.param.Name); });

#ifndef _WIN32
// The completion and the manual page are made and installed on POSIX systems only.

// ---------------------------------------------------------------------------
// Bash completion, run in bash as the shell would run it.

struct TCompletionCase {
  const char* Name;
  const char* Line;      // the words typed, the last one being completed
  const char* Expected;  // COMPREPLY, words separated by blanks
};
void PrintTo(const TCompletionCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class KorvathCompletionTest : public ::testing::TestWithParam<TCompletionCase> {};

TEST_P(KorvathCompletionTest, CompletesFromTheCommandTree) {
  const TCompletionCase& c = GetParam();
  TTempDir dir;
  WriteText(dir.Path() / "helpdesk.db", "");
  const std::string script = std::string("source '") + KORVATH_COMPLETION +
                             "'\n"
                             "COMP_WORDS=(" +
                             c.Line +
                             ")\n"
                             "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                             "_korvath\n"
                             "echo \"${COMPREPLY[*]}\"\n";
  WriteText(dir.Path() / "complete.sh", script);
  const TRun run = RunProcess("/bin/bash", {"complete.sh"}, dir.Path());
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Out, std::string(c.Expected) + "\n") << run.Err;
}

const TCompletionCase kCompletionCases[] = {
    {"Switch", "Korvath -d", "-database"},
    {"DatabaseFile", "Korvath -database help", "helpdesk.db"},
    {"Command", "Korvath -database x.db co", "copy-to contacts"},
    {"SubCommand", "Korvath -database x.db users ver", "verify"},
    {"SwitchInCapitals", "Korvath /DATABASE x.db settings u", "unset"},
    {"Options", "Korvath -database x.db users add carol --pa", "--password-stdin"},
    {"GroupOptions", "Korvath -database x.db contacts export --f", "--force"},
    {"Permission", "Korvath -database x.db users grant carol SEC_ADD_CO", "SEC_ADD_CONTACT"},
    {"FileArgument", "Korvath -database x.db contacts import help", "helpdesk.db"},
};

INSTANTIATE_TEST_SUITE_P(Korvath, KorvathCompletionTest, ::testing::ValuesIn(kCompletionCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// The manual page says what each command's --help says.

class KorvathManPageTest : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(KorvathManPageTest, HoldsTheCommandsHelp) {
  std::string page = ReadText(KORVATH_MAN_PAGE);
  // troff escapes minus signs; the text a reader sees has plain ones.
  for (std::size_t at = page.find("\\-"); at != std::string::npos; at = page.find("\\-", at)) {
    page.erase(at, 1);
  }
  std::vector<std::string> args{"-database", "x.db"};
  args.insert(args.end(), GetParam().begin(), GetParam().end());
  args.push_back("--help");
  TTempDir dir;
  const TRun help = RunProcess(KORVATH_EXE, args, dir.Path());
  ASSERT_EQ(help.ExitCode, 0);
  const std::string description = help.Out.substr(0, help.Out.find('\n'));
  std::string words;
  for (const std::string& word : GetParam()) words += (words.empty() ? "" : " ") + word;
  EXPECT_NE(page.find(".B " + words), std::string::npos) << words;
  EXPECT_NE(page.find(description), std::string::npos) << description;
  EXPECT_NE(page.find(".SH EXIT STATUS"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Korvath, KorvathManPageTest,
                         ::testing::Values(std::vector<std::string>{"init"},
                                           std::vector<std::string>{"copy-to"},
                                           std::vector<std::string>{"users", "add"},
                                           std::vector<std::string>{"settings", "set"},
                                           std::vector<std::string>{"fields", "add"},
                                           std::vector<std::string>{"contacts", "import"}),
                         [](const auto& info) {
                           std::string name;
                           for (const std::string& word : info.param) {
                             for (const char c : word) {
                               if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             }
                           }
                           return name;
                         });

#endif

}  // namespace
