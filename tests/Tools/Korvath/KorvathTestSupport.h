// Helpers of the Korvath process tests: a temporary folder, running the program
// with given standard input, and a dump of every row of a database file for
// comparing it before and after a command.
//
// On Windows the program is started with CreateProcessW, its standard streams
// redirected to files as on POSIX.
#pragma once

#include <sqlite3.h>

#ifdef _WIN32
#include <windows.h>
// windows.h makes GetObject a macro; the object model has a method of that name.
#undef GetObject
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "omFiles.h"
#include "omGuid.h"
#include "omText.h"

#ifndef _WIN32
extern char** environ;
#endif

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
#ifdef _WIN32
    for (int attempt = 0; attempt < 100 && fPath.empty(); ++attempt) {
      const fs::path candidate = fs::temp_directory_path() /
          ("korvath-cmd-" + om::Utf16ToUtf8(om::GuidToBareText(om::NewGuid())).substr(0, 8));
      std::error_code error;
      if (fs::create_directory(candidate, error)) fPath = candidate;
    }
#else
    std::string pattern = (fs::temp_directory_path() / "korvath-cmd-XXXXXX").string();
    fPath = mkdtemp(pattern.data());
#endif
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

#ifdef _WIN32

// aArgument quoted for CommandLineToArgvW and the C runtime's parser.
inline std::wstring QuoteArgument(const std::wstring& aArgument) {
  if (!aArgument.empty() && aArgument.find_first_of(L" \t\"") == std::wstring::npos)
    return aArgument;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : aArgument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

// aUtf8 as UTF-16; the three-byte form of a surrogate becomes that code unit
// alone, as a Windows argument may hold it.
inline std::wstring Wide(const std::string& aUtf8) {
  std::wstring wide;
  std::string run;  // plain UTF-8 not yet converted
  const auto flush = [&] {
    const std::u16string part = om::Utf8ToUtf16(run);
    wide.append(part.begin(), part.end());
    run.clear();
  };
  for (std::size_t i = 0; i < aUtf8.size(); ++i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(aUtf8[k]); };
    if (byte(i) == 0xED && i + 2 < aUtf8.size() && (byte(i + 1) & 0xE0) == 0xA0 &&
        (byte(i + 2) & 0xC0) == 0x80) {
      flush();
      wide += static_cast<wchar_t>(0xD000 | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F));
      i += 2;
    } else {
      run += aUtf8[i];
    }
  }
  flush();
  return wide;
}

// A program path given at build time as a POSIX path is reached through Wine's
// Z: drive, which maps the POSIX root.
inline std::wstring ProgramPath(const std::string& aExe) {
  std::wstring path = Wide(aExe);
  if (!path.empty() && path.front() == L'/') {
    for (wchar_t& c : path) {
      if (c == L'/') c = L'\\';
    }
    path = L"Z:" + path;
  }
  return path;
}

// Opens aPath for the child as an inheritable handle.
inline HANDLE OpenInheritable(const fs::path& aPath, bool aWrite) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(aPath.c_str(), aWrite ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     aWrite ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

#endif

// Runs aExe with aArgs in aDir, standard input read from the file or device
// aInput; standard output and error are captured.
inline TRun RunProcessWithInput(const std::string& aExe, const std::vector<std::string>& aArgs,
                                const fs::path& aDir, const fs::path& aInput) {
  const fs::path& in = aInput;
  const fs::path out = aDir / ".stdout";
  const fs::path err = aDir / ".stderr";
  TRun result;
#ifdef _WIN32
  const std::wstring program = ProgramPath(aExe);
  std::wstring commandLine = QuoteArgument(program);
  for (const std::string& arg : aArgs) commandLine += L" " + QuoteArgument(Wide(arg));
  const HANDLE input = OpenInheritable(in, false);
  const HANDLE output = OpenInheritable(out, true);
  const HANDLE error = OpenInheritable(err, true);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = error;
  PROCESS_INFORMATION process{};
  // No console at all: a console host would inherit the redirected handles too
  // and keep the files open after the program has ended.
  const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                      DETACHED_PROCESS, nullptr, aDir.c_str(), &startup, &process);
  CloseHandle(input);
  CloseHandle(output);
  CloseHandle(error);
  if (!started) return result;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  result.ExitCode = static_cast<int>(code);
#else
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
  if (rc != 0) return result;
  int status = 0;
  waitpid(pid, &status, 0);
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  result.Out = ReadText(out);
  result.Err = ReadText(err);
  fs::remove(out);
  fs::remove(err);
  return result;
}

// Runs aExe with aArgs in aDir; standard input is aStdin (from a file, so never a
// terminal), standard output and error are captured.
inline TRun RunProcess(const std::string& aExe, const std::vector<std::string>& aArgs,
                       const fs::path& aDir, const std::string& aStdin = "") {
  const fs::path in = aDir / ".stdin";
  WriteText(in, aStdin);
  TRun result = RunProcessWithInput(aExe, aArgs, aDir, in);
  fs::remove(in);
  return result;
}

// The null device, a character device that is no terminal.
#ifdef _WIN32
inline const fs::path kNullDevice = L"NUL";
#else
inline const fs::path kNullDevice = "/dev/null";
#endif

// Every table's definition and rows, in a stable order, as text.
inline std::string DumpDatabase(const fs::path& aFile) {
  sqlite3* db = nullptr;
  std::string dump;
  if (sqlite3_open_v2(om::PathUtf8(aFile).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
      SQLITE_OK) {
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
