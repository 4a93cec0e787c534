// What tests need of the platform, on POSIX and on Windows: environment
// variables with UTF-8 values (Windows programs read them as UTF-16), the
// process id and fresh temporary folders.
#pragma once

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "omText.h"

namespace om::test {

// Sets aName to aValue (UTF-8), or removes it when aValue is null.
inline void SetEnvironment(const char* aName, const char* aValue) {
#ifdef _WIN32
  const std::u16string name = Utf8ToUtf16(aName);
  const std::u16string value = aValue != nullptr ? Utf8ToUtf16(aValue) : std::u16string();
  // An empty value removes the variable.
  _wputenv_s(reinterpret_cast<const wchar_t*>(name.c_str()),
             reinterpret_cast<const wchar_t*>(value.c_str()));
#else
  if (aValue != nullptr) {
    setenv(aName, aValue, 1);
  } else {
    unsetenv(aName);
  }
#endif
}

// This process's id, for names no other test process uses.
inline long ProcessId() {
#ifdef _WIN32
  return static_cast<long>(::_getpid());
#else
  return static_cast<long>(::getpid());
#endif
}

// A fresh folder in the system's temporary folder, named aPrefix plus a unique
// suffix; the caller removes it.
inline std::filesystem::path MakeTempDirectory(const std::string& aPrefix) {
  static std::atomic<int> counter{0};
  for (;;) {
    const std::filesystem::path candidate =
        std::filesystem::temp_directory_path() /
        (aPrefix + std::to_string(ProcessId()) + "-" + std::to_string(counter++));
    if (std::filesystem::create_directory(candidate)) return candidate;
  }
}

}  // namespace om::test
