// Korvath run as a process on a database that this process holds open: it must
// say at once that the database is in use, and exit 9.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "KorvathTestSupport.h"
#include "omFiles.h"
#include "omSqliteDatabaseEngine.h"

namespace {

using korvath_test::TTempDir;

struct TRun {
  int ExitCode = -1;
  std::vector<std::string> Lines;  // standard output, line ends removed
};

// Runs Korvath with aArgs in aDir.
TRun RunKorvath(const std::vector<std::string>& aArgs, const std::filesystem::path& aDir) {
  const korvath_test::TRun process = korvath_test::RunProcess(KORVATH_EXE, aArgs, aDir);
  TRun run;
  run.ExitCode = process.ExitCode;
  std::istringstream in(process.Out);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    run.Lines.push_back(line);
  }
  return run;
}

TEST(KorvathLock, DatabaseHeldByAnotherProcessEndsWithExitCode9) {
  const TTempDir dir;
  const std::string path = om::PathUtf8(dir.Path() / "held.db");
  auto holder = std::make_unique<om::TomSqliteDBEngine>(om::Utf8ToUtf16(path));
  holder->Connect();

  const TRun refused = RunKorvath({"-database", path}, dir.Path());
  EXPECT_EQ(refused.ExitCode, 9);
  ASSERT_EQ(refused.Lines.size(), 2u);
  EXPECT_EQ(refused.Lines[0], "EDatabaseInUse: Database \"" + path +
                                  "\" is in use by another process (the server or another "
                                  "program has it open)");
  EXPECT_EQ(refused.Lines[1].rfind("Runtime error   9 at ", 0), 0u) << refused.Lines[1];

  holder.reset();  // once the holder has gone, the same file opens
  const TRun opened = RunKorvath({"-database", path}, dir.Path());
  EXPECT_EQ(opened.ExitCode, 0);
  EXPECT_TRUE(opened.Lines.empty());
}

}  // namespace
