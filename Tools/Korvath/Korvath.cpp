// Korvath: the console database tool. Opens the database named by its
// "database" switch through the storage engine; reports a failure as one line
// ("ClassName: message") and a run-time error line on standard output, with
// exit code 1 (switch missing) or 9 (the open raised).
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "omCore.h"
#include "omSqliteDatabaseEngine.h"
#include "u_omModels.h"

namespace {

// Stands for the code address of the failing step, which this platform does not
// report; a fixed value keeps the line stable for scripts.
constexpr const char* kFailureAddress = "00401000";

bool IsSwitchChar(char c) { return c == '-' || c == '/'; }

// The value of switch aName, empty when it has none; nothing when it is missing.
// A switch is "-name" or "/name" in any letter case, with the value appended
// (after an optional ":") or in the next parameter. Where "/" separates path
// components, a next parameter starting with "/" is a path, so it is the value;
// one starting with "-" is always a switch.
std::optional<std::string> FindCmdLineSwitch(int argc, char** argv, std::string_view aName) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view param = argv[i];
    if (param.empty() || !IsSwitchChar(param.front())) continue;
    if (param.size() - 1 < aName.size() || !om::SameTextAscii(param.substr(1, aName.size()), aName)) {
      continue;
    }
    std::string_view rest = param.substr(1 + aName.size());
    if (!rest.empty()) {
      if (rest.front() == ':') rest.remove_prefix(1);
      return std::string(rest);
    }
    if (i + 1 < argc) {
      const std::string_view next = argv[i + 1];
#ifdef _WIN32
      const bool nextIsSwitch = !next.empty() && IsSwitchChar(next.front());
#else
      const bool nextIsSwitch = !next.empty() && next.front() == '-';
#endif
      if (!nextIsSwitch) return std::string(next);
    }
    return std::string();
  }
  return std::nullopt;
}

// The database path as the engine takes it. A path that is not valid UTF-8 would
// be decoded with replacement characters and name another file, so it is
// refused; the message shows each byte that does not decode as \xHH.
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

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  int exitCode = 0;
  try {
    om::RegisterModelClasses();
    const std::optional<std::string> database = FindCmdLineSwitch(argc, argv, "database");
    if (!database) return RuntimeError(1);
    om::TomSqliteDBEngine& engine = om::OpenSqliteDBEngine(DatabasePath(*database));
    om::DBEngine = &engine;
  } catch (const om::Exception& e) {
    std::printf("%s: %s\n", e.ClassName(), e.what());
    exitCode = RuntimeError(9);
  } catch (const std::exception& e) {
    // Errors from outside the data layer (out of memory, say) end the same way.
    std::printf("Exception: %s\n", e.what());
    exitCode = RuntimeError(9);
  }
  return exitCode;
}
