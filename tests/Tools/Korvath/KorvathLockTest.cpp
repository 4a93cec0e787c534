// Korvath run as a process on a database that this process holds open: it must
// say at once that the database is in use, and exit 9.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "omSqliteDatabaseEngine.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A fresh directory, removed with its contents.
class TScratchDir {
 public:
  TScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "korvath-lock-XXXXXX").string();
    fPath = ::mkdtemp(pattern.data());
  }
  ~TScratchDir() {
    std::error_code ignored;
    fs::remove_all(fPath, ignored);
  }
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;
  const fs::path& Path() const { return fPath; }

 private:
  fs::path fPath;
};

struct TRun {
  int ExitCode = -1;
  std::vector<std::string> Lines;  // standard output, line ends removed
};

// Runs Korvath with aArgs, standard output into a file of aDir.
TRun RunKorvath(const std::vector<std::string>& aArgs, const fs::path& aDir) {
  const fs::path out = aDir / "stdout.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv{const_cast<char*>(KORVATH_EXE)};
  for (const std::string& arg : aArgs) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, KORVATH_EXE, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  TRun run;
  if (rc != 0) return run;
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(out, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    run.Lines.push_back(line);
  }
  return run;
}

TEST(KorvathLock, DatabaseHeldByAnotherProcessEndsWithExitCode9) {
  const TScratchDir dir;
  const std::string path = (dir.Path() / "held.db").string();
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
