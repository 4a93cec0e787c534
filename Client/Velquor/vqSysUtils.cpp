// The OS error exception's text lookup and the raise helpers. They live out of
// line so that every message is built in one place.
#include "vqSysUtils.h"

#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

namespace vq {

namespace {

// Frees a buffer that FormatMessageW allocated with LocalAlloc.
struct LocalFreeDeleter {
  void operator()(wchar_t* aBuffer) const noexcept { ::LocalFree(aBuffer); }
};

}  // namespace

std::string WideToUtf8(std::wstring_view aText) {
  if (aText.empty()) return {};
  const int length = static_cast<int>(aText.size());
  const int needed =
      ::WideCharToMultiByte(CP_UTF8, 0, aText.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string result(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, aText.data(), length, result.data(), needed, nullptr, nullptr);
  return result;
}

std::string SysErrorMessage(std::uint32_t aErrorCode) {
  wchar_t* raw = nullptr;
  // FORMAT_MESSAGE_IGNORE_INSERTS: system texts may hold %1 placeholders that we
  // have no arguments for.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, aErrorCode, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  const std::unique_ptr<wchar_t, LocalFreeDeleter> buffer(raw);
  std::wstring_view text(buffer.get(), buffer ? length : 0);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  if (text.empty()) return "System Error.  Code: " + std::to_string(aErrorCode) + ".";
  return WideToUtf8(text);
}

EOSError::EOSError(std::uint32_t aErrorCode)
    : Exception(SysErrorMessage(aErrorCode)), fErrorCode(aErrorCode) {}

namespace {
std::string ComErrorMessage(std::int32_t aResult) {
  char code[32];
  std::snprintf(code, sizeof(code), " (HRESULT 0x%08X)", static_cast<unsigned>(aResult));
  std::string text = SysErrorMessage(static_cast<std::uint32_t>(aResult));
  if (text.rfind("System Error.", 0) == 0) text = "COM error";
  return text + code;
}
}  // namespace

EComError::EComError(std::int32_t aResult)
    : Exception(ComErrorMessage(aResult)), fResult(aResult) {}

std::string ErrorText(const std::exception& aError) {
  std::string text = aError.what();
  if (const auto* os = dynamic_cast<const EOSError*>(&aError)) {
    text += " (error " + std::to_string(os->ErrorCode()) + ")";
    // The system's own text ("Access denied.") does not say what to do about it.
    if (os->ErrorCode() == ERROR_ACCESS_DENIED) text += "\n" + std::string(kNeedsAdministrator);
  }
  return text;
}

void RaiseOSError(std::uint32_t aErrorCode) { throw EOSError(aErrorCode); }

void RaiseAssertion(std::string_view aText, std::string_view aUnit, int aLine) {
  std::string message(aText);
  message += " (";
  message += aUnit;
  message += ", line ";
  message += std::to_string(aLine);
  message += ')';
  throw EAssertionFailed(message);
}

}  // namespace vq
