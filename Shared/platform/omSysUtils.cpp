// The raise helpers of the exception hierarchy. They live out of line so that the
// call sites stay small and every message is built in one place.
#include "omSysUtils.h"

#include <string>

namespace om {

void RaiseInvalidCast() { throw EInvalidCast(kInvalidClassTypecast); }

void RaiseListIndexError(std::int64_t aIndex) {
  throw EListError("List index out of bounds (" + std::to_string(aIndex) + ")");
}

void RaiseAbstractError() { throw EAbstractError("Abstract Error"); }

void RaiseAssertion(std::string_view aText, std::string_view aUnit, int aLine) {
  std::string message(aText);
  message += " (";
  message += aUnit;
  message += ", line ";
  message += std::to_string(aLine);
  message += ')';
  throw EAssertionFailed(message);
}

}  // namespace om
