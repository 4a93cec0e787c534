// Starting Velquor when the user signs in: its value in the current user's Run
// key, HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run. Needs no
// elevation; nothing outside that one value is touched.
#pragma once

#include <string>

namespace vq {

// The Run key, below HKEY_CURRENT_USER.
inline constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// The name of Velquor's value in it.
inline constexpr const wchar_t* kRunValueName = L"Velquor";

// The command the Run key holds for aProgram: its path in quotes.
std::wstring StartAtSignInCommand(const std::wstring& aProgram);
// True when value aValueName of the Run key starts aProgram (its path compared
// without regard to case, quotes or not). Never raises: a missing key or value
// is false.
bool StartsAtSignIn(const std::wstring& aValueName, const std::wstring& aProgram);
// Writes (aOn) or removes value aValueName of the Run key. Raises EOSError when
// the key cannot be opened or written; removing a missing value is no error.
void SetStartAtSignIn(const std::wstring& aValueName, const std::wstring& aProgram, bool aOn);
// The path of the running program.
std::wstring ThisProgram();

}  // namespace vq
