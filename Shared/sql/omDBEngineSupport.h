// Helpers of the SQL storage engine that neither name a client nor need one.
#pragma once

#include <charconv>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "omCore.h"
#include "omProperties.h"
#include "omPropertyKinds.h"

namespace om::detail {

// aProperty as the kind its KindOf names; the kind tables' binders and readers
// only ever see properties of their own kind.
template <class TProperty>
const TProperty& As(const TOmProperty& aProperty) {
  return static_cast<const TProperty&>(aProperty);
}
template <class TProperty>
TProperty& As(TOmProperty& aProperty) {
  return static_cast<TProperty&>(aProperty);
}

// Whether a statement writes aProperty's column (neither transient nor read-only).
// Raises nothing.
bool IsWrittenColumn(const TOmProperty& aProperty);

// aDBObject's primary key property. Raises EInvalidCast when it is no integer
// property.
TomIntegerProperty& PrimaryIntOf(IomDBObject& aDBObject);

// Whether aText holds only ASCII bytes. Raises nothing.
bool IsAscii(std::string_view aText);

// A column name (single-byte ANSI text) as UTF-8. Raises nothing of its own.
std::string FieldNameUtf8(std::string_view aAnsiName);

// aText as UTF-8. Raises nothing of its own.
std::string Utf8(std::u16string_view aText);

// An ASCII-only UTF-16 text as bytes. Raises nothing.
std::string Narrow(std::u16string_view aAsciiText);

// UTF-8 to UTF-16 into aOut (reusing its storage). ASCII, which nearly every
// stored text is, widens in one pass (WidenAscii); anything else goes through
// the shared converter so that invalid bytes become U+FFFD the same way
// everywhere. Raises nothing of its own.
void WidenUtf8(std::string_view aText, std::u16string& aOut);

// The braced GUID text "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (digits in either
// case) read straight from its UTF-8 bytes, as TryTextToGuid reads the same text
// widened; nothing for any other text. Every character of the form is ASCII, so
// no text TryTextToGuid takes is missed. Raises nothing.
std::optional<TGUID> TryGuidUtf8(std::string_view aText);

// Appends aValue in decimal to aSql. Raises nothing of its own.
void AppendDecimal(std::string& aSql, std::int64_t aValue);

// aText without leading and trailing blanks and tabs. Raises nothing.
std::string_view TrimBlanks(std::string_view aText);

// aText (blanks around it and a leading "+" allowed) as a whole T, or nothing
// when it is not one. Raises nothing.
template <class T>
std::optional<T> ParseWhole(std::string_view aText) {
  aText = TrimBlanks(aText);
  if (!aText.empty() && aText.front() == '+') aText.remove_prefix(1);
  T value{};
  auto [end, ec] = std::from_chars(aText.data(), aText.data() + aText.size(), value);
  if (ec != std::errc() || end != aText.data() + aText.size() || aText.empty()) return std::nullopt;
  return value;
}

// Raises EConvertError "'aText' is not a valid aWhat".
[[noreturn]] void RaiseConvert(std::string_view aText, std::string_view aWhat);

// An exact decimal amount ("-12.3456"), rounded half away from zero at the fifth
// decimal; nothing for other texts or amounts out of range. Raises nothing.
std::optional<TCurrency> ParseCurrencyText(std::string_view aText);

// Reads a stored date-time: a number of days, or "yyyy-mm-dd" optionally followed
// by " hh:nn", ":ss" and ".zzz" (or a "T" instead of the blank; further decimals
// of the seconds are ignored). Answers nothing for anything else.
std::optional<TDateTime> TryDateTimeText(std::string_view aText);

// Whether aValue is finite and falls in years 1 to 9999, the date-times whose
// stored text has four year digits. Raises nothing.
bool IsStorableDateTime(TDateTime aValue);

// The shortest text of aValue for messages: "nan", "inf", "-inf" included.
// Raises nothing.
std::string ShownDouble(double aValue);

// Raises EConvertError that aValue (as shown) cannot be stored in aProperty's
// column of aTable, for aReason: a value that no load could read back as it was.
[[noreturn]] void RaiseUnstorable(const TOmProperty& aProperty, const IOmDbTable& aTable,
                                  std::string_view aValue, std::string_view aReason);

// Raises EConvertError (by RaiseUnstorable) when aValue is not a finite number.
void CheckFiniteDouble(const TOmProperty& aProperty, const IOmDbTable& aTable, double aValue);

// Raises EConvertError (by RaiseUnstorable) when aValue is not a date-time from
// year 1 to 9999.
void CheckStorableDateTime(const TOmProperty& aProperty, const IOmDbTable& aTable,
                           TDateTime aValue);

// aObject's primary key interface. Raises Exception for an object without one.
IomDBObject& KeyedObjectOf(TOmObject& aObject);

// aObject's identity interface. Raises Exception for an object without one.
IomObjectIdentity& IdentifiedObjectOf(TOmObject& aObject);

// Raises Exception that the engine cannot aVerb ("query", "count", ...) an object
// that is no database object.
[[noreturn]] void RaiseNotDatabaseObject(std::string_view aVerb);

// How an engine writes the source of an object's rows and a column name.
struct TomSqlNaming {
  std::function<std::string(TOmObject& aObject)> FromText;
  void (*AppendFieldName)(std::string& aSql, std::string_view aAnsiName);
};

// The statement that loads a set: aCriteria's whole query, or the rows of the
// set's class filtered by aCriteria's condition; ordered by aOrderBy (date-times
// descending) and cut to aLimit rows unless it is -1. Raises EomDBException for
// criteria that are neither a condition nor a query, and what aNaming raises.
std::string SetQuerySql(TomObjectSet& aObjectList, const std::shared_ptr<IInterface>& aCriteria,
                        const TomPropArray& aOrderBy, std::int32_t aLimit,
                        const TomSqlNaming& aNaming);

// Raises Exception when aCmd is missing or has no command text to run.
void CheckCommand(const IomDBCommand* aCmd);

// A stored object an engine writes: its key interface and its table.
struct TomWrittenObject {
  IomDBObject& DBObject;
  const IOmDbTable& Table;
};

// aObject as an object that can be written by aVerb ("update" or "delete").
// Raises Exception for an object without a primary key, one defined by a query,
// and one that is no database object.
TomWrittenObject WrittenObjectOf(TOmObject& aObject, std::string_view aVerb);

// Raises Exception that an UPDATE of aTable found no row with aKey's value, so
// that the caller's change is not lost without a word.
[[noreturn]] void RaiseVanishedRow(const IOmDbTable& aTable, const TomIntegerProperty& aKey);

// Runs aObject's update hook, then writes the items of each of its relations
// through aEngine; after an insert (aInserted) the items first take the new
// parent's key, which they lacked when they were added. Raises what the hook and
// aEngine raise.
void UpdateRelations(IomDBEngine& aEngine, TOmObject& aObject, bool aInserted);

}  // namespace om::detail
