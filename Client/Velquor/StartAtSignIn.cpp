// The Run key value of Velquor; see StartAtSignIn.h.
#include "StartAtSignIn.h"

#include <windows.h>

#include <cwctype>

#include "ServiceApi.h"
#include "vqSysUtils.h"

namespace vq {
namespace {

// Reads, writes and deletes one value under the current user's Run key, and finds the path of the
// running executable. Writing puts the path in quotes, and reading cuts the program back out of
// the stored command, so arguments after it and letter case do not affect the answer. Each
// registry function asks for just the right it needs and gives the key to TRegKey once the open
// has succeeded.
inline void CloseRegKey(HKEY aKey) noexcept { ::RegCloseKey(aKey); }
using TRegKey = TUniqueHandle<HKEY, &CloseRegKey>;

std::wstring Lower(std::wstring aText) {
  for (wchar_t& c : aText) c = static_cast<wchar_t>(std::towlower(c));
  return aText;
}

// The program a Run command starts: the text in quotes, or up to the first space.
std::wstring ProgramOf(const std::wstring& aCommand) {
  // For "C:\a b.exe" /x the closing quote is at index 11, so the ten characters from index 1 are
  // returned. Without a closing quote, everything after the first one is.
  if (!aCommand.empty() && aCommand.front() == L'"') {
    const std::size_t close = aCommand.find(L'"', 1);
    return aCommand.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
  }
  return aCommand.substr(0, aCommand.find(L' '));
}

}  // namespace

std::wstring StartAtSignInCommand(const std::wstring& aProgram) { return L"\"" + aProgram + L"\""; }

bool StartsAtSignIn(const std::wstring& aValueName, const std::wstring& aProgram) {
  HKEY raw = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &raw) != ERROR_SUCCESS) {
    return false;
  }
  const TRegKey key(raw);
  wchar_t text[1024];
  // One wchar_t is held back because a registry string may be stored without its terminator: at
  // most 2046 bytes arrive, so the null written below lands at index 1023 at worst. A longer value
  // fails the query and gives false.
  DWORD bytes = sizeof(text) - sizeof(wchar_t);
  DWORD type = 0;
  if (::RegQueryValueExW(key.Get(), aValueName.c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(text), &bytes) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return false;
  }
  text[bytes / sizeof(wchar_t)] = L'\0';
  return Lower(ProgramOf(text)) == Lower(aProgram);
}

void SetStartAtSignIn(const std::wstring& aValueName, const std::wstring& aProgram, bool aOn) {
  HKEY raw = nullptr;
  LSTATUS result = ::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE,
                                     nullptr, &raw, nullptr);
  if (result != ERROR_SUCCESS) RaiseOSError(static_cast<std::uint32_t>(result));
  const TRegKey key(raw);
  if (aOn) {
    const std::wstring command = StartAtSignInCommand(aProgram);
    // The size is in bytes and includes the terminator: a command of 10 characters is stored as 22
    // bytes.
    result = ::RegSetValueExW(key.Get(), aValueName.c_str(), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(command.c_str()),
                              static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  } else {
    result = ::RegDeleteValueW(key.Get(), aValueName.c_str());
    if (result == ERROR_FILE_NOT_FOUND) result = ERROR_SUCCESS;
  }
  if (result != ERROR_SUCCESS) RaiseOSError(static_cast<std::uint32_t>(result));
}

std::wstring ThisProgram() {
  wchar_t module[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, module, MAX_PATH);
  // A length equal to the buffer size means the path was cut short, so it fails just as 0 does.
  if (length == 0 || length == MAX_PATH) RaiseOSError(::GetLastError());
  return std::wstring(module, length);
}

}  // namespace vq
