// How the object model and its storage engine write names and literal values into
// SQL text: one rule for identifiers, numbers with "." whatever the locale, and the
// stored texts of date-times and amounts. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "omValue.h"

namespace om {

class TOmProperty;

// Whether aName is written into SQL as it stands: ASCII letters, digits and "_",
// not starting with a digit, not empty.
bool IsPlainSqlIdentifier(std::string_view aName);
bool IsPlainSqlIdentifier(std::u16string_view aName);

// A column name (single-byte ANSI text) as SQL, UTF-8: unchanged when it is a
// plain identifier, else double-quoted with inner quotes doubled, so no name can
// change what a statement does. Never raises.
std::string SqlNameText(std::string_view aAnsiName);
// A table name (UTF-16) as SQL, UTF-8, by the same rule. Never raises.
std::string SqlNameText(std::u16string_view aName);
// SqlNameText of a column name, as UTF-16 for the criteria's text. Never raises.
std::u16string SqlNameText16(std::string_view aAnsiName);

// A whole number as SQL. Never raises.
std::string SqlNumberText(std::int64_t aValue);
// A double as SQL: "." as separator whatever the locale, the shortest text that
// reads back as the same double; "NULL" for NaN (it equals nothing), 9e999 and
// -9e999 (SQLite's infinities) for the infinities. Never raises.
std::string SqlNumberText(double aValue);

// The text a date-time is stored as: "yyyy-mm-dd hh:nn:ss.zzz", or "yyyy-mm-dd"
// at exactly midnight. Never raises.
std::string SqlDateTimeText(TDateTime aValue);
// The exact decimal text of an amount, "." as separator, no trailing zeros.
// Never raises.
std::string SqlAmountText(TCurrency aValue);

// The value of aProperty as an SQL literal, in the form the storage engine stores
// it: numbers and amounts bare, Booleans as 1 or 0, date-times as their quoted
// stored text, texts and GUIDs quoted. A null value, or a kind not named here,
// gives its display text, quoted when the kind is quoted (IomDbQuoteValue).
// Never raises.
std::u16string SqlValueText(const TOmProperty& aProperty);

}  // namespace om
