// Regional settings: number, currency, date and time texts in the process's
// current locale, read at each call.
//
// On POSIX the locale is the C library's current one (decimal separator from
// localeconv, short date and long time formats from nl_langinfo); programs call
// setlocale(LC_ALL, "") at start. Formats that the system fixes (the SQL date
// text) live with their users, not here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "omValue.h"

namespace om {

// The locale's decimal separator, read now.
char16_t DecimalSeparator();

// Shortest general form with up to 15 significant digits: fixed notation when the
// value has at most 15 digits before the point and is 0 or at least 1E-5 in
// magnitude, else scientific ("1.5E20", "1E-6"). NaN and infinities print as
// "NAN", "INF", "-INF".
std::u16string FloatToStr(double aValue);
// The amount with up to four decimals, no thousands separators.
std::u16string CurrToStr(TCurrency aValue);
// Decimal digits with a leading "-" for negative values.
std::u16string IntToStr(std::int64_t aValue);

// The locale's short date form.
std::u16string DateToStr(TDateTime aValue);
// The locale's long time form.
std::u16string TimeToStr(TDateTime aValue);
// Short date, a blank, long time; the time is left out at exactly midnight.
std::u16string DateTimeToStr(TDateTime aValue);

// Parsers answer nothing when the whole text (blanks around it allowed) does not
// parse; they never read outside the text.
std::optional<std::int32_t> TryStrToInt(std::u16string_view aText);
std::optional<std::int64_t> TryStrToInt64(std::u16string_view aText);
// A decimal number with the locale's decimal separator, optional exponent.
std::optional<double> TryStrToFloat(std::u16string_view aText);
// A decimal amount with the locale's decimal separator, rounded to four decimals.
std::optional<TCurrency> TryStrToCurr(std::u16string_view aText);
// A number (zero is false) or "True"/"False" in any letter case.
std::optional<bool> TryStrToBool(std::u16string_view aText);
// A date in the locale's short date form, optionally followed by a time in the
// locale's long time form (seconds optional).
std::optional<TDateTime> TryStrToDateTime(std::u16string_view aText);

// Calendar helpers. EncodeDate answers nothing for an invalid date.
std::optional<TDateTime> EncodeDate(int aYear, int aMonth, int aDay);
TDateTime EncodeTime(int aHour, int aMinute, int aSecond, int aMillisecond);
struct TDateTimeParts {
  int Year, Month, Day, Hour, Minute, Second, Millisecond;
};
// Splits a date-time, rounded to whole milliseconds.
TDateTimeParts DecodeDateTime(TDateTime aValue);
// The current local date and time.
TDateTime Now();

}  // namespace om
