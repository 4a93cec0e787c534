// Names and literal values in SQL text. The date-time and amount texts are the
// stored forms of the SQLite engine; criteria write the same texts so that a
// condition compares with what was stored.
#include "omSqlText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "omCore.h"
#include "omLocale.h"
#include "omProperties.h"
#include "omText.h"

namespace om {

namespace {

// The range tests take char32_t so that one version serves both char and char16_t text. They cover
// ASCII only and ignore the locale. A char byte from 0x80 up never lands in a range, whether char
// is signed or not, because a negative one converts to a huge value.
bool IsIdentStart(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsIdentPart(char32_t c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

template <class TChar>
bool IsPlain(std::basic_string_view<TChar> aName) {
  // The empty test comes first because front() on an empty view is undefined. The digit rule
  // applies to the first character alone: A1 is plain, 1A is not.
  if (aName.empty() || !IsIdentStart(static_cast<char32_t>(aName.front()))) return false;
  for (TChar c : aName)
    if (!IsIdentPart(static_cast<char32_t>(c))) return false;
  return true;
}

// The keywords of SQLite (all of them: it names none that are safe as a name)
// and PostgreSQL's reserved, column-name and type-or-function-name keywords,
// upper case, sorted. One list for both engines, so that a name is written
// alike on either, a criteria means the same column on both, and a schema
// copies both ways.
// clang-format off
constexpr std::array<std::string_view, 229> kKeywords = {
    "ABORT", "ACTION", "ADD", "AFTER", "ALL", "ALTER", "ALWAYS", "ANALYSE", "ANALYZE", "AND",
    "ANY", "ARRAY", "AS", "ASC", "ASYMMETRIC", "ATTACH", "AUTHORIZATION", "AUTOINCREMENT",
    "BEFORE", "BEGIN", "BETWEEN", "BIGINT", "BINARY", "BIT", "BOOLEAN", "BOTH", "BY", "CASCADE",
    "CASE", "CAST", "CHAR", "CHARACTER", "CHECK", "COALESCE", "COLLATE", "COLLATION", "COLUMN",
    "COMMIT", "CONCURRENTLY", "CONFLICT", "CONSTRAINT", "CREATE", "CROSS", "CURRENT",
    "CURRENT_CATALOG", "CURRENT_DATE", "CURRENT_ROLE", "CURRENT_SCHEMA", "CURRENT_TIME",
    "CURRENT_TIMESTAMP", "CURRENT_USER", "DATABASE", "DEC", "DECIMAL", "DEFAULT", "DEFERRABLE",
    "DEFERRED", "DELETE", "DESC", "DETACH", "DISTINCT", "DO", "DROP", "EACH", "ELSE", "END",
    "ESCAPE", "EXCEPT", "EXCLUDE", "EXCLUSIVE", "EXISTS", "EXPLAIN", "EXTRACT", "FAIL", "FALSE",
    "FETCH", "FILTER", "FIRST", "FLOAT", "FOLLOWING", "FOR", "FOREIGN", "FREEZE", "FROM", "FULL",
    "GENERATED", "GLOB", "GRANT", "GREATEST", "GROUP", "GROUPING", "GROUPS", "HAVING", "IF",
    "IGNORE", "ILIKE", "IMMEDIATE", "IN", "INDEX", "INDEXED", "INITIALLY", "INNER", "INOUT",
    "INSERT", "INSTEAD", "INT", "INTEGER", "INTERSECT", "INTERVAL", "INTO", "IS", "ISNULL", "JOIN",
    "KEY", "LAST", "LATERAL", "LEADING", "LEAST", "LEFT", "LIKE", "LIMIT", "LOCALTIME",
    "LOCALTIMESTAMP", "MATCH", "MATERIALIZED", "NATIONAL", "NATURAL", "NCHAR", "NO", "NONE",
    "NORMALIZE", "NOT", "NOTHING", "NOTNULL", "NULL", "NULLIF", "NULLS", "NUMERIC", "OF", "OFFSET",
    "ON", "ONLY", "OR", "ORDER", "OTHERS", "OUT", "OUTER", "OVER", "OVERLAPS", "OVERLAY",
    "PARTITION", "PLACING", "PLAN", "POSITION", "PRAGMA", "PRECEDING", "PRECISION", "PRIMARY",
    "QUERY", "RAISE", "RANGE", "REAL", "RECURSIVE", "REFERENCES", "REGEXP", "REINDEX", "RELEASE",
    "RENAME", "REPLACE", "RESTRICT", "RETURNING", "RIGHT", "ROLLBACK", "ROW", "ROWS", "SAVEPOINT",
    "SELECT", "SESSION_USER", "SET", "SETOF", "SIMILAR", "SMALLINT", "SOME", "SUBSTRING",
    "SYMMETRIC", "TABLE", "TABLESAMPLE", "TEMP", "TEMPORARY", "THEN", "TIES", "TIME", "TIMESTAMP",
    "TO", "TRAILING", "TRANSACTION", "TREAT", "TRIGGER", "TRIM", "TRUE", "UNBOUNDED", "UNION",
    "UNIQUE", "UPDATE", "USER", "USING", "VACUUM", "VALUES", "VARCHAR", "VARIADIC", "VERBOSE",
    "VIEW", "VIRTUAL", "WHEN", "WHERE", "WINDOW", "WITH", "WITHOUT", "XMLATTRIBUTES", "XMLCONCAT",
    "XMLELEMENT", "XMLEXISTS", "XMLFOREST", "XMLNAMESPACES", "XMLPARSE", "XMLPI", "XMLROOT",
    "XMLSERIALIZE", "XMLTABLE",
};
// clang-format on
// No keyword is longer than this.
constexpr std::size_t kLongestKeyword = 17;

// Looks a name up without regard to letter case by upper-casing its ASCII letters to match the
// list.
template <class TChar>
bool IsKeyword(std::basic_string_view<TChar> aName) {
  // Upper-cased into a fixed buffer: the lookup runs for every name of every
  // statement and allocates nothing.
  char upper[kLongestKeyword];
  // Guards the buffer as well as saving a lookup. CURRENT_TIMESTAMP, at 17 characters, just fits;
  // adding a longer keyword means raising kLongestKeyword, or it would never be found.
  if (aName.size() > sizeof upper) return false;
  for (std::size_t i = 0; i < aName.size(); ++i) {
    const auto c = static_cast<char32_t>(aName[i]);
    // Must come before the narrowing to char below: U+0141 would otherwise lose its high byte,
    // become 'A' and could complete a keyword.
    if (c > 0x7F) return false;
    upper[i] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  // The binary search relies on kKeywords staying in ascending byte order; a misplaced entry could
  // go unfound and be written bare.
  return std::binary_search(kKeywords.begin(), kKeywords.end(),
                            std::string_view(upper, aName.size()));
}

// Doubles inner quotes, so a"b becomes "a""b". Working byte by byte is correct in UTF-8, where
// every byte of a multi-byte character is 0x80 or above and cannot equal the quote.
std::string QuotedIdentifier(std::string_view aUtf8Name) {
  std::string sql = "\"";
  for (char c : aUtf8Name) {
    if (c == '"') sql += '"';
    sql += c;
  }
  sql += '"';
  return sql;
}

}  // namespace

// A keyword such as order passes this test too, so a true result alone does not mean that the name
// may stand bare.
bool IsPlainSqlIdentifier(std::string_view aName) { return IsPlain(aName); }
bool IsPlainSqlIdentifier(std::u16string_view aName) { return IsPlain(aName); }

bool IsSqlKeyword(std::string_view aName) { return IsKeyword(aName); }
bool IsSqlKeyword(std::u16string_view aName) { return IsKeyword(aName); }

namespace {

// A plain name (ASCII) as SQL: bare, or, when it is a keyword, quoted; folded
// to lower case when aFold, which on PostgreSQL is the column the bare name
// would fold to and on SQLite, which matches names without regard to case, the
// same one.
template <class TChar>
std::string PlainNameText(std::basic_string_view<TChar> aName, bool aFold) {
  std::string sql;
  const bool keyword = IsKeyword(aName);
  sql.reserve(aName.size() + (keyword ? 2 : 0));
  if (keyword) sql += '"';
  for (TChar c : aName) {
    // Loses nothing, since the callers have checked IsPlain and every character is therefore
    // ASCII.
    char ascii = static_cast<char>(c);
    // Folding touches only names that get quotes. With aFold, Order becomes "order"; without it,
    // "Order". Customer stays Customer either way, bare.
    if (keyword && aFold && ascii >= 'A' && ascii <= 'Z')
      ascii = static_cast<char>(ascii - 'A' + 'a');
    sql += ascii;
  }
  if (keyword) sql += '"';
  return sql;
}

}  // namespace

std::string SqlNameText(std::string_view aAnsiName) {
  if (IsPlain(aAnsiName)) return PlainNameText(aAnsiName, true);
  // Only a name that is not plain can hold characters outside ASCII, so the code page conversion
  // is confined to this path. Such a name keeps its letter case.
  return QuotedIdentifier(Utf16ToUtf8(AnsiToUtf16(aAnsiName)));
}

std::string SqlNameText(std::u16string_view aName) {
  if (IsPlain(aName)) return PlainNameText(aName, true);
  return QuotedIdentifier(Utf16ToUtf8(aName));
}

std::string SqlNameTextAsWritten(std::string_view aAnsiName) {
  if (IsPlain(aAnsiName)) return PlainNameText(aAnsiName, false);
  return QuotedIdentifier(Utf16ToUtf8(AnsiToUtf16(aAnsiName)));
}

std::string SqlNameTextAsWritten(std::u16string_view aName) {
  if (IsPlain(aName)) return PlainNameText(aName, false);
  return QuotedIdentifier(Utf16ToUtf8(aName));
}

std::u16string SqlNameText16(std::string_view aAnsiName) {
  // A shortcut for the common case: a plain name that is no keyword is its own SQL text, so it is
  // widened directly. The rest take their text from SqlNameText, which keeps both forms alike.
  if (IsPlain(aAnsiName) && !IsKeyword(aAnsiName)) return AnsiToUtf16(aAnsiName);
  return Utf8ToUtf16(SqlNameText(aAnsiName));
}

std::string SqlNumberText(std::int64_t aValue) {
  // The longest result, -9223372036854775808, has 20 characters, so to_chars cannot run out of
  // room and its error code is not looked at.
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, aValue).ptr;
  return std::string(buffer, end);
}

std::string SqlNumberText(double aValue) {
  // NaN and the infinities are handled before to_chars, which would write them as words such as
  // nan or inf that are not SQL numbers.
  if (std::isnan(aValue)) return "NULL";
  if (std::isinf(aValue)) return aValue < 0 ? "-9e999" : "9e999";
  // The shortest round-trip form of a double needs at most 24 characters, as in
  // -2.2250738585072014e-308. A whole value gets no decimal point: 5.0 is written as 5.
  char buffer[40];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, aValue).ptr;
  return std::string(buffer, end);
}

std::string SqlDateTimeText(TDateTime aValue) {
  const TDateTimeParts parts = DecodeDateTime(aValue);
  char buffer[64];
  int length;
  // Midnight is judged on the decoded parts, down to the millisecond. Zero padding makes the
  // stored texts of four-digit years sort in time order, and the short form, being a prefix, sorts
  // before later times of its day: 2024-03-05 before 2024-03-05 00:00:00.001.
  if (parts.Hour == 0 && parts.Minute == 0 && parts.Second == 0 && parts.Millisecond == 0)
    length =
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", parts.Year, parts.Month, parts.Day);
  else
    length = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", parts.Year,
                           parts.Month, parts.Day, parts.Hour, parts.Minute, parts.Second,
                           parts.Millisecond);
  // A negative length means that snprintf failed; it gives an empty text instead of turning into a
  // huge size.
  return std::string(buffer, static_cast<std::size_t>(length > 0 ? length : 0));
}

// Scaled counts ten-thousandths, so 125000 is written as 12.5. The work is all in integers, which
// keeps the text exact.
std::string SqlAmountText(TCurrency aValue) {
  const bool negative = aValue.Scaled < 0;
  // Through unsigned arithmetic so that the most negative amount has a magnitude.
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(aValue.Scaled)
                                           : static_cast<std::uint64_t>(aValue.Scaled);
  // The sign is written apart from the digits because a whole part of 0 cannot carry it: -500
  // gives -0.05.
  std::string text = negative ? "-" : "";
  text += std::to_string(magnitude / 10000);
  std::uint64_t fraction = magnitude % 10000;
  if (fraction != 0) {
    char digits[5] = {'0', '0', '0', '0', '\0'};
    // Filled from the right so that leading zeros survive: a fraction of 500 becomes 0500, then 05
    // after trimming.
    for (int i = 3; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    // The trimming loop stops before the view is empty, because a nonzero fraction has at least
    // one digit other than 0.
    std::string_view shown(digits, 4);
    while (shown.back() == '0') shown.remove_suffix(1);
    text += '.';
    text += shown;
  }
  return text;
}

std::u16string SqlValueText(const TOmProperty& aProperty) {
  if (!aProperty.IsNull()) {
    // The casts match descendants of each class as well. Converting to std::int64_t selects the
    // whole-number overload; a plain int would fit that one and the double one equally well.
    if (const auto* p = dynamic_cast<const TomIntegerProperty*>(&aProperty))
      return u16(SqlNumberText(std::int64_t{p->Value()}));
    if (const auto* p = dynamic_cast<const TomInt64Property*>(&aProperty))
      return u16(SqlNumberText(std::int64_t{p->Value()}));
    if (const auto* p = dynamic_cast<const TomDoubleProperty*>(&aProperty))
      return u16(SqlNumberText(p->Value()));
    if (const auto* p = dynamic_cast<const TomCurrencyProperty*>(&aProperty))
      return u16(SqlAmountText(p->Value()));
    if (const auto* p = dynamic_cast<const TomBooleanProperty*>(&aProperty))
      return p->Value() ? u"1" : u"0";
    if (const auto* p = dynamic_cast<const TomDateTimeProperty*>(&aProperty))
      return QuotedSqlText(u16(SqlDateTimeText(p->Value())));
  }
  // Reached by null values and by kinds without a branch above. Quoting depends on the property
  // also implementing IomDbQuoteValue, whether or not it is null.
  std::u16string text = aProperty.ToString();
  if (dynamic_cast<const IomDbQuoteValue*>(&aProperty) != nullptr) text = QuotedSqlText(text);
  return text;
}

std::u16string SqlComparedValueText(const TOmProperty& aColumn, const TOmProperty& aValue) {
  // Both sides must be Boolean properties and the value not null. A Boolean compared with an
  // integer column still becomes 1 or 0 through SqlValueText.
  if (dynamic_cast<const TomBooleanProperty*>(&aColumn) != nullptr && !aValue.IsNull())
    if (const auto* p = dynamic_cast<const TomBooleanProperty*>(&aValue))
      return p->Value() ? u"true" : u"false";
  return SqlValueText(aValue);
}

}  // namespace om
