// The exception hierarchy of Velquor, the OS error exception and the assertion helper.
//
// Velquor does not link the data layer, so it carries its own small base class with
// the same shape: a printable class name next to a UTF-8 message.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vq {

// Base of every error Velquor raises. Thread-safe to read once built.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& aMessage) : std::runtime_error(aMessage) {}
  // The exception's class name, such as "EOSError".
  virtual const char* ClassName() const noexcept { return "Exception"; }
  // The message, UTF-8.
  std::string Message() const { return what(); }
};

// Declares an exception class with its printable name; the constructors are the
// base class's.
#define VQ_DECLARE_EXCEPTION(Name, Base)                              \
  class Name : public Base {                                          \
   public:                                                            \
    using Base::Base;                                                 \
    const char* ClassName() const noexcept override { return #Name; } \
  }

// An internal consistency check failed; the message ends "(unit, line N)".
VQ_DECLARE_EXCEPTION(EAssertionFailed, Exception);

// A Win32 call failed. Carries the thread's last error code; the message is the
// system's text for that code (FormatMessageW, trailing line break removed).
class EOSError : public Exception {
 public:
  // Builds the error for aErrorCode, looking its system text up at once.
  explicit EOSError(std::uint32_t aErrorCode);
  const char* ClassName() const noexcept override { return "EOSError"; }
  // The Win32 error code, as GetLastError returned it.
  std::uint32_t ErrorCode() const noexcept { return fErrorCode; }

 private:
  std::uint32_t fErrorCode;  // Win32 error code
};

// A COM call failed. Carries the HRESULT as the call returned it; the message is
// the system's text for it followed by " (HRESULT 0x8XXXXXXX)".
class EComError : public Exception {
 public:
  explicit EComError(std::int32_t aResult);
  const char* ClassName() const noexcept override { return "EComError"; }
  // The HRESULT.
  std::int32_t Result() const noexcept { return fResult; }

 private:
  std::int32_t fResult;  // HRESULT
};

// What an error box adds to a refusal for want of rights (error 5).
inline constexpr const char* kNeedsAdministrator =
    "This needs administrator rights, which Velquor lacks here: run Velquor as administrator.";

// What an error box shows for aError: its message, followed for an EOSError by
// " (error N)" so that the system's code is there next to its text, and for
// error 5 (access denied) by a line saying that administrator rights are needed.
std::string ErrorText(const std::exception& aError);

// The system's text for a Win32 error code in UTF-8, without the trailing line
// break; "System Error.  Code: N." when the system has no text for it.
std::string SysErrorMessage(std::uint32_t aErrorCode);
// Converts UTF-16 text to UTF-8; unpaired surrogates become U+FFFD.
std::string WideToUtf8(std::wstring_view aText);

// Raises EOSError for aErrorCode. Callers pass GetLastError() read right after
// the failed call, before anything else can overwrite it.
[[noreturn]] void RaiseOSError(std::uint32_t aErrorCode);
// Raises EAssertionFailed with "aText (aUnit, line aLine)".
[[noreturn]] void RaiseAssertion(std::string_view aText, std::string_view aUnit, int aLine);

}  // namespace vq

// Checks an internal invariant; on failure raises EAssertionFailed whose message is
// aText followed by " (unit, line N)". The including file names its unit through a
// constant kVqUnitName in scope.
#define VQ_ASSERT(aCondition, aText)                                         \
  do {                                                                       \
    if (!(aCondition)) ::vq::RaiseAssertion((aText), kVqUnitName, __LINE__); \
  } while (false)
