// Text forms of column values for people, JSON and files, aligned tables, and
// reading a file's text back into a column with a reason when it does not fit.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <typeinfo>

#include "KorvathSupport.h"
#include "omLocale.h"
#include "omProperties.h"
#include "omSqliteDatabaseEngine.h"
#include "omText.h"

namespace korvath {

namespace {

using namespace om;

// Characters of UTF-8 text: bytes that do not continue a sequence.
std::size_t DisplayWidth(std::string_view aText) {
  // This counts code points, not screen columns: "é" is the bytes C3 A9, the second is a
  // continuation byte, so the width is 1. A wide or combining character also counts as one.
  std::size_t width = 0;
  for (const char c : aText) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  }
  return width;
}

std::string Utf8(std::u16string_view aText) { return Utf16ToUtf8(aText); }

// The number must fill the whole text: from_chars skips no blanks, and `end == last` refuses a
// tail such as the "x" in "12x". A value too large for T comes back as an error, so the width of T
// sets the accepted range. The plus sign is skipped by hand because from_chars does not take one.
template <class T>
bool ParseNumber(std::string_view aText, T& aValue) {
  const char* first = aText.data();
  const char* last = aText.data() + aText.size();
  if (first != last && *first == '+') ++first;
  const auto [end, error] = std::from_chars(first, last, aValue);
  return error == std::errc() && end == last && first != last;
}

// "-123.4567": at most four decimals, from -922337203685477.5807 to
// 922337203685477.5807 (every amount whose negation is an amount too, so the
// range reads the same on both sides); nothing else.
bool ParseAmount(std::string_view aText, TCurrency& aValue) {
  // The sign is taken off first and applied at the very end, so the digit loop only ever builds a
  // value of zero or more.
  bool negative = false;
  if (!aText.empty() && (aText.front() == '-' || aText.front() == '+')) {
    negative = aText.front() == '-';
    aText.remove_prefix(1);
  }
  const std::size_t point = aText.find('.');
  const std::string_view whole = aText.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : aText.substr(point + 1);
  // A lone "." or a bare sign has no digits and is refused, while ".5" and "5." pass. A fifth
  // decimal is refused rather than rounded.
  if ((whole.empty() && fraction.empty()) || fraction.size() > 4) return false;
  std::int64_t scaled = 0;
  // The limit is tested before multiplying, since signed overflow is undefined. With scaled at
  // 922337203685477580, digit 7 gives a limit of 922337203685477580 and is accepted; digit 8 gives
  // 922337203685477579 and is refused.
  const auto append = [&scaled](char aDigit) {
    if (aDigit < '0' || aDigit > '9') return false;
    const int digit = aDigit - '0';
    if (scaled > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return false;
    scaled = scaled * 10 + digit;
    return true;
  };
  for (const char c : whole) {
    if (!append(c)) return false;
  }
  // Exactly four decimals are appended, with zeros for the absent ones, so the result counts
  // ten-thousandths: "12.5" goes from 12 to 125 and then to 125000.
  for (std::size_t i = 0; i < 4; ++i) {
    if (!append(i < fraction.size() ? fraction[i] : '0')) return false;
  }
  aValue = TCurrency::FromScaled(negative ? -scaled : scaled);
  return true;
}

bool IsDigits(std::string_view aText) {
  for (const char c : aText) {
    if (c < '0' || c > '9') return false;
  }
  // Empty text is not a number, which is what refuses a time ending in a bare "." further down.
  return !aText.empty();
}

// "yyyy-mm-dd", optionally "T" or a blank and "hh:nn", ":ss", ".zzz".
std::optional<TDateTime> ParseIsoDateTime(std::string_view aText) {
  // The length test must come first: the fixed positions and substr calls after it rely on ten
  // characters being there.
  if (aText.size() < 10 || !IsDigits(aText.substr(0, 4)) || aText[4] != '-' ||
      !IsDigits(aText.substr(5, 2)) || aText[7] != '-' || !IsDigits(aText.substr(8, 2))) {
    return std::nullopt;
  }
  // The lambda is called on the spot and gives one verdict on the optional time part, which may
  // end after the minutes, the seconds or the fraction.
  const auto parts = [&]() -> bool {
    if (aText.size() == 10) return true;
    // Text of 11 characters leaves an empty view here, not an exception, and the length test below
    // refuses it.
    const std::string_view time = aText.substr(11);
    if (aText[10] != 'T' && aText[10] != ' ') return false;
    if (time.size() < 5 || !IsDigits(time.substr(0, 2)) || time[2] != ':' ||
        !IsDigits(time.substr(3, 2))) {
      return false;
    }
    // stoi cannot throw here, because both pieces have just been found to be two digits.
    if (std::stoi(std::string(time.substr(0, 2))) > 23 ||
        std::stoi(std::string(time.substr(3, 2))) > 59) {
      return false;
    }
    if (time.size() == 5) return true;
    if (time.size() < 8 || time[5] != ':' || !IsDigits(time.substr(6, 2)) ||
        std::stoi(std::string(time.substr(6, 2))) > 59) {
      return false;
    }
    if (time.size() == 8) return true;
    // At most 12 characters means the point and one to three digits: "10:20:30.5" passes,
    // "10:20:30.1234" does not.
    return time[8] == '.' && time.size() <= 12 && IsDigits(time.substr(9));
  }();
  if (!parts) return std::nullopt;
  std::string text(aText);
  // Both separators become a blank, so the converter gets one form. Month and day have only been
  // checked for being digits; whether such a date exists is left to the converter's answer.
  if (text.size() > 10) text[10] = ' ';
  return TrySqliteTextToDateTime(text);
}

}  // namespace

void PrintJson(std::ostream& aOut, const TJson& aDocument) {
  aOut << aDocument.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

std::string EscapeControls(std::string_view aText) {
  std::string shown;
  shown.reserve(aText.size());
  for (std::size_t i = 0; i < aText.size(); ++i) {
    const auto byte = static_cast<unsigned char>(aText[i]);
    char hex[8];
    if (byte == '\t') {
      shown += "\\t";
    } else if (byte == '\n') {
      shown += "\\n";
    } else if (byte == '\r') {
      shown += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      shown += hex;
    } else if (byte == 0xC2 && i + 1 < aText.size() &&
               static_cast<unsigned char>(aText[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(aText[i + 1]) <= 0x9F) {
      // U+0080..U+009F: terminals take U+009B as the start of a control sequence.
      std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned char>(aText[i + 1]));
      shown += hex;
      // In this range the second byte equals the code point (C2 9B is U+009B), so it could be
      // printed directly. It is consumed here, or the next round would copy it out alone as a
      // broken sequence.
      ++i;
    } else {
      shown += aText[i];
    }
  }
  return shown;
}

void TTextTable::AddRow(std::vector<std::string> aCells) {
  // Cells are escaped on entry, so Print measures the text it will really write and a line break
  // inside a value cannot split a row.
  for (std::string& cell : aCells) cell = EscapeControls(cell);
  fRows.push_back(std::move(aCells));
}

void TTextTable::Print(std::ostream& aOut) const {
  std::vector<std::size_t> widths(fHeaders.size());
  for (std::size_t i = 0; i < fHeaders.size(); ++i) widths[i] = DisplayWidth(fHeaders[i]);
  for (const auto& row : fRows) {
    // The number of headers fixes the number of columns: surplus cells are neither measured nor
    // printed, and short rows are filled with empty cells when printed.
    for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) {
      widths[i] = std::max(widths[i], DisplayWidth(row[i]));
    }
  }
  const auto printRow = [&](const std::vector<std::string>& aCells) {
    std::string line;
    for (std::size_t i = 0; i < widths.size(); ++i) {
      const std::string cell = i < aCells.size() ? aCells[i] : std::string();
      line += cell;
      // The unsigned subtraction cannot wrap, because the widths above already cover every cell
      // printed here. For width 5 and cell "ab" it adds 3 + 2 blanks. The last column gets no
      // padding.
      if (i + 1 < widths.size()) line.append(widths[i] - DisplayWidth(cell) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    aOut << line << '\n';
  };
  printRow(fHeaders);
  std::vector<std::string> rule;
  for (const std::size_t width : widths) rule.emplace_back(width, '-');
  printRow(rule);
  for (const auto& row : fRows) printRow(row);
}

namespace {

// IsoDateTime(aValue) into aText; answers its length.
std::size_t FormatIsoDateTime(char (&aText)[40], TDateTime aValue) {
  // Infinity and NaN have no calendar date, so they give length 0 and the buffer stays unwritten;
  // callers must go by the length, not by a terminator.
  if (!std::isfinite(aValue)) return 0;
  const TDateTimeParts p = DecodeDateTime(aValue);
  const int length =
      std::snprintf(aText, sizeof aText, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", p.Year, p.Month,
                    p.Day, p.Hour, p.Minute, p.Second, p.Millisecond);
  // snprintf answers the length it would have needed, which can exceed the buffer, so the result
  // is capped at the 39 characters that fit.
  return length > 0 ? std::min(static_cast<std::size_t>(length), sizeof aText - 1) : 0;
}

// The ISO 8601 text of aValue, its date alone with aDateOnly.
std::string_view IsoText(char (&aText)[40], TDateTime aValue, bool aDateOnly) {
  const std::size_t length = FormatIsoDateTime(aText, aValue);
  // The view points into the caller's buffer and lasts only as long as that does. The first ten
  // characters are yyyy-mm-dd for a four-digit year; an empty text stays empty.
  return std::string_view(aText, aDateOnly ? std::min<std::size_t>(length, 10) : length);
}

// Whether aText is UTF-8 as the JSON writer reads it: no overlong forms, no
// surrogates, nothing past U+10FFFF, no sequence cut short.
bool IsStrictUtf8(std::string_view aText) {
  for (std::size_t i = 0; i < aText.size();) {
    const auto lead = static_cast<unsigned char>(aText[i++]);
    if (lead < 0x80) continue;
    int trail = 0;
    // These bounds apply to the second byte alone. After E0 it starts at A0 and after F0 at 90,
    // which excludes overlong forms; after ED it ends at 9F, which excludes surrogates; after F4
    // it ends at 8F, which keeps the value within U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      trail = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trail = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      trail = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      // A continuation byte with no lead before it, C0, C1 and F5 to FF all end up here.
      return false;
    }
    for (int k = 0; k < trail; ++k, ++i) {
      if (i >= aText.size()) return false;
      const auto next = static_cast<unsigned char>(aText[i]);
      if (next < low || next > high) return false;
      // From the third byte on, the full continuation range 80 to BF applies again.
      low = 0x80;
      high = 0xBF;
    }
  }
  return true;
}

template <class T>
void AppendNumber(std::string& aOut, T aValue) {
  // The longest 64-bit integer, -9223372036854775808, takes 20 characters. to_chars writes no
  // terminator, so the length comes from its end pointer.
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, aValue).ptr;
  aOut.append(text, static_cast<std::size_t>(end - text));
}

}  // namespace

std::string IsoDateTime(TDateTime aValue) {
  char text[40];
  return std::string(IsoText(text, aValue, false));
}

void AppendJsonString(std::string& aOut, std::string_view aText) {
  // Pure ASCII is valid UTF-8 by definition, so this cheap scan spares most plain text the strict
  // check.
  bool ascii = true;
  for (const char c : aText) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (!ascii && !IsStrictUtf8(aText)) {
    // The library's own replacement of what is not UTF-8.
    aOut += TJson(std::string(aText)).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  aOut += '"';
  for (const char c : aText) {
    switch (c) {
      case '"':
        aOut += "\\\"";
        break;
      case '\\':
        aOut += "\\\\";
        break;
      case '\b':
        aOut += "\\b";
        break;
      case '\t':
        aOut += "\\t";
        break;
      case '\n':
        aOut += "\\n";
        break;
      case '\f':
        aOut += "\\f";
        break;
      case '\r':
        aOut += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
          aOut += escaped;
        } else {
          aOut += c;
        }
    }
  }
  aOut += '"';
}

// How a column's values are written; found by the tests MachineText and
// JsonValue make, in their order.
enum class TValueWriter::TForm : std::uint8_t {
  Integer,
  Int64,
  Double,
  Boolean,
  Currency,
  Date,
  DateTime,
  PlainText,  // exactly TomStringProperty: its stored text, converted straight into the buffer
  Other,      // its ToString
};

TValueWriter::TForm TValueWriter::FormOf(std::size_t aColumn, const TOmProperty& aProperty) {
  // The table grows before the reference is taken, since a resize may move its entries.
  if (aColumn >= fForms.size()) fForms.resize(aColumn + 1);
  TColumnForm& known = fForms[aColumn];
  // The casts run once per column as long as its properties keep the same dynamic type. A
  // different type in the same column is classified afresh and replaces the entry.
  if (known.Type != nullptr && *known.Type == typeid(aProperty)) return known.Form;
  const TOmProperty* p = &aProperty;
  TForm form = TForm::Other;
  // The first matching cast wins, so order matters: a property that passes both the date and the
  // date-time test is written as a date, without a time.
  if (dynamic_cast<const TomIntegerProperty*>(p)) {
    form = TForm::Integer;
  } else if (dynamic_cast<const TomInt64Property*>(p)) {
    form = TForm::Int64;
  } else if (dynamic_cast<const TomDoubleProperty*>(p)) {
    form = TForm::Double;
  } else if (dynamic_cast<const TomBooleanProperty*>(p)) {
    form = TForm::Boolean;
  } else if (dynamic_cast<const TomCurrencyProperty*>(p)) {
    form = TForm::Currency;
  } else if (dynamic_cast<const TomDateProperty*>(p)) {
    form = TForm::Date;
  } else if (dynamic_cast<const TomDateTimeProperty*>(p)) {
    form = TForm::DateTime;
  } else if (typeid(aProperty) == typeid(TomStringProperty)) {
    // The exact type is required here, not a cast: a class derived from it falls to Other and is
    // written through its own ToString.
    form = TForm::PlainText;
  }
  // type_info objects live until the program ends, so keeping the pointer is valid after the
  // property is gone.
  known.Type = &typeid(aProperty);
  known.Form = form;
  return form;
}

void TValueWriter::AppendMachineText(std::string& aOut, std::size_t aColumn,
                                     const TOmProperty& aProperty) {
  // Null adds nothing, so it looks the same as an empty string; SetFromMachineText turns empty
  // text back into null where the property allows it.
  if (aProperty.IsNull()) return;
  char text[40];
  switch (FormOf(aColumn, aProperty)) {
    case TForm::Integer:
      AppendNumber(aOut, static_cast<const TomIntegerProperty&>(aProperty).Value());
      return;
    case TForm::Int64:
      AppendNumber(aOut, static_cast<const TomInt64Property&>(aProperty).Value());
      return;
    case TForm::Double: {
      // Without a precision, to_chars gives the shortest text that reads back as the same double,
      // for instance 0.1 and not 0.10000000000000001, with a point whatever the locale.
      const auto end = std::to_chars(text, text + sizeof text,
                                     static_cast<const TomDoubleProperty&>(aProperty).Value())
                           .ptr;
      aOut.append(text, static_cast<std::size_t>(end - text));
      return;
    }
    case TForm::Boolean:
      aOut += static_cast<const TomBooleanProperty&>(aProperty).Value() ? "true" : "false";
      return;
    case TForm::Currency:
      aOut += SqliteCurrencyText(static_cast<const TomCurrencyProperty&>(aProperty).Value());
      return;
    case TForm::Date:
      aOut += IsoText(text, static_cast<const TomDateProperty&>(aProperty).Value(), true);
      return;
    case TForm::DateTime:
      aOut += IsoText(text, static_cast<const TomDateTimeProperty&>(aProperty).Value(), false);
      return;
    case TForm::PlainText:
      AppendUtf16AsUtf8(aOut, static_cast<const TomStringProperty&>(aProperty).RawValue());
      return;
    case TForm::Other:
      break;
  }
  aOut += Utf8(aProperty.ToString());
}

void TValueWriter::AppendJson(std::string& aOut, std::size_t aColumn,
                              const TOmProperty& aProperty) {
  if (aProperty.IsNull()) {
    aOut += "null";
    return;
  }
  char text[40];
  switch (FormOf(aColumn, aProperty)) {
    case TForm::Integer:
      AppendNumber(aOut, static_cast<const TomIntegerProperty&>(aProperty).Value());
      return;
    case TForm::Int64:
      AppendNumber(aOut, static_cast<const TomInt64Property&>(aProperty).Value());
      return;
    case TForm::Double: {
      const double value = static_cast<const TomDoubleProperty&>(aProperty).Value();
      // JSON has no infinity or NaN, so they become null. The library formats the rest so the text
      // matches a dumped JsonValue: 1 is written as 1.0 here, but as 1 in machine text.
      aOut += std::isfinite(value) ? TJson(value).dump() : "null";
      return;
    }
    case TForm::Boolean:
      aOut += static_cast<const TomBooleanProperty&>(aProperty).Value() ? "true" : "false";
      return;
    case TForm::Currency:
      // Amounts are JSON strings, because a reader that holds numbers as doubles would lose
      // digits: 922337203685477.5807 has 19.
      AppendJsonString(
          aOut, SqliteCurrencyText(static_cast<const TomCurrencyProperty&>(aProperty).Value()));
      return;
    case TForm::Date:
      AppendJsonString(aOut,
                       IsoText(text, static_cast<const TomDateProperty&>(aProperty).Value(), true));
      return;
    case TForm::DateTime:
      AppendJsonString(
          aOut, IsoText(text, static_cast<const TomDateTimeProperty&>(aProperty).Value(), false));
      return;
    case TForm::PlainText: {
      // The member buffer keeps its capacity from value to value, which saves an allocation per
      // string. It and the form table change during calls, so one writer must not be used by two
      // threads at once.
      fText.clear();
      AppendUtf16AsUtf8(fText, static_cast<const TomStringProperty&>(aProperty).RawValue());
      AppendJsonString(aOut, fText);
      return;
    }
    case TForm::Other:
      break;
  }
  AppendJsonString(aOut, Utf8(aProperty.ToString()));
}

std::string PeopleText(const TOmProperty& aProperty) {
  if (aProperty.IsNull()) return {};
  return Utf8(aProperty.ToString());
}

TJson JsonValue(const TOmProperty& aProperty) {
  if (aProperty.IsNull()) return nullptr;
  const TOmProperty* p = &aProperty;
  if (auto* v = dynamic_cast<const TomIntegerProperty*>(p)) return v->Value();
  if (auto* v = dynamic_cast<const TomInt64Property*>(p)) return v->Value();
  if (auto* v = dynamic_cast<const TomDoubleProperty*>(p)) {
    if (!std::isfinite(v->Value())) return nullptr;
    return v->Value();
  }
  if (auto* v = dynamic_cast<const TomBooleanProperty*>(p)) return v->Value();
  if (auto* v = dynamic_cast<const TomCurrencyProperty*>(p)) return SqliteCurrencyText(v->Value());
  // A date that is not finite gives an empty string, not null, because taking ten characters of
  // empty text is allowed; AppendJson does the same.
  if (auto* v = dynamic_cast<const TomDateProperty*>(p)) return IsoDateTime(v->Value()).substr(0, 10);
  if (auto* v = dynamic_cast<const TomDateTimeProperty*>(p)) return IsoDateTime(v->Value());
  return Utf8(aProperty.ToString());
}

std::string MachineText(const TOmProperty& aProperty) {
  std::string text;
  // A fresh writer starts with an empty form table, so each call repeats the casts; loops over
  // many rows do better with one TValueWriter kept throughout.
  TValueWriter().AppendMachineText(text, 0, aProperty);
  return text;
}

bool IsUtf8(std::string_view aText) {
  for (const char c : aText) {
    // The first non-ASCII byte decides for the whole text: it is valid if converting to UTF-16 and
    // back returns the same bytes.
    if (static_cast<unsigned char>(c) >= 0x80) return Utf16ToUtf8(Utf8ToUtf16(aText)) == aText;
  }
  return true;
}

// An empty answer means success; otherwise it is a phrase to put after the name of the value. Each
// branch parses fully before it calls SetValue, so refused text leaves the property as it was.
std::string SetFromMachineText(TOmProperty& aProperty, std::string_view aText) {
  if (!IsUtf8(aText)) return "is not valid UTF-8";
  TOmProperty* p = &aProperty;
  if (aText.empty()) {
    // For a nullable property empty text means null, even for strings. A string that cannot be
    // null becomes empty, and other kinds keep their present value.
    if (aProperty.IsNullable()) {
      aProperty.SetIsNull(true);
    } else if (auto* v = dynamic_cast<TomStringProperty*>(p)) {
      v->SetValue(u"");
    }
    return {};
  }
  if (auto* v = dynamic_cast<TomIntegerProperty*>(p)) {
    std::int32_t value = 0;
    if (!ParseNumber(aText, value)) {
      return "is not a whole number from -2147483648 to 2147483647";
    }
    v->SetValue(value);
  } else if (auto* v = dynamic_cast<TomInt64Property*>(p)) {
    std::int64_t value = 0;
    if (!ParseNumber(aText, value)) return "is not a whole number of at most 64 bits";
    v->SetValue(value);
  } else if (auto* v = dynamic_cast<TomDoubleProperty*>(p)) {
    double value = 0;
    // from_chars also reads "inf" and "nan", so a successful parse still needs the finite test.
    if (!ParseNumber(aText, value) || !std::isfinite(value)) return "is not a finite number";
    v->SetValue(value);
  } else if (auto* v = dynamic_cast<TomCurrencyProperty*>(p)) {
    TCurrency value;
    if (!ParseAmount(aText, value)) {
      return "is not an amount from -922337203685477.5807 to 922337203685477.5807 (digits, "
             "\".\" and at most four decimals)";
    }
    v->SetValue(value);
  } else if (auto* v = dynamic_cast<TomBooleanProperty*>(p)) {
    // Case is ignored, so "TRUE" is accepted; words such as "yes" are refused.
    const std::string lower = AsciiLowerCase(aText);
    if (lower == "true" || lower == "1") {
      v->SetValue(true);
    } else if (lower == "false" || lower == "0") {
      v->SetValue(false);
    } else {
      return "is not true, false, 1 or 0";
    }
  } else if (auto* v = dynamic_cast<TomDateTimeProperty*>(p)) {
    const std::optional<TDateTime> value = ParseIsoDateTime(aText);
    if (!value) {
      return "is not a date from 0001-01-01 to 9999-12-31 written yyyy-mm-dd, optionally "
             "followed by Thh:mm[:ss[.zzz]]";
    }
    v->SetValue(*value);
  } else if (auto* v = dynamic_cast<TomGuidProperty*>(p)) {
    const std::optional<TGUID> value = TryTextToGuid(Utf8ToUtf16(aText));
    if (!value) return "is not a GUID written {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
    v->SetValue(*value);
  } else if (auto* v = dynamic_cast<TomStringProperty*>(p)) {
    // The UTF-8 check at the top makes this conversion lossless.
    v->SetValue(Utf8ToUtf16(aText));
  } else {
    return "cannot be stored in a column of this kind";
  }
  return {};
}

}  // namespace korvath
