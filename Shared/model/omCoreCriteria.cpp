// TomPropertyIsValue: SQL conditions composed from a column name and a value, and
// the quoting of text literals. The text is made once, in the constructor; names
// and values are written by the rules of omSqlText, never by the locale.
#include <cmath>
#include <cstdio>
#include <string>

#include "omCore.h"
#include "omLocale.h"
#include "omSqlText.h"

namespace om {

namespace {

// Blanks and control characters, the characters trimmed from list items.
bool IsBlankOrControl(char16_t c) { return c <= u' '; }

std::u16string_view Trimmed(std::u16string_view aText) {
  while (!aText.empty() && IsBlankOrControl(aText.front())) aText.remove_prefix(1);
  while (!aText.empty() && IsBlankOrControl(aText.back())) aText.remove_suffix(1);
  return aText;
}

// The column name as SQL: quoted unless plain, so that a custom field's name
// can never become part of the condition.
std::u16string FieldNameOf(const TOmProperty& aProperty) {
  return SqlNameText16(aProperty.FieldName());
}

// The day aDay as "yyyy-mm-dd", whatever the regional settings say: the stored
// date-time text begins this way, so a range of these compares by text.
std::u16string SqlDate(TDateTime aDay) {
  const TDateTimeParts parts = DecodeDateTime(aDay);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", parts.Year, parts.Month, parts.Day);
  return u16(text);
}

}  // namespace

std::u16string QuotedSqlText(std::u16string_view aText) {
  std::u16string quoted;
  quoted.reserve(aText.size() + 2);
  quoted += u'\'';
  for (char16_t c : aText) {
    if (c == u'\'') quoted += u'\'';
    quoted += c;
  }
  quoted += u'\'';
  return quoted;
}

TomPropertyIsValue::TomPropertyIsValue(const TOmProperty& aProperty, std::int64_t aValue)
    : fWhereClause(FieldNameOf(aProperty) + u"=" + IntToStr(aValue)) {}

TomPropertyIsValue::TomPropertyIsValue(const TOmProperty& aProperty, std::u16string_view aValue)
    : fWhereClause(FieldNameOf(aProperty) + u" like " + QuotedSqlText(aValue)) {}

TomPropertyIsValue::TomPropertyIsValue(const TOmProperty& aProperty, const TGUID& aValue)
    : fWhereClause(FieldNameOf(aProperty) + u"=" + QuotedSqlText(GuidToText(aValue))) {}

TomPropertyIsValue::TomPropertyIsValue(const TOmProperty& aProperty, bool aValue)
    : fWhereClause(aValue ? FieldNameOf(aProperty) : u"not " + FieldNameOf(aProperty)) {}

TomPropertyIsValue::TomPropertyIsValue(const TOmProperty& aProperty,
                                       const TOmProperty& aValueProperty) {
  // The literal follows the value's kind, except that a Boolean column is
  // compared with a Boolean literal.
  fWhereClause = FieldNameOf(aProperty) + u"=" + SqlComparedValueText(aProperty, aValueProperty);
}

TomPropertyIsValue::TomPropertyIsValue(const TOmProperty& aProperty,
                                       const std::vector<std::int32_t>& aValues) {
  fWhereClause = FieldNameOf(aProperty) + u" in (";
  for (std::size_t i = 0; i < aValues.size(); ++i) {
    if (i > 0) fWhereClause += u',';
    fWhereClause += IntToStr(aValues[i]);
  }
  fWhereClause += u')';
}

TomPropertyIsValue::TomPropertyIsValue(const TOmProperty& aProperty,
                                       const std::vector<std::u16string>& aValues) {
  // The list joined by line breaks and trimmed is empty exactly when every item
  // trims to nothing; then there is no condition at all.
  bool allBlank = true;
  for (const std::u16string& value : aValues) {
    if (!Trimmed(value).empty()) {
      allBlank = false;
      break;
    }
  }
  if (allBlank) return;
  const std::u16string field = FieldNameOf(aProperty);
  fWhereClause = u"(";
  for (std::size_t i = 0; i < aValues.size(); ++i) {
    if (i > 0) fWhereClause += u" or ";
    fWhereClause += u"(" + field + u" like " + QuotedSqlText(Trimmed(aValues[i])) + u")";
  }
  fWhereClause += u')';
}

TomPropertyIsValue::TomPropertyIsValue(const TOmProperty& aProperty, TDateTime aValue,
                                       bool aDateOnly) {
  const std::u16string field = FieldNameOf(aProperty);
  const TDateTime day = std::trunc(aValue);
  if (aDateOnly || aValue == day) {
    // A half-open range over the whole day matches every time of that day.
    fWhereClause = u"(" + field + u" >= " + QuotedSqlText(SqlDate(day)) + u" and " + field +
                   u" < " + QuotedSqlText(SqlDate(day + 1)) + u")";
  } else {
    // The engine's stored text, whatever the regional settings say.
    fWhereClause = field + u"=" + QuotedSqlText(u16(SqlDateTimeText(aValue)));
  }
}

}  // namespace om
