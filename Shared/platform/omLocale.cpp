// Regional settings: number, currency, date and time texts in the C library's
// current locale.
//
// Numbers are printed with std::to_chars and parsed with std::from_chars after
// the locale's separator has been mapped to '.', so nothing but the separator
// depends on the C library's locale. Dates and times are printed and parsed by
// one interpreter of the locale's strftime formats (D_FMT, T_FMT), so that a
// printed text always parses back; conversions the interpreter does not know
// (month names and the like) are printed by strftime and refused by the parser.
//
// On Windows the formats and texts come from GetLocaleInfoEx for the user's
// locale, its picture formats ("dd.MM.yyyy", "h:mm:ss tt") rewritten as strftime
// formats for the same interpreter, once the program has left the C runtime's
// "C" locale (setlocale(LC_ALL, "")); in the "C" locale they are the C locale's
// own, as on POSIX.
#include "omLocale.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <langinfo.h>
#endif

#include <algorithm>
#include <charconv>
#include <chrono>
#include <clocale>
#include <cmath>
#include <ctime>
#include <limits>
#include <system_error>
#include <vector>

#include "omText.h"

namespace om {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
// Beyond this many days (about 2.7 million years) a date-time is clamped before
// it is split, so that the integral conversions stay defined.
constexpr double kMaxDays = 1e9;
// Exponents are read saturated to this; anything beyond it overflows or
// underflows whatever the mantissa.
constexpr std::int64_t kMaxExponent = 1'000'000'000;

// Control characters count as blanks too, so pasted texts with tabs or line ends parse.
bool IsBlank(char16_t c) { return c <= u' '; }

std::u16string_view Trim(std::u16string_view aText) {
  while (!aText.empty() && IsBlank(aText.front())) aText.remove_prefix(1);
  while (!aText.empty() && IsBlank(aText.back())) aText.remove_suffix(1);
  return aText;
}

std::u16string WidenAscii(std::string_view aText) {
  return std::u16string(aText.begin(), aText.end());
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The trimmed text as ASCII with the locale's separator turned into '.'. Answers
// false for any other non-ASCII character and for a '.' that is not the
// locale's separator.
bool NormalizeNumberText(std::u16string_view aText, bool aMapSeparator, std::string& aOut) {
  const char16_t separator = aMapSeparator ? DecimalSeparator() : u'.';
  aText = Trim(aText);
  aOut.clear();
  aOut.reserve(aText.size());
  for (const char16_t c : aText) {
    if (c == separator) {
      aOut += '.';
    } else if (c == u'.' || c > 0x7F) {
      return false;
    } else {
      aOut += static_cast<char>(c);
    }
  }
  return true;
}

// A decimal number split into its parts: sign, mantissa digits without the
// point, how many of them follow the point, and the exponent (saturated).
struct TDecimalText {
  bool Negative = false;
  std::string Digits;         // mantissa digits, the point removed
  std::size_t FracCount = 0;  // digits after the point
  std::int64_t Exponent = 0;  // value of the exponent part, 0 when absent
};

// Reads [sign] digits [. digits] [e [sign] digits] with at least one mantissa
// digit; answers nothing for anything else.
std::optional<TDecimalText> ScanDecimal(std::string_view aText) {
  TDecimalText result;
  std::size_t pos = 0;
  const auto at = [&](std::size_t i) { return i < aText.size() ? aText[i] : '\0'; };
  if (at(pos) == '+' || at(pos) == '-') {
    result.Negative = at(pos) == '-';
    ++pos;
  }
  while (IsDigit(at(pos))) result.Digits += aText[pos++];
  if (at(pos) == '.') {
    ++pos;
    while (IsDigit(at(pos))) {
      result.Digits += aText[pos++];
      ++result.FracCount;
    }
  }
  if (result.Digits.empty()) return std::nullopt;
  if (at(pos) == 'e' || at(pos) == 'E') {
    ++pos;
    bool negativeExponent = false;
    if (at(pos) == '+' || at(pos) == '-') {
      negativeExponent = at(pos) == '-';
      ++pos;
    }
    if (!IsDigit(at(pos))) return std::nullopt;
    std::int64_t exponent = 0;
    while (IsDigit(at(pos))) {
      exponent = std::min(exponent * 10 + (aText[pos++] - '0'), kMaxExponent);
    }
    result.Exponent = negativeExponent ? -exponent : exponent;
  }
  if (pos != aText.size()) return std::nullopt;
  return result;
}

template <class T>
std::optional<T> ParseInteger(std::u16string_view aText) {
  std::string ascii;
  if (!NormalizeNumberText(aText, false, ascii) || ascii.empty()) return std::nullopt;
  const char* first = ascii.data();
  const char* const last = first + ascii.size();
  // from_chars takes a '-' but no '+'; after a '+' a digit must follow.
  if (*first == '+') {
    ++first;
    if (first == last || !IsDigit(*first)) return std::nullopt;
  }
  T value{};
  const auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return value;
}

// ---- Calendar ---------------------------------------------------------------

// Days from 1970-01-01 to the given proleptic Gregorian date (civil-days
// algorithm over 400-year eras).
constexpr std::int64_t DaysFromCivil(std::int64_t aYear, int aMonth, int aDay) {
  const std::int64_t y = aMonth <= 2 ? aYear - 1 : aYear;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yearOfEra = y - era * 400;
  const std::int64_t dayOfYear = (153 * (aMonth > 2 ? aMonth - 3 : aMonth + 9) + 2) / 5 + aDay - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

struct TCivilDate {
  std::int64_t Year;
  int Month;
  int Day;
};

constexpr TCivilDate CivilFromDays(std::int64_t aDays) {
  const std::int64_t z = aDays + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t dayOfEra = z - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Day 0 of TDateTime, counted from 1970-01-01.
constexpr std::int64_t kDateTimeEpoch = DaysFromCivil(1899, 12, 30);

bool IsLeapYear(int aYear) { return aYear % 4 == 0 && (aYear % 100 != 0 || aYear % 400 == 0); }

int DaysInMonth(int aYear, int aMonth) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return aMonth == 2 && IsLeapYear(aYear) ? 29 : kDays[aMonth - 1];
}

// A date-time as its day number and the milliseconds of its time of day. The
// integral part is the day also for negative values, whose fraction counts
// forwards from midnight like a positive one.
struct TDaysAndMs {
  std::int64_t Day;
  std::int64_t Ms;
};

TDaysAndMs SplitDateTime(TDateTime aValue) {
  if (!std::isfinite(aValue)) aValue = 0;
  aValue = std::clamp(aValue, -kMaxDays, kMaxDays);
  const double whole = std::trunc(aValue);
  TDaysAndMs result{static_cast<std::int64_t>(whole),
                    std::llround(std::fabs(aValue - whole) * static_cast<double>(kMsPerDay))};
  if (result.Ms >= kMsPerDay) {  // rounded up to the next midnight
    result.Ms -= kMsPerDay;
    ++result.Day;
  }
  return result;
}

TDateTime ComposeDateTime(std::int64_t aDay, std::int64_t aMs) {
  const double time = static_cast<double>(aMs) / static_cast<double>(kMsPerDay);
  const double date = static_cast<double>(aDay);
  return date >= 0 ? date + time : date - time;
}

// aTime in the local time zone.
std::tm LocalTime(std::time_t aTime) {
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &aTime);
#else
  localtime_r(&aTime, &local);
#endif
  return local;
}

int CurrentYear() {
  const std::tm local = LocalTime(std::time(nullptr));
  return local.tm_year + 1900;
}

// A year written with one or two digits lies within 50 years of this year:
// from this year minus 50 to this year plus 49.
int ExpandTwoDigitYear(int aYear) {
  const int base = CurrentYear() - 50;
  int year = aYear + base / 100 * 100;
  if (year < base) year += 100;
  return year;
}

// ---- Date and time formats --------------------------------------------------

enum class TFieldKind {
  Text,
  Blank,
  Day,
  Month,
  Year2,
  Year4,
  Hour24,
  Hour12,
  Minute,
  Second,
  AmPm,
  Other
};

// One element of an expanded strftime format.
struct TFormatItem {
  TFieldKind Kind;
  std::string Text;    // Text: literal bytes (UTF-8); Other: the conversion, "%b"
  char Pad = '0';      // numbers: '0', ' ', or '\0' for no padding
  bool Lower = false;  // AmPm: lower-case (%P)
};

// The locale facts the date and time interpreter reads: formats as strftime
// formats, texts as UTF-8.
enum class TLocaleText { ShortDate, LongTime, TimeAmPm, Am, Pm };

#ifdef _WIN32

// Whether the C runtime still runs in its "C" locale, where the C locale's own
// formats apply.
bool InCLocale() {
  const char* name = std::setlocale(LC_ALL, nullptr);
  return name == nullptr || std::string_view(name) == "C";
}

// The user's locale's value of aType as UTF-8; empty when Windows has none.
std::string UserLocaleInfo(LCTYPE aType) {
  wchar_t buffer[128];
  const int length = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, aType, buffer, 128);
  if (length <= 1) return {};
  return Utf16ToUtf8(std::u16string(buffer, buffer + length - 1));
}

// A Windows picture format ("dd.MM.yyyy", "h:mm:ss tt", quoted literals) as the
// strftime format that prints the same: "%d.%m.%Y", "%-I:%M:%S %p".
std::string PictureToStrftime(std::string_view aPicture) {
  std::string out;
  for (std::size_t i = 0; i < aPicture.size();) {
    const char c = aPicture[i];
    if (c == '\'') {  // a quoted literal; '' inside it is one quote
      ++i;
      while (i < aPicture.size()) {
        if (aPicture[i] == '\'') {
          if (i + 1 < aPicture.size() && aPicture[i + 1] == '\'') {
            out += '\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        out += aPicture[i] == '%' ? std::string("%%") : std::string(1, aPicture[i]);
        ++i;
      }
      continue;
    }
    std::size_t run = 1;
    while (i + run < aPicture.size() && aPicture[i + run] == c) ++run;
    const bool pair = run >= 2;
    switch (c) {
      case 'd':
        out += run == 1 ? "%-d" : run == 2 ? "%d" : run == 3 ? "%a" : "%A";
        break;
      case 'M':
        out += run == 1 ? "%-m" : run == 2 ? "%m" : run == 3 ? "%b" : "%B";
        break;
      case 'y':
        out += run <= 2 ? (pair ? "%y" : "%-y") : "%Y";
        break;
      case 'h':
        out += pair ? "%I" : "%-I";
        break;
      case 'H':
        out += pair ? "%H" : "%-H";
        break;
      case 'm':
        out += pair ? "%M" : "%-M";
        break;
      case 's':
        out += pair ? "%S" : "%-S";
        break;
      case 't':
        out += "%p";
        break;
      case 'g':  // the era, which the Gregorian calendar leaves empty
        break;
      case '%':
        out.append(run, '%').append(run, '%');
        break;
      default:
        out.append(run, c);
        break;
    }
    i += run;
  }
  return out;
}

std::string LocaleText(TLocaleText aItem) {
  if (InCLocale()) {
    switch (aItem) {
      case TLocaleText::ShortDate:
        return "%m/%d/%y";
      case TLocaleText::LongTime:
        return "%H:%M:%S";
      case TLocaleText::TimeAmPm:
        return "%I:%M:%S %p";
      case TLocaleText::Am:
        return "AM";
      case TLocaleText::Pm:
        return "PM";
    }
    return {};
  }
  switch (aItem) {
    case TLocaleText::ShortDate:
      return PictureToStrftime(UserLocaleInfo(LOCALE_SSHORTDATE));
    case TLocaleText::LongTime:
      return PictureToStrftime(UserLocaleInfo(LOCALE_STIMEFORMAT));
    case TLocaleText::TimeAmPm:
      return "%I:%M:%S %p";
    case TLocaleText::Am:
      return UserLocaleInfo(LOCALE_S1159);
    case TLocaleText::Pm:
      return UserLocaleInfo(LOCALE_S2359);
  }
  return {};
}

#else

std::string LocaleText(TLocaleText aItem) {
  nl_item item = D_FMT;
  switch (aItem) {
    case TLocaleText::ShortDate:
      item = D_FMT;
      break;
    case TLocaleText::LongTime:
      item = T_FMT;
      break;
    case TLocaleText::TimeAmPm:
      item = T_FMT_AMPM;
      break;
    case TLocaleText::Am:
      item = AM_STR;
      break;
    case TLocaleText::Pm:
      item = PM_STR;
      break;
  }
  const char* text = nl_langinfo(item);
  return text != nullptr ? text : "";
}

#endif

void AppendLiteral(std::vector<TFormatItem>& aItems, char c) {
  const bool blank = c == ' ' || c == '\t' || c == '\n';
  const TFieldKind kind = blank ? TFieldKind::Blank : TFieldKind::Text;
  if (aItems.empty() || aItems.back().Kind != kind) aItems.push_back({kind, {}});
  if (!blank) aItems.back().Text += c;
}

void ExpandFormat(const char* aFormat, std::vector<TFormatItem>& aItems, int aDepth);

void ExpandNested(const char* aFormat, std::vector<TFormatItem>& aItems, int aDepth) {
  // Composite conversions nest at most a few levels; a locale that loops is cut.
  if (aDepth < 4) ExpandFormat(aFormat, aItems, aDepth + 1);
}

void ExpandFormat(const char* aFormat, std::vector<TFormatItem>& aItems, int aDepth) {
  if (aFormat == nullptr) return;
  for (const char* p = aFormat; *p != '\0'; ++p) {
    if (*p != '%') {
      AppendLiteral(aItems, *p);
      continue;
    }
    const char* const start = p;
    char pad = '\1';  // none given
    while (p[1] == '_' || p[1] == '-' || p[1] == '0' || p[1] == '^' || p[1] == '#') {
      ++p;
      if (*p == '_') pad = ' ';
      if (*p == '-') pad = '\0';
      if (*p == '0') pad = '0';
    }
    while (IsDigit(p[1])) ++p;  // field width
    if (p[1] == 'E' || p[1] == 'O') ++p;
    const char conversion = p[1];
    if (conversion == '\0') {  // a lone '%' at the end
      for (const char* q = start; *q != '\0'; ++q) AppendLiteral(aItems, *q);
      return;
    }
    ++p;
    const auto number = [&](TFieldKind aKind, char aDefaultPad) {
      aItems.push_back({aKind, {}, pad == '\1' ? aDefaultPad : pad});
    };
    switch (conversion) {
      case 'd':
        number(TFieldKind::Day, '0');
        break;
      case 'e':
        number(TFieldKind::Day, ' ');
        break;
      case 'm':
        number(TFieldKind::Month, '0');
        break;
      case 'y':
        number(TFieldKind::Year2, '0');
        break;
      case 'Y':
        number(TFieldKind::Year4, '0');
        break;
      case 'H':
        number(TFieldKind::Hour24, '0');
        break;
      case 'k':
        number(TFieldKind::Hour24, ' ');
        break;
      case 'I':
        number(TFieldKind::Hour12, '0');
        break;
      case 'l':
        number(TFieldKind::Hour12, ' ');
        break;
      case 'M':
        number(TFieldKind::Minute, '0');
        break;
      case 'S':
        number(TFieldKind::Second, '0');
        break;
      case 'p':
        aItems.push_back({TFieldKind::AmPm, {}});
        break;
      case 'P':
        aItems.push_back({TFieldKind::AmPm, {}, '0', true});
        break;
      case 'D':
        ExpandNested("%m/%d/%y", aItems, aDepth);
        break;
      case 'F':
        ExpandNested("%Y-%m-%d", aItems, aDepth);
        break;
      case 'T':
        ExpandNested("%H:%M:%S", aItems, aDepth);
        break;
      case 'R':
        ExpandNested("%H:%M", aItems, aDepth);
        break;
      case 'r': {
        const std::string amPm = LocaleText(TLocaleText::TimeAmPm);
        ExpandNested(!amPm.empty() ? amPm.c_str() : "%I:%M:%S %p", aItems, aDepth);
        break;
      }
      case 'x':
        ExpandNested(LocaleText(TLocaleText::ShortDate).c_str(), aItems, aDepth);
        break;
      case 'X':
        ExpandNested(LocaleText(TLocaleText::LongTime).c_str(), aItems, aDepth);
        break;
      case 'n':
      case 't':
        AppendLiteral(aItems, ' ');
        break;
      case '%':
        AppendLiteral(aItems, '%');
        break;
      default:
        aItems.push_back({TFieldKind::Other, std::string{'%', conversion}});
        break;
    }
  }
}

std::vector<TFormatItem> LocaleFormat(TLocaleText aItem) {
  std::vector<TFormatItem> items;
  ExpandFormat(LocaleText(aItem).c_str(), items, 0);
  return items;
}

std::string AmPmText(bool aPm, bool aLower) {
  const std::string result = LocaleText(aPm ? TLocaleText::Pm : TLocaleText::Am);
  return aLower ? AsciiLowerCase(std::string_view(result)) : result;
}

void AppendNumber(std::string& aOut, std::int64_t aValue, int aWidth, char aPad) {
  char buffer[24];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, aValue);
  const auto length = static_cast<int>(end - buffer);
  if (aPad != '\0' && length < aWidth) aOut.append(static_cast<std::size_t>(aWidth - length), aPad);
  aOut.append(buffer, end);
}

std::u16string FormatDateTime(const std::vector<TFormatItem>& aItems, TDateTime aValue) {
  const TDaysAndMs split = SplitDateTime(aValue);
  const TCivilDate date = CivilFromDays(split.Day + kDateTimeEpoch);
  const std::int64_t hour = split.Ms / 3'600'000;
  std::tm tm{};
  tm.tm_year = static_cast<int>(date.Year - 1900);
  tm.tm_mon = date.Month - 1;
  tm.tm_mday = date.Day;
  tm.tm_hour = static_cast<int>(hour);
  tm.tm_min = static_cast<int>(split.Ms / 60'000 % 60);
  tm.tm_sec = static_cast<int>(split.Ms / 1000 % 60);
  // 1970-01-01 was a Thursday (weekday 4, Sunday being 0).
  tm.tm_wday = static_cast<int>(((split.Day + kDateTimeEpoch) % 7 + 11) % 7);
  tm.tm_yday = static_cast<int>(split.Day + kDateTimeEpoch - DaysFromCivil(date.Year, 1, 1));
  std::string out;
  for (const TFormatItem& item : aItems) {
    switch (item.Kind) {
      case TFieldKind::Text:
        out += item.Text;
        break;
      case TFieldKind::Blank:
        out += ' ';
        break;
      case TFieldKind::Day:
        AppendNumber(out, date.Day, 2, item.Pad);
        break;
      case TFieldKind::Month:
        AppendNumber(out, date.Month, 2, item.Pad);
        break;
      case TFieldKind::Year2:
        AppendNumber(out, (date.Year % 100 + 100) % 100, 2, item.Pad);
        break;
      case TFieldKind::Year4:
        AppendNumber(out, date.Year, 4, item.Pad);
        break;
      case TFieldKind::Hour24:
        AppendNumber(out, hour, 2, item.Pad);
        break;
      case TFieldKind::Hour12:
        AppendNumber(out, hour % 12 == 0 ? 12 : hour % 12, 2, item.Pad);
        break;
      case TFieldKind::Minute:
        AppendNumber(out, tm.tm_min, 2, item.Pad);
        break;
      case TFieldKind::Second:
        AppendNumber(out, tm.tm_sec, 2, item.Pad);
        break;
      case TFieldKind::AmPm:
        out += AmPmText(hour >= 12, item.Lower);
        break;
      case TFieldKind::Other: {
        char buffer[128];
        const std::size_t length = std::strftime(buffer, sizeof buffer, item.Text.c_str(), &tm);
        out.append(buffer, length);
        break;
      }
    }
  }
  return Utf8ToUtf16(out);
}

// Reads a date or time text along an expanded format. Never reads past the text.
class TDateTimeScanner {
 public:
  explicit TDateTimeScanner(std::u16string_view aText) : fText(aText) {}

  bool AtEnd() const { return fPos == fText.size(); }

  // Skips blanks; answers whether there was at least one.
  bool SkipBlanks() {
    const std::size_t start = fPos;
    while (fPos < fText.size() && IsBlank(fText[fPos])) ++fPos;
    return fPos != start;
  }

  bool Literal(std::u16string_view aLiteral) {
    if (fText.substr(fPos, aLiteral.size()) != aLiteral) return false;
    fPos += aLiteral.size();
    return true;
  }

  // Up to aMaxDigits digits; the count read goes to aDigits.
  std::optional<int> Number(int aMaxDigits, bool aBlanksFirst, int* aDigits = nullptr) {
    if (aBlanksFirst) SkipBlanks();
    int value = 0;
    int digits = 0;
    while (digits < aMaxDigits && fPos < fText.size() && IsDigit(fText[fPos])) {
      value = value * 10 + (fText[fPos++] - u'0');
      ++digits;
    }
    if (aDigits != nullptr) *aDigits = digits;
    if (digits == 0) return std::nullopt;
    return value;
  }

  // 1 for the morning text, 2 for the afternoon text, 0 when neither follows.
  int AmPm() {
    const std::u16string am = Utf8ToUtf16(AmPmText(false, false));
    const std::u16string pm = Utf8ToUtf16(AmPmText(true, false));
    // The longer text first, in case one begins with the other.
    const bool pmFirst = pm.size() > am.size();
    for (int pass = 0; pass < 2; ++pass) {
      const bool isPm = (pass == 0) == pmFirst;
      const std::u16string& text = isPm ? pm : am;
      if (!text.empty() && SameTextAscii(fText.substr(fPos, text.size()), text)) {
        fPos += text.size();
        return isPm ? 2 : 1;
      }
    }
    return 0;
  }

 private:
  std::u16string_view fText;
  std::size_t fPos = 0;
};

std::optional<std::int64_t> ScanDate(const std::vector<TFormatItem>& aItems,
                                     TDateTimeScanner& aScanner) {
  std::optional<int> year, month, day;
  for (const TFormatItem& item : aItems) {
    const bool blanksFirst = item.Pad == ' ';
    switch (item.Kind) {
      case TFieldKind::Text:
        if (!aScanner.Literal(Utf8ToUtf16(item.Text))) return std::nullopt;
        break;
      case TFieldKind::Blank:
        if (!aScanner.SkipBlanks()) return std::nullopt;
        break;
      case TFieldKind::Day:
        if (!(day = aScanner.Number(2, blanksFirst))) return std::nullopt;
        break;
      case TFieldKind::Month:
        if (!(month = aScanner.Number(2, blanksFirst))) return std::nullopt;
        break;
      case TFieldKind::Year2:
      case TFieldKind::Year4: {
        int digits = 0;
        if (!(year = aScanner.Number(4, blanksFirst, &digits))) return std::nullopt;
        if (digits <= 2) year = ExpandTwoDigitYear(*year);
        break;
      }
      default:
        return std::nullopt;  // names and times have no place in a short date
    }
  }
  if (!year || !month || !day) return std::nullopt;
  const std::optional<TDateTime> date = EncodeDate(*year, *month, *day);
  if (!date) return std::nullopt;
  return static_cast<std::int64_t>(*date);
}

// Everything from aIndex on may be missing: separators, seconds, AM/PM.
bool RestIsOptional(const std::vector<TFormatItem>& aItems, std::size_t aIndex) {
  return std::all_of(aItems.begin() + static_cast<std::ptrdiff_t>(aIndex), aItems.end(),
                     [](const TFormatItem& aItem) {
                       return aItem.Kind == TFieldKind::Text || aItem.Kind == TFieldKind::Blank ||
                              aItem.Kind == TFieldKind::Second || aItem.Kind == TFieldKind::AmPm;
                     });
}

// The time of day in milliseconds. Seconds may be left out together with the
// separator before them, and AM/PM may be left out (the hour then counts 0-23).
std::optional<std::int64_t> ScanTime(const std::vector<TFormatItem>& aItems,
                                     TDateTimeScanner& aScanner) {
  std::optional<int> hour, minute;
  int second = 0;
  int amPm = 0;
  bool lastWasField = false;
  for (std::size_t i = 0; i < aItems.size(); ++i) {
    if (aScanner.AtEnd() && lastWasField && hour && minute && RestIsOptional(aItems, i)) break;
    const TFormatItem& item = aItems[i];
    const bool secondsNext = i + 1 < aItems.size() && aItems[i + 1].Kind == TFieldKind::Second;
    const bool blanksFirst = item.Pad == ' ';
    lastWasField = true;
    switch (item.Kind) {
      case TFieldKind::Text:
      case TFieldKind::Blank: {
        const bool matched = item.Kind == TFieldKind::Text
                                 ? aScanner.Literal(Utf8ToUtf16(item.Text))
                                 : aScanner.SkipBlanks();
        if (!matched) {
          if (!secondsNext) return std::nullopt;
          ++i;  // no seconds given
        }
        lastWasField = !matched;
        break;
      }
      case TFieldKind::Hour24:
      case TFieldKind::Hour12:
        if (!(hour = aScanner.Number(2, blanksFirst))) return std::nullopt;
        break;
      case TFieldKind::Minute:
        if (!(minute = aScanner.Number(2, blanksFirst))) return std::nullopt;
        break;
      case TFieldKind::Second: {
        const std::optional<int> value = aScanner.Number(2, blanksFirst);
        if (!value) return std::nullopt;
        second = *value;
        break;
      }
      case TFieldKind::AmPm:
        amPm = aScanner.AmPm();
        break;
      default:
        return std::nullopt;
    }
  }
  if (!hour || !minute || *minute > 59 || second > 59) return std::nullopt;
  int hour24 = *hour;
  if (amPm != 0) {
    if (hour24 > 12) return std::nullopt;
    hour24 = hour24 % 12 + (amPm == 2 ? 12 : 0);
  } else if (hour24 > 23) {
    return std::nullopt;
  }
  return (static_cast<std::int64_t>(hour24) * 3600 + *minute * 60 + second) * 1000;
}

}  // namespace

char16_t DecimalSeparator() {
#ifdef _WIN32
  if (!InCLocale()) {
    const std::u16string point = Utf8ToUtf16(UserLocaleInfo(LOCALE_SDECIMAL));
    if (!point.empty()) return point.front();
  }
#endif
  const char* point = std::localeconv()->decimal_point;
  if (point == nullptr || *point == '\0') return u'.';
  const std::u16string wide = Utf8ToUtf16(point);
  return wide.empty() ? u'.' : wide.front();
}

std::u16string FloatToStr(double aValue) {
  if (std::isnan(aValue)) return u"NAN";
  if (std::isinf(aValue)) return aValue < 0 ? u"-INF" : u"INF";
  if (aValue == 0) return u"0";
  // Fifteen significant digits, correctly rounded: d.dddddddddddddde[+-]x.
  char buffer[32];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, aValue, std::chars_format::scientific, 14);
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  const std::size_t exponentPos = text.find('e');
  std::string digits(1, text.front());
  digits.append(text.substr(2, exponentPos - 2));
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const char* exponentText = text.data() + exponentPos + 1;
  if (*exponentText == '+') ++exponentText;
  int exponent = 0;
  std::from_chars(exponentText, text.data() + text.size(), exponent);

  const char16_t separator = DecimalSeparator();
  const auto count = static_cast<int>(digits.size());
  std::u16string out;
  if (negative) out += u'-';
  if (exponent >= -5 && exponent <= 14) {
    if (exponent >= 0) {
      for (int i = 0; i <= exponent; ++i)
        out += i < count ? static_cast<char16_t>(digits[static_cast<std::size_t>(i)]) : u'0';
      if (count > exponent + 1) {
        out += separator;
        out += WidenAscii(std::string_view(digits).substr(static_cast<std::size_t>(exponent) + 1));
      }
    } else {
      out += u'0';
      out += separator;
      out.append(static_cast<std::size_t>(-exponent - 1), u'0');
      out += WidenAscii(digits);
    }
    return out;
  }
  out += static_cast<char16_t>(digits.front());
  if (count > 1) {
    out += separator;
    out += WidenAscii(std::string_view(digits).substr(1));
  }
  out += u'E';
  out += IntToStr(exponent);
  return out;
}

std::u16string CurrToStr(TCurrency aValue) {
  const bool negative = aValue.Scaled < 0;
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(aValue.Scaled)
                                           : static_cast<std::uint64_t>(aValue.Scaled);
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, magnitude / 10000);
  std::u16string out;
  if (negative) out += u'-';
  out += WidenAscii(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
  std::uint64_t fraction = magnitude % 10000;
  if (fraction == 0) return out;
  out += DecimalSeparator();
  for (std::uint64_t unit = 1000; unit > 0 && fraction > 0; unit /= 10) {
    out += static_cast<char16_t>(u'0' + fraction / unit);
    fraction %= unit;
  }
  return out;
}

std::u16string IntToStr(std::int64_t aValue) {
  char buffer[24];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, aValue);
  return WidenAscii(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

std::u16string DateToStr(TDateTime aValue) { return FormatDateTime(LocaleFormat(TLocaleText::ShortDate), aValue); }

std::u16string TimeToStr(TDateTime aValue) { return FormatDateTime(LocaleFormat(TLocaleText::LongTime), aValue); }

std::u16string DateTimeToStr(TDateTime aValue) {
  std::u16string text = DateToStr(aValue);
  if (SplitDateTime(aValue).Ms != 0) {
    text += u' ';
    text += TimeToStr(aValue);
  }
  return text;
}

std::optional<std::int32_t> TryStrToInt(std::u16string_view aText) {
  return ParseInteger<std::int32_t>(aText);
}

std::optional<std::int64_t> TryStrToInt64(std::u16string_view aText) {
  return ParseInteger<std::int64_t>(aText);
}

std::optional<double> TryStrToFloat(std::u16string_view aText) {
  std::string ascii;
  if (!NormalizeNumberText(aText, true, ascii)) return std::nullopt;
  const std::optional<TDecimalText> number = ScanDecimal(ascii);
  if (!number) return std::nullopt;
  // Rebuilt without sign and with the exponent folded in, as from_chars reads it.
  const std::size_t intCount = number->Digits.size() - number->FracCount;
  std::string plain = intCount > 0 ? number->Digits.substr(0, intCount) : std::string("0");
  if (number->FracCount > 0) {
    plain += '.';
    plain += number->Digits.substr(intCount);
  }
  plain += 'e';
  plain += std::to_string(number->Exponent);
  double value = 0;
  const auto [ptr, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too large is an error; too small is zero. The decimal exponent of the first
    // significant digit tells which.
    const std::size_t first = number->Digits.find_first_not_of('0');
    const auto magnitude = static_cast<std::int64_t>(intCount) - static_cast<std::int64_t>(first) -
                           1 + number->Exponent;
    if (first == std::string::npos || magnitude < 0) return number->Negative ? -0.0 : 0.0;
    return std::nullopt;
  }
  if (ec != std::errc() || ptr != plain.data() + plain.size()) return std::nullopt;
  return number->Negative ? -value : value;
}

std::optional<TCurrency> TryStrToCurr(std::u16string_view aText) {
  std::string ascii;
  if (!NormalizeNumberText(aText, true, ascii)) return std::nullopt;
  const std::optional<TDecimalText> number = ScanDecimal(ascii);
  if (!number) return std::nullopt;
  // Exact decimal arithmetic: count = digits x 10^shift, cut to an integer with
  // ties to the even count.
  const std::string& digits = number->Digits;
  const std::int64_t shift = number->Exponent - static_cast<std::int64_t>(number->FracCount) + 4;
  const std::int64_t length = static_cast<std::int64_t>(digits.size());
  const std::int64_t keep = shift >= 0 ? length : std::max<std::int64_t>(length + shift, 0);
  std::uint64_t count = 0;
  bool overflow = false;
  for (std::int64_t i = 0; i < keep; ++i) {
    overflow |= __builtin_mul_overflow(count, 10u, &count);
    overflow |= __builtin_add_overflow(
        count, static_cast<unsigned>(digits[static_cast<std::size_t>(i)] - '0'), &count);
  }
  if (shift > 0 && count != 0) {
    for (std::int64_t i = 0; i < shift && !overflow; ++i)
      overflow |= __builtin_mul_overflow(count, 10u, &count);
  }
  if (shift < 0 && keep < length) {
    // First dropped digit; when the cut lies left of every digit it is a zero.
    const bool cutInside = length + shift >= 0;
    const int firstDropped = cutInside ? digits[static_cast<std::size_t>(keep)] - '0' : 0;
    const std::size_t restStart = static_cast<std::size_t>(cutInside ? keep + 1 : 0);
    const bool restNonZero = digits.find_first_not_of('0', restStart) != std::string::npos;
    if (firstDropped > 5 || (firstDropped == 5 && (restNonZero || count % 2 == 1))) {
      overflow |= __builtin_add_overflow(count, 1u, &count);
    }
  }
  const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) +
                              (number->Negative ? 1u : 0u);
  if (overflow || count > limit) return std::nullopt;
  const std::int64_t scaled =
      number->Negative ? static_cast<std::int64_t>(0 - count) : static_cast<std::int64_t>(count);
  return TCurrency::FromScaled(scaled);
}

std::optional<bool> TryStrToBool(std::u16string_view aText) {
  if (const std::optional<double> number = TryStrToFloat(aText)) return *number != 0;
  const std::u16string_view text = Trim(aText);
  if (SameTextAscii(text, u"True")) return true;
  if (SameTextAscii(text, u"False")) return false;
  return std::nullopt;
}

std::optional<TDateTime> TryStrToDateTime(std::u16string_view aText) {
  TDateTimeScanner scanner(Trim(aText));
  if (scanner.AtEnd()) return std::nullopt;
  const std::optional<std::int64_t> day = ScanDate(LocaleFormat(TLocaleText::ShortDate), scanner);
  if (!day) return std::nullopt;
  if (scanner.AtEnd()) return static_cast<TDateTime>(*day);
  if (!scanner.SkipBlanks()) return std::nullopt;
  const std::optional<std::int64_t> ms = ScanTime(LocaleFormat(TLocaleText::LongTime), scanner);
  if (!ms || !scanner.AtEnd()) return std::nullopt;
  return ComposeDateTime(*day, *ms);
}

std::optional<TDateTime> EncodeDate(int aYear, int aMonth, int aDay) {
  if (aYear < 1 || aYear > 9999 || aMonth < 1 || aMonth > 12 || aDay < 1 ||
      aDay > DaysInMonth(aYear, aMonth)) {
    return std::nullopt;
  }
  return static_cast<TDateTime>(DaysFromCivil(aYear, aMonth, aDay) - kDateTimeEpoch);
}

TDateTime EncodeTime(int aHour, int aMinute, int aSecond, int aMillisecond) {
  const std::int64_t ms =
      ((static_cast<std::int64_t>(aHour) * 60 + aMinute) * 60 + aSecond) * 1000 + aMillisecond;
  return static_cast<double>(ms) / static_cast<double>(kMsPerDay);
}

TDateTimeParts DecodeDateTime(TDateTime aValue) {
  const TDaysAndMs split = SplitDateTime(aValue);
  const TCivilDate date = CivilFromDays(split.Day + kDateTimeEpoch);
  return {static_cast<int>(date.Year),
          date.Month,
          date.Day,
          static_cast<int>(split.Ms / 3'600'000),
          static_cast<int>(split.Ms / 60'000 % 60),
          static_cast<int>(split.Ms / 1000 % 60),
          static_cast<int>(split.Ms % 1000)};
}

TDateTime Now() {
  const auto now = std::chrono::system_clock::now();
  const auto sinceEpochMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::tm local = LocalTime(static_cast<std::time_t>(sinceEpochMs / 1000));
  const std::int64_t day =
      DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) - kDateTimeEpoch;
  const std::int64_t ms = ((static_cast<std::int64_t>(local.tm_hour) * 60 + local.tm_min) * 60 +
                           std::min(local.tm_sec, 59)) *
                              1000 +
                          sinceEpochMs % 1000;
  return ComposeDateTime(day, ms);
}

}  // namespace om
