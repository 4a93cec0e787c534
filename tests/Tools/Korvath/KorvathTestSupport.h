// Helpers of the Korvath process tests: a temporary folder, running the program
// with given standard input, and a dump of every row of a database file for
// comparing it before and after a command.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace korvath_test {

namespace fs = std::filesystem;

struct TRun {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

inline std::string ReadText(const fs::path& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteText(const fs::path& aPath, const std::string& aText) {
  std::ofstream out(aPath, std::ios::binary | std::ios::trunc);
  out << aText;
}

// A fresh folder, removed with everything in it.
class TTempDir {
 public:
  TTempDir() {
    std::string pattern = (fs::temp_directory_path() / "korvath-cmd-XXXXXX").string();
    fPath = mkdtemp(pattern.data());
  }
  ~TTempDir() {
    std::error_code ignored;
    fs::remove_all(fPath, ignored);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const fs::path& Path() const { return fPath; }

 private:
  fs::path fPath;
};

// Runs aExe with aArgs in aDir; standard input is aStdin (from a file, so never a
// terminal), standard output and error are captured.
inline TRun RunProcess(const std::string& aExe, const std::vector<std::string>& aArgs,
                       const fs::path& aDir, const std::string& aStdin = "") {
  const fs::path in = aDir / ".stdin";
  const fs::path out = aDir / ".stdout";
  const fs::path err = aDir / ".stderr";
  WriteText(in, aStdin);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, aDir.c_str());
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(aExe.c_str()));
  for (const std::string& arg : aArgs) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, aExe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  TRun result;
  if (rc != 0) return result;
  int status = 0;
  waitpid(pid, &status, 0);
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.Out = ReadText(out);
  result.Err = ReadText(err);
  fs::remove(in);
  fs::remove(out);
  fs::remove(err);
  return result;
}

// Every table's definition and rows, in a stable order, as text.
inline std::string DumpDatabase(const fs::path& aFile) {
  sqlite3* db = nullptr;
  std::string dump;
  if (sqlite3_open_v2(aFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "cannot open";
  }
  std::vector<std::string> tables;
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "SELECT name, sql FROM sqlite_master ORDER BY name", -1, &statement,
                     nullptr);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    const auto* sql = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
    dump += std::string(name ? name : "") + ": " + (sql ? sql : "") + "\n";
    if (sql != nullptr && std::string(sql).rfind("CREATE TABLE", 0) == 0) tables.emplace_back(name);
  }
  sqlite3_finalize(statement);
  for (const std::string& table : tables) {
    const std::string sql = "SELECT * FROM \"" + table + "\" ORDER BY rowid";
    sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      dump += table + ":";
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
        dump += text ? std::string("|") + text : std::string("|NULL");
      }
      dump += "\n";
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return dump;
}

}  // namespace korvath_test
