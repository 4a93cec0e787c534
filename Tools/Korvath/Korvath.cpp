// Korvath: the console database tool. Opens the database named by its
// "database" switch through the storage engine; reports a failure as one line
// ("ClassName: message") and a run-time error line on standard output, with
// exit code 1 (switch missing) or 9 (the open raised).
//
// Words after the switch and its value are an administration command
// (KorvathCommands.h), parsed before the database is opened and run on it
// afterwards inside the same exception guard. Without a command the frame does
// exactly what it always did.
//
// On Windows the program starts at wmain, so that the arguments arrive as UTF-16
// and reach the commands as UTF-8 whatever the ANSI code page; the standard
// streams are binary (no doubled CR before LF, no end of input at ^Z in piped
// data) and a console shows UTF-8.
#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KorvathCommands.h"
#include "omCore.h"
#include "omDBEngineOpen.h"
#include "omFiles.h"
#include "omPg.h"
#include "omText.h"
#include "omSqliteDatabaseEngine.h"
#include "u_omModels.h"

namespace {

// Stands for the code address of the failing step, which this platform does not
// report; a fixed value keeps the line stable for scripts.
constexpr const char* kFailureAddress = "00401000";

bool IsSwitchChar(char c) { return c == '-' || c == '/'; }

struct TSwitch {
  std::string Value;  // empty when the switch has none
  int NextIndex = 0;  // the first parameter after the switch and its value
};

// Switch aName: its value (empty when it has none) and where the parameters
// after it begin; nothing when it is missing. A switch is "-name" or "/name" in
// any letter case, with the value appended (after an optional ":") or in the next
// parameter. Where "/" separates path components, a next parameter starting with
// "/" is a path, so it is the value; one starting with "-" is always a switch.
std::optional<TSwitch> FindCmdLineSwitch(int argc, char** argv, std::string_view aName) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view param = argv[i];
    if (param.empty() || !IsSwitchChar(param.front())) continue;
    if (param.size() - 1 < aName.size() ||
        !om::SameTextAscii(param.substr(1, aName.size()), aName)) {
      continue;
    }
    std::string_view rest = param.substr(1 + aName.size());
    if (!rest.empty()) {
      if (rest.front() == ':') rest.remove_prefix(1);
      return TSwitch{std::string(rest), i + 1};
    }
    if (i + 1 < argc) {
      const std::string_view next = argv[i + 1];
#ifdef _WIN32
      const bool nextIsSwitch = !next.empty() && IsSwitchChar(next.front());
#else
      const bool nextIsSwitch = !next.empty() && next.front() == '-';
#endif
      if (!nextIsSwitch) return TSwitch{std::string(next), i + 2};
    }
    // No value: nothing after the switch can be a command.
    return TSwitch{std::string(), argc};
  }
  return std::nullopt;
}

// The command and its arguments: from the first word after the database switch's
// value that is not a switch (or is a request for help) to the end. Switches
// before it are skipped as the frame always skipped them, a repeated database
// switch together with its value.
std::vector<std::string> CommandWords(int argc, char** argv, int aFrom) {
  for (int i = aFrom; i < argc; ++i) {
    const std::string_view param = argv[i];
    if (param.empty()) continue;  // no word, as the frame never took it for one
    if (param == "--help" || param == "-h" || param.front() != '-') {
      return std::vector<std::string>(argv + i, argv + argc);
    }
    const bool bareDatabaseSwitch = om::SameTextAscii(param.substr(1), "database");
    if (bareDatabaseSwitch && i + 1 < argc && argv[i + 1][0] != '-') ++i;  // and its value
  }
  return {};
}

// The database path as the engine takes it. A path that is not valid UTF-8 would
// be decoded with replacement characters and name another file, so it is
// refused; the message shows every byte outside printable ASCII as \xHH.
std::u16string DatabasePath(const std::string& aValue) {
  std::u16string path = om::Utf8ToUtf16(aValue);
  if (om::Utf16ToUtf8(path) == aValue) return path;
  std::string shown;
  for (const char c : aValue) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      shown += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      shown += hex;
    }
  }
  throw om::EConvertError("Database path \"" + shown +
                          "\" is not valid UTF-8; give the path of the file in UTF-8");
}

// Writes the run-time error line for aCode and answers the exit code.
int RuntimeError(int aCode) {
  std::printf("Runtime error %3d at %s\r\n", aCode, kFailureAddress);
  std::fflush(stdout);
  return aCode;
}

#ifdef _WIN32

// Whether standard handle aWhich is a console. isatty is true for NUL as well,
// so the console mode decides.
bool IsConsole(DWORD aWhich) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(aWhich), &mode) != 0;
}

// Binary standard streams and UTF-8 console output for as long as it lives; the
// console's code page is put back at the end, since the console outlives us.
class TConsoleSetup {
 public:
  TConsoleSetup() : fSavedOutputCp(GetConsoleOutputCP()) {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    if (fSavedOutputCp != 0) SetConsoleOutputCP(CP_UTF8);
  }
  ~TConsoleSetup() {
    std::cout.flush();
    std::fflush(stdout);
    if (fSavedOutputCp != 0) SetConsoleOutputCP(fSavedOutputCp);
  }
  TConsoleSetup(const TConsoleSetup&) = delete;
  TConsoleSetup& operator=(const TConsoleSetup&) = delete;

 private:
  UINT fSavedOutputCp;  // 0 without a console
};

#endif

int Run(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
#ifdef _WIN32
  const TConsoleSetup consoleSetup;
  korvath::TConsole console{std::cout,
                            std::cerr,
                            std::cin,
                            0,
                            IsConsole(STD_INPUT_HANDLE),
                            IsConsole(STD_ERROR_HANDLE)};
#else
  korvath::TConsole console{std::cout,
                            std::cerr,
                            std::cin,
                            STDIN_FILENO,
                            isatty(STDIN_FILENO) == 1,
                            isatty(STDERR_FILENO) == 1};
#endif
  // Help and version as the only argument, without any database: what a person
  // tries first. Every other argument list is read as the frame always read it.
  if (argc == 2) {
    const std::string_view only = argv[1];
    if (only == "--help" || only == "-h" || only == "/?") {
      return korvath::ParseCommand({"--help"}, console).ExitCode;
    }
    if (only == "--version") {
      std::cout << korvath::VersionText() << std::flush;
      return korvath::ecOk;
    }
  }
  int exitCode = 0;
  try {
    om::RegisterModelClasses();
    const std::optional<TSwitch> database = FindCmdLineSwitch(argc, argv, "database");
    if (!database) return RuntimeError(1);
    korvath::TParsedCommand command;
    const std::vector<std::string> words = CommandWords(argc, argv, database->NextIndex);
    const bool pg = om::IsPgConnectionUri(om::Utf8ToUtf16(database->Value));
    if (!words.empty()) {
      command = korvath::ParseCommand(words, console);
      if (command.Done) return command.ExitCode;
    }
    const std::u16string path =
        pg ? om::Utf8ToUtf16(database->Value) : DatabasePath(database->Value);
    if (!pg && command.Action && !command.MayCreateFile) {
      // Only init makes a new database; any other command on a mistyped path
      // would otherwise leave an empty file behind.
      std::error_code error;
      const std::filesystem::path file = om::Utf8Path(database->Value);
      if (!std::filesystem::exists(file, error)) {
        throw korvath::ECommandFailure(
            korvath::ecNotFound, "No database file \"" + database->Value + "\" (init creates one)");
      }
      // An empty file holds no database yet; opening it would write a header.
      if (std::filesystem::is_regular_file(file, error) &&
          std::filesystem::file_size(file, error) == 0) {
        throw korvath::ECommandFailure(korvath::ecNotFound,
                                       "The database file \"" + database->Value +
                                           "\" is empty; run init to create its tables");
      }
    }
    om::IomDBEngine& engine = om::OpenDBEngine(path);
    om::DBEngine = &engine;
    if (command.Action) exitCode = command.Action(engine, console);
  } catch (const korvath::ECommandFailure& e) {
    std::cout.flush();
    std::cerr << "Korvath: " << e.what() << std::endl;
    exitCode = e.ExitCode();
  } catch (const om::Exception& e) {
    std::cout.flush();
    std::printf("%s: %s\n", e.ClassName(), e.what());
    exitCode = RuntimeError(9);
  } catch (const std::exception& e) {
    // Errors from outside the data layer (out of memory, say) end the same way.
    std::cout.flush();
    std::printf("Exception: %s\n", e.what());
    exitCode = RuntimeError(9);
  }
  std::cout.flush();
  return exitCode;
}

}  // namespace

#ifdef _WIN32
namespace {

// aWord as UTF-8. A surrogate without its partner, which a Windows file name may
// hold, becomes its three-byte form: no UTF-8 reader accepts that, so the path is
// refused as not UTF-8 instead of naming another file (one with U+FFFD).
std::string ArgumentUtf8(std::wstring_view aWord) {
  std::string text;
  std::u16string run;  // well-formed code units not yet converted
  for (std::size_t i = 0; i < aWord.size(); ++i) {
    const char16_t unit = static_cast<char16_t>(aWord[i]);
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && i + 1 < aWord.size() && aWord[i + 1] >= 0xDC00 && aWord[i + 1] <= 0xDFFF) {
      run += unit;
      run += static_cast<char16_t>(aWord[++i]);
    } else if (high || low) {
      text += om::Utf16ToUtf8(run);
      run.clear();
      text += static_cast<char>(0xE0 | (unit >> 12));
      text += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      run += unit;
    }
  }
  return text + om::Utf16ToUtf8(run);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> words;
  words.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) words.push_back(ArgumentUtf8(argv[i]));
  std::vector<char*> utf8Argv;
  for (std::string& word : words) utf8Argv.push_back(word.data());
  utf8Argv.push_back(nullptr);
  return Run(argc, utf8Argv.data());
}
#else
int main(int argc, char** argv) { return Run(argc, argv); }
#endif
