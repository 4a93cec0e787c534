// The exception hierarchy of the data layer and the assertion helper.
//
// Every error of the system is an exception derived from Exception. Each class
// reports its own name (ClassName) next to its message, because the console tool
// prints failures as "ClassName: message". Messages are UTF-8.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace om {

// Base of every error this system raises. Thread-safe to read once built.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& aMessage) : std::runtime_error(aMessage) {}
  // The exception's class name, such as "EConvertError".
  virtual const char* ClassName() const noexcept { return "Exception"; }
  // The message, UTF-8.
  std::string Message() const { return what(); }
};

// Declares an exception class with its printable name; the constructors are the
// base class's.
#define OM_DECLARE_EXCEPTION(Name, Base)                                \
  class Name : public Base {                                            \
   public:                                                              \
    using Base::Base;                                                   \
    const char* ClassName() const noexcept override { return #Name; }   \
  }

// An internal consistency check failed; the message ends "(unit, line N)".
OM_DECLARE_EXCEPTION(EAssertionFailed, Exception);
// A value or object is not of the kind an operation needs.
OM_DECLARE_EXCEPTION(EInvalidCast, Exception);
// Text that does not parse as the value asked for.
OM_DECLARE_EXCEPTION(EConvertError, Exception);
// A list index out of range, or a duplicate in a list that refuses them.
OM_DECLARE_EXCEPTION(EListError, Exception);
// An operation that a class leaves abstract was called on it.
OM_DECLARE_EXCEPTION(EAbstractError, Exception);

// Message of the invalid-cast error.
inline constexpr const char* kInvalidClassTypecast = "Invalid class typecast";

// Raises EInvalidCast with "Invalid class typecast".
[[noreturn]] void RaiseInvalidCast();
// Raises EListError with "List index out of bounds (aIndex)".
[[noreturn]] void RaiseListIndexError(std::int64_t aIndex);
// Raises EAbstractError with "Abstract Error".
[[noreturn]] void RaiseAbstractError();
// Raises EAssertionFailed with "aText (aUnit, line aLine)".
[[noreturn]] void RaiseAssertion(std::string_view aText, std::string_view aUnit, int aLine);

}  // namespace om

// Checks an internal invariant; on failure raises EAssertionFailed whose message is
// aText followed by " (unit, line N)". The including file names its unit through
// a constant kOmUnitName in scope.
#define OM_ASSERT(aCondition, aText)                             \
  do {                                                           \
    if (!(aCondition)) ::om::RaiseAssertion((aText), kOmUnitName, __LINE__); \
  } while (false)
