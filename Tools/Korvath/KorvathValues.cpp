// Text forms of column values for people, JSON and files, aligned tables, and
// reading a file's text back into a column with a reason when it does not fit.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>

#include "KorvathSupport.h"
#include "omLocale.h"
#include "omProperties.h"
#include "omSqliteDatabaseEngine.h"

namespace korvath {

namespace {

using namespace om;

// Characters of UTF-8 text: bytes that do not continue a sequence.
std::size_t DisplayWidth(std::string_view aText) {
  std::size_t width = 0;
  for (const char c : aText) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  }
  return width;
}

std::string Utf8(std::u16string_view aText) { return Utf16ToUtf8(aText); }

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
  bool negative = false;
  if (!aText.empty() && (aText.front() == '-' || aText.front() == '+')) {
    negative = aText.front() == '-';
    aText.remove_prefix(1);
  }
  const std::size_t point = aText.find('.');
  const std::string_view whole = aText.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : aText.substr(point + 1);
  if ((whole.empty() && fraction.empty()) || fraction.size() > 4) return false;
  std::int64_t scaled = 0;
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
  return !aText.empty();
}

// "yyyy-mm-dd", optionally "T" or a blank and "hh:nn", ":ss", ".zzz".
std::optional<TDateTime> ParseIsoDateTime(std::string_view aText) {
  if (aText.size() < 10 || !IsDigits(aText.substr(0, 4)) || aText[4] != '-' ||
      !IsDigits(aText.substr(5, 2)) || aText[7] != '-' || !IsDigits(aText.substr(8, 2))) {
    return std::nullopt;
  }
  const auto parts = [&]() -> bool {
    if (aText.size() == 10) return true;
    const std::string_view time = aText.substr(11);
    if (aText[10] != 'T' && aText[10] != ' ') return false;
    if (time.size() < 5 || !IsDigits(time.substr(0, 2)) || time[2] != ':' ||
        !IsDigits(time.substr(3, 2))) {
      return false;
    }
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
    return time[8] == '.' && time.size() <= 12 && IsDigits(time.substr(9));
  }();
  if (!parts) return std::nullopt;
  std::string text(aText);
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
      ++i;
    } else {
      shown += aText[i];
    }
  }
  return shown;
}

void TTextTable::AddRow(std::vector<std::string> aCells) {
  for (std::string& cell : aCells) cell = EscapeControls(cell);
  fRows.push_back(std::move(aCells));
}

void TTextTable::Print(std::ostream& aOut) const {
  std::vector<std::size_t> widths(fHeaders.size());
  for (std::size_t i = 0; i < fHeaders.size(); ++i) widths[i] = DisplayWidth(fHeaders[i]);
  for (const auto& row : fRows) {
    for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) {
      widths[i] = std::max(widths[i], DisplayWidth(row[i]));
    }
  }
  const auto printRow = [&](const std::vector<std::string>& aCells) {
    std::string line;
    for (std::size_t i = 0; i < widths.size(); ++i) {
      const std::string cell = i < aCells.size() ? aCells[i] : std::string();
      line += cell;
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

std::string IsoDateTime(TDateTime aValue) {
  if (!std::isfinite(aValue)) return {};
  const TDateTimeParts p = DecodeDateTime(aValue);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", p.Year, p.Month, p.Day,
                p.Hour, p.Minute, p.Second, p.Millisecond);
  return text;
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
  if (auto* v = dynamic_cast<const TomDateProperty*>(p)) return IsoDateTime(v->Value()).substr(0, 10);
  if (auto* v = dynamic_cast<const TomDateTimeProperty*>(p)) return IsoDateTime(v->Value());
  return Utf8(aProperty.ToString());
}

std::string MachineText(const TOmProperty& aProperty) {
  if (aProperty.IsNull()) return {};
  const TOmProperty* p = &aProperty;
  if (auto* v = dynamic_cast<const TomIntegerProperty*>(p)) return std::to_string(v->Value());
  if (auto* v = dynamic_cast<const TomInt64Property*>(p)) return std::to_string(v->Value());
  if (auto* v = dynamic_cast<const TomDoubleProperty*>(p)) {
    char text[40];
    const auto end = std::to_chars(text, text + sizeof text, v->Value()).ptr;
    return std::string(text, end);
  }
  if (auto* v = dynamic_cast<const TomBooleanProperty*>(p)) return v->Value() ? "true" : "false";
  if (auto* v = dynamic_cast<const TomCurrencyProperty*>(p)) return SqliteCurrencyText(v->Value());
  if (auto* v = dynamic_cast<const TomDateProperty*>(p)) return IsoDateTime(v->Value()).substr(0, 10);
  if (auto* v = dynamic_cast<const TomDateTimeProperty*>(p)) return IsoDateTime(v->Value());
  return Utf8(aProperty.ToString());
}

bool IsUtf8(std::string_view aText) {
  for (const char c : aText) {
    if (static_cast<unsigned char>(c) >= 0x80) return Utf16ToUtf8(Utf8ToUtf16(aText)) == aText;
  }
  return true;
}

std::string SetFromMachineText(TOmProperty& aProperty, std::string_view aText) {
  if (!IsUtf8(aText)) return "is not valid UTF-8";
  TOmProperty* p = &aProperty;
  if (aText.empty()) {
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
    v->SetValue(Utf8ToUtf16(aText));
  } else {
    return "cannot be stored in a column of this kind";
  }
  return {};
}

}  // namespace korvath
