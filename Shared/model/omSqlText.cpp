// Names and literal values in SQL text. The date-time and amount texts are the
// stored forms of the SQLite engine; criteria write the same texts so that a
// condition compares with what was stored.
#include "omSqlText.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "omCore.h"
#include "omLocale.h"
#include "omProperties.h"
#include "omText.h"

namespace om {

namespace {

bool IsIdentStart(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsIdentPart(char32_t c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

template <class TChar>
bool IsPlain(std::basic_string_view<TChar> aName) {
  if (aName.empty() || !IsIdentStart(static_cast<char32_t>(aName.front()))) return false;
  for (TChar c : aName)
    if (!IsIdentPart(static_cast<char32_t>(c))) return false;
  return true;
}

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

bool IsPlainSqlIdentifier(std::string_view aName) { return IsPlain(aName); }
bool IsPlainSqlIdentifier(std::u16string_view aName) { return IsPlain(aName); }

std::string SqlNameText(std::string_view aAnsiName) {
  if (IsPlain(aAnsiName)) return std::string(aAnsiName);
  return QuotedIdentifier(Utf16ToUtf8(AnsiToUtf16(aAnsiName)));
}

std::string SqlNameText(std::u16string_view aName) {
  if (IsPlain(aName)) {
    std::string sql;
    sql.reserve(aName.size());
    for (char16_t c : aName) sql += static_cast<char>(c);
    return sql;
  }
  return QuotedIdentifier(Utf16ToUtf8(aName));
}

std::u16string SqlNameText16(std::string_view aAnsiName) {
  if (IsPlain(aAnsiName)) return AnsiToUtf16(aAnsiName);
  return Utf8ToUtf16(SqlNameText(aAnsiName));
}

std::string SqlNumberText(std::int64_t aValue) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, aValue).ptr;
  return std::string(buffer, end);
}

std::string SqlNumberText(double aValue) {
  if (std::isnan(aValue)) return "NULL";
  if (std::isinf(aValue)) return aValue < 0 ? "-9e999" : "9e999";
  char buffer[40];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, aValue).ptr;
  return std::string(buffer, end);
}

std::string SqlDateTimeText(TDateTime aValue) {
  const TDateTimeParts parts = DecodeDateTime(aValue);
  char buffer[64];
  int length;
  if (parts.Hour == 0 && parts.Minute == 0 && parts.Second == 0 && parts.Millisecond == 0)
    length =
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", parts.Year, parts.Month, parts.Day);
  else
    length = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", parts.Year,
                           parts.Month, parts.Day, parts.Hour, parts.Minute, parts.Second,
                           parts.Millisecond);
  return std::string(buffer, static_cast<std::size_t>(length > 0 ? length : 0));
}

std::string SqlAmountText(TCurrency aValue) {
  const bool negative = aValue.Scaled < 0;
  // Through unsigned arithmetic so that the most negative amount has a magnitude.
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(aValue.Scaled)
                                           : static_cast<std::uint64_t>(aValue.Scaled);
  std::string text = negative ? "-" : "";
  text += std::to_string(magnitude / 10000);
  std::uint64_t fraction = magnitude % 10000;
  if (fraction != 0) {
    char digits[5] = {'0', '0', '0', '0', '\0'};
    for (int i = 3; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    std::string_view shown(digits, 4);
    while (shown.back() == '0') shown.remove_suffix(1);
    text += '.';
    text += shown;
  }
  return text;
}

std::u16string SqlValueText(const TOmProperty& aProperty) {
  if (!aProperty.IsNull()) {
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
  std::u16string text = aProperty.ToString();
  if (dynamic_cast<const IomDbQuoteValue*>(&aProperty) != nullptr) text = QuotedSqlText(text);
  return text;
}

}  // namespace om
