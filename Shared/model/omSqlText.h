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

// Whether aName is a keyword of SQLite or PostgreSQL, in any letter case, which
// neither engine may read as a name when it stands bare.
bool IsSqlKeyword(std::string_view aName);
bool IsSqlKeyword(std::u16string_view aName);

// The one identifier rule of both engines. A column name (single-byte ANSI
// text) as SQL, UTF-8: unchanged when it is a plain identifier; folded to lower
// case and double-quoted when it is a plain identifier and a keyword of either
// engine (the column the bare name means on PostgreSQL, the same column on
// SQLite, which ignores case in names); else double-quoted as it stands with
// inner quotes doubled, so no name can change what a statement does. Never
// raises.
std::string SqlNameText(std::string_view aAnsiName);
// A table name (UTF-16) as SQL, UTF-8, by the same rule. Never raises.
std::string SqlNameText(std::u16string_view aName);
// A name by the same rule, except that a keyword keeps its letter case inside
// the quotes: the name as SQLite, whose bare names mean themselves, stores it
// in its schema. Criteria, which know no engine, use the folded form, which
// SQLite matches to the same column. Never raises.
std::string SqlNameTextAsWritten(std::string_view aAnsiName);
std::string SqlNameTextAsWritten(std::u16string_view aName);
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

// The value of aValue as an SQL literal compared with aColumn's column: as
// SqlValueText, except that a Boolean compared with a Boolean column is true or
// false, which PostgreSQL's boolean columns need (they refuse 1 and 0) and
// SQLite reads as 1 and 0. Never raises.
std::u16string SqlComparedValueText(const TOmProperty& aColumn, const TOmProperty& aValue);

}  // namespace om
