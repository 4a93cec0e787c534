// Tests of the regional-settings conversions under the C, German (decimal comma,
// day-first dates) and US (12-hour clock) locales.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "omLocale.h"
#include "omText.h"

namespace om {
namespace {

using namespace std::string_view_literals;

// Names for setlocale. "C" is always available; the other two depend on the system, and their
// cases are skipped where it lacks them.
constexpr const char* kC = "C";
constexpr const char* kGerman = "de_DE.UTF-8";
constexpr const char* kUs = "en_US.UTF-8";

// Runs each case under the C library locale it names and restores the previous
// locale afterwards; skips when that locale is not installed.
template <typename TCase>
class TLocaleTest : public testing::TestWithParam<TCase> {
 protected:
  void SetUp() override {
    // A null locale only queries. The result is copied into a string because a later setlocale
    // call may overwrite the buffer it points to.
    fSaved = std::setlocale(LC_ALL, nullptr);
    // The base class depends on TCase, so GetParam is found only through this->. Each case type
    // used with the fixture needs an fLocale member.
    const char* locale = this->GetParam().fLocale;
    // On failure setlocale returns null and leaves the locale as it was, so a skipped case has
    // changed nothing.
    if (std::setlocale(LC_ALL, locale) == nullptr) {
      GTEST_SKIP() << "locale " << locale << " is not installed";
    }
  }
  // Also runs after a skip in SetUp, where it sets the locale that is still in force.
  void TearDown() override { std::setlocale(LC_ALL, fSaved.c_str()); }

 private:
  std::string fSaved;  // the locale before the test
};

// A copy of aText in a heap block of exactly its size, so that AddressSanitizer
// sees any read past the end.
class TExactText {
 public:
  // For an empty text this allocates an array of length 0: the pointer is not null, but reading
  // even one character through it is an error. The copy is skipped then, because an empty view may
  // hold a null pointer.
  explicit TExactText(std::u16string_view aText)
      : fSize(aText.size()), fData(std::make_unique<char16_t[]>(aText.size())) {
    if (fSize != 0) std::memcpy(fData.get(), aText.data(), fSize * sizeof(char16_t));
  }
  // The view points into this object's block, so the object must outlive it; the tests keep it in
  // a local variable while they parse.
  std::u16string_view View() const { return {fData.get(), fSize}; }

 private:
  std::size_t fSize;
  std::unique_ptr<char16_t[]> fData;  // owned, exactly fSize characters
};

// Date-time as "yyyy-mm-dd hh:mm:ss.zzz", for readable expectations.
std::string IsoText(TDateTime aValue) {
  // Going through DecodeDateTime rounds to whole milliseconds, so two values that differ only by
  // floating-point noise give the same text.
  const TDateTimeParts parts = DecodeDateTime(aValue);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", parts.Year,
                parts.Month, parts.Day, parts.Hour, parts.Minute, parts.Second, parts.Millisecond);
  return buffer;
}

// Names each case after its fName, so a failure shows which case it was. GoogleTest requires these
// names to be unique within a suite and made of letters and digits.
template <typename TCase>
std::string CaseName(const testing::TestParamInfo<TCase>& aInfo) {
  return aInfo.param.fName;
}

std::tm LocalTime(std::time_t aTime) {
  std::tm local{};
#ifdef _WIN32
  // The two platforms' functions take their arguments in opposite order. Both fill the caller's
  // struct instead of a shared static one.
  localtime_s(&local, &aTime);
#else
  localtime_r(&aTime, &local);
#endif
  return local;
}

// tm_year counts from 1900, so 126 stands for 2026.
int CurrentYear() { return LocalTime(std::time(nullptr)).tm_year + 1900; }

// ---- Numbers ----------------------------------------------------------------

struct TFloatTextCase {
  const char* fName;
  const char* fLocale;
  // The value to print; the expected text next to it carries the decimal separator of the case's
  // locale.
  double fValue;
  std::u16string fText;
};

using FloatToStrTest = TLocaleTest<TFloatTextCase>;

TEST_P(FloatToStrTest, PrintsGeneralForm) {
  EXPECT_EQ(FloatToStr(GetParam().fValue), GetParam().fText);
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// Values print with at most 15 significant digits, and the form is chosen after rounding:
// 999999999999999.9 rounds to 1000000000000000, which has 16 integer digits, and so prints as
// 1E15. At the small end 0.00001 is still fixed while 0.000001 becomes 1E-6. The exponent has no
// plus sign and no padding, and German changes only the separator.
INSTANTIATE_TEST_SUITE_P(
    Cases, FloatToStrTest,
    testing::Values(
        TFloatTextCase{"Zero", kC, 0.0, u"0"}, TFloatTextCase{"Fraction", kC, 1.5, u"1.5"},
        TFloatTextCase{"Negative", kC, -2.25, u"-2.25"},
        TFloatTextCase{"Integral", kC, 100.0, u"100"},
        TFloatTextCase{"FifteenDigitsOfAThird", kC, 1.0 / 3, u"0.333333333333333"},
        TFloatTextCase{"TenthHasNoBinaryTail", kC, 0.1, u"0.1"},
        TFloatTextCase{"FifteenIntegerDigitsStayFixed", kC, 123456789012345.0, u"123456789012345"},
        TFloatTextCase{"SixteenIntegerDigitsGoScientific", kC, 1234567890123456.0,
                       u"1.23456789012346E15"},
        TFloatTextCase{"RoundingToSixteenDigitsGoesScientific", kC, 999999999999999.9, u"1E15"},
        TFloatTextCase{"SmallestFixed", kC, 0.00001, u"0.00001"},
        TFloatTextCase{"SmallFixedKeepsDigits", kC, -0.000123, u"-0.000123"},
        TFloatTextCase{"BelowFixedRange", kC, 0.000001, u"1E-6"},
        TFloatTextCase{"LargeExponent", kC, 1.5e20, u"1.5E20"},
        TFloatTextCase{"ThreeDigitExponent", kC, -2.5e-300, u"-2.5E-300"},
        TFloatTextCase{"NotANumber", kC, std::nan(""), u"NAN"},
        TFloatTextCase{"Infinity", kC, kInf, u"INF"},
        TFloatTextCase{"NegativeInfinity", kC, -kInf, u"-INF"},
        TFloatTextCase{"GermanFraction", kGerman, 1.5, u"1,5"},
        TFloatTextCase{"GermanSmallestFixed", kGerman, 0.00001, u"0,00001"},
        TFloatTextCase{"GermanScientific", kGerman, 1234567890123456.0, u"1,23456789012346E15"}),
    CaseName<TFloatTextCase>);

struct TCurrTextCase {
  const char* fName;
  const char* fLocale;
  // The amount in ten-thousandths: 125000 stands for 12.5.
  std::int64_t fScaled;
  std::u16string fText;
};

using CurrToStrTest = TLocaleTest<TCurrTextCase>;

TEST_P(CurrToStrTest, PrintsUpToFourDecimals) {
  // Built from the scaled integer and not from a double, which could not hold the 19 digits of the
  // largest amount exactly.
  EXPECT_EQ(CurrToStr(TCurrency::FromScaled(GetParam().fScaled)), GetParam().fText);
}

// The smallest amount has no positive counterpart in 64 bits, so code that negates first and
// prints afterwards would overflow on it. Amounts between -1 and 0 need care too: -5000 / 10000 is
// 0 in integer division and loses the sign that "-0.5" must show.
INSTANTIATE_TEST_SUITE_P(
    Cases, CurrToStrTest,
    testing::Values(TCurrTextCase{"Zero", kC, 0, u"0"}, TCurrTextCase{"Whole", kC, 30000, u"3"},
                    TCurrTextCase{"TrailingZerosDropped", kC, 125000, u"12.5"},
                    TCurrTextCase{"InnerZeroKept", kC, 10100, u"1.01"},
                    TCurrTextCase{"SmallestNegative", kC, -1, u"-0.0001"},
                    TCurrTextCase{"NegativeBelowOne", kC, -5000, u"-0.5"},
                    TCurrTextCase{"Largest", kC, std::numeric_limits<std::int64_t>::max(),
                                  u"922337203685477.5807"},
                    TCurrTextCase{"Smallest", kC, std::numeric_limits<std::int64_t>::min(),
                                  u"-922337203685477.5808"},
                    TCurrTextCase{"GermanComma", kGerman, 125000, u"12,5"}),
    CaseName<TCurrTextCase>);

TEST(IntToStrTest, PrintsExtremes) {
  EXPECT_EQ(IntToStr(0), u"0");
  EXPECT_EQ(IntToStr(-42), u"-42");
  // The minimum cannot be negated within 64 bits, so this catches printing that takes the absolute
  // value first.
  EXPECT_EQ(IntToStr(std::numeric_limits<std::int64_t>::min()), u"-9223372036854775808");
}

// Integer texts do not depend on the locale.
struct TIntegerParseCase {
  const char* fName;
  std::u16string_view fText;
  // An empty optional means the text must not parse. The two widths are listed separately because
  // 2147483648 is too large for one and fits the other.
  std::optional<std::int32_t> fInt32;
  std::optional<std::int64_t> fInt64;
};

// Derives from TestWithParam directly, since these cases name no locale to switch to.
class TryStrToIntTest : public testing::TestWithParam<TIntegerParseCase> {};

TEST_P(TryStrToIntTest, ParsesWholeText) {
  // Parsed from a block of exact length without a terminator, so a parser that relies on a closing
  // NUL reads past the end.
  const TExactText text(GetParam().fText);
  EXPECT_EQ(TryStrToInt(text.View()), GetParam().fInt32);
  EXPECT_EQ(TryStrToInt64(text.View()), GetParam().fInt64);
}

// The limits are also the expected scaled values of the largest and smallest currency amounts
// below.
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

// Int32Min is written as -2147483647 - 1 because 2147483648 does not fit an int, so negating it
// would give a wider type. In EmbeddedNul the literal is split, as "\02" would be read as one
// octal escape, and the sv suffix keeps all three characters where a plain pointer would stop at
// the NUL. A parser that stopped there too would wrongly return 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, TryStrToIntTest,
    testing::Values(TIntegerParseCase{"Plain", u"42", 42, 42},
                    TIntegerParseCase{"BlanksAround", u"  -17\t", -17, -17},
                    TIntegerParseCase{"PlusSign", u"+7", 7, 7},
                    TIntegerParseCase{"Int32Max", u"2147483647", 2147483647, 2147483647},
                    TIntegerParseCase{"Int32Min", u"-2147483648", -2147483647 - 1, -2147483648LL},
                    TIntegerParseCase{"BeyondInt32", u"2147483648", std::nullopt, 2147483648LL},
                    TIntegerParseCase{"Int64Max", u"9223372036854775807", std::nullopt, kInt64Max},
                    TIntegerParseCase{"Int64Min", u"-9223372036854775808", std::nullopt, kInt64Min},
                    TIntegerParseCase{"BeyondInt64", u"9223372036854775808", std::nullopt,
                                      std::nullopt},
                    TIntegerParseCase{"Empty", u"", std::nullopt, std::nullopt},
                    TIntegerParseCase{"OnlyBlanks", u"   ", std::nullopt, std::nullopt},
                    TIntegerParseCase{"TrailingLetters", u"12abc", std::nullopt, std::nullopt},
                    TIntegerParseCase{"Fraction", u"1.5", std::nullopt, std::nullopt},
                    TIntegerParseCase{"TwoSigns", u"+-1", std::nullopt, std::nullopt},
                    TIntegerParseCase{"SignOnly", u"-", std::nullopt, std::nullopt},
                    TIntegerParseCase{"InnerBlank", u"1 2", std::nullopt, std::nullopt},
                    TIntegerParseCase{"Hexadecimal", u"0x10", std::nullopt, std::nullopt},
                    TIntegerParseCase{"FullWidthDigit", u"\uFF11", std::nullopt, std::nullopt},
                    TIntegerParseCase{"EmbeddedNul",
                                      u"1\0"
                                      u"2"sv,
                                      std::nullopt, std::nullopt}),
    CaseName<TIntegerParseCase>);

struct TFloatParseCase {
  const char* fName;
  const char* fLocale;
  std::u16string_view fText;
  // Empty when the text must be refused; otherwise the exact double expected.
  std::optional<double> fValue;
};

using TryStrToFloatTest = TLocaleTest<TFloatParseCase>;

TEST_P(TryStrToFloatTest, ParsesWithLocaleSeparator) {
  const TExactText text(GetParam().fText);
  // Compares without a tolerance: the parser has to return the double nearest to the text, as the
  // compiler does for the literal in the case.
  EXPECT_EQ(TryStrToFloat(text.View()), GetParam().fValue);
}

// The range ends differ: 1e-400 is too small for a double and becomes 0, while 1e400 is refused
// and does not become infinity. The words inf and nan and the hexadecimal 0x1p3 are refused
// although C's strtod accepts them. Only the locale's own separator counts: "1.5" fails under
// German, and so does "1.000,5", because grouping is not accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, TryStrToFloatTest,
    testing::Values(TFloatParseCase{"Fraction", kC, u"1.5", 1.5},
                    TFloatParseCase{"BlanksAndSign", kC, u" -0.25 ", -0.25},
                    TFloatParseCase{"PlusSign", kC, u"+2", 2.0},
                    TFloatParseCase{"Exponent", kC, u"1e3", 1000.0},
                    TFloatParseCase{"NegativeExponent", kC, u"1.5E-3", 0.0015},
                    TFloatParseCase{"NoIntegerDigits", kC, u".5", 0.5},
                    TFloatParseCase{"NoFractionDigits", kC, u"5.", 5.0},
                    TFloatParseCase{"TenthIsNearest", kC, u"0.1", 0.1},
                    TFloatParseCase{"UnderflowIsZero", kC, u"1e-400", 0.0},
                    TFloatParseCase{"Overflow", kC, u"1e400", std::nullopt},
                    TFloatParseCase{"CommaUnderC", kC, u"1,5", std::nullopt},
                    TFloatParseCase{"Empty", kC, u"", std::nullopt},
                    TFloatParseCase{"OnlyBlanks", kC, u"  ", std::nullopt},
                    TFloatParseCase{"TrailingLetters", kC, u"12abc", std::nullopt},
                    TFloatParseCase{"ExponentWithoutDigits", kC, u"1e", std::nullopt},
                    TFloatParseCase{"ExponentOnly", kC, u"e5", std::nullopt},
                    TFloatParseCase{"PointOnly", kC, u".", std::nullopt},
                    TFloatParseCase{"TwoPoints", kC, u"1.2.3", std::nullopt},
                    TFloatParseCase{"InfinityWord", kC, u"inf", std::nullopt},
                    TFloatParseCase{"NanWord", kC, u"nan", std::nullopt},
                    TFloatParseCase{"HexFloat", kC, u"0x1p3", std::nullopt},
                    TFloatParseCase{"GroupedDigits", kC, u"1 000", std::nullopt},
                    TFloatParseCase{"GermanComma", kGerman, u"1,5", 1.5},
                    TFloatParseCase{"GermanExponent", kGerman, u"-0,25E2", -25.0},
                    TFloatParseCase{"PointUnderGerman", kGerman, u"1.5", std::nullopt},
                    TFloatParseCase{"GermanThousandsSeparator", kGerman, u"1.000,5", std::nullopt}),
    CaseName<TFloatParseCase>);

struct TCurrParseCase {
  const char* fName;
  const char* fLocale;
  std::u16string_view fText;
  // The amount in ten-thousandths, or empty when the text must be refused.
  std::optional<std::int64_t> fScaled;
};

using TryStrToCurrTest = TLocaleTest<TCurrParseCase>;

TEST_P(TryStrToCurrTest, ParsesToTenThousandths) {
  const TExactText text(GetParam().fText);
  const std::optional<TCurrency> value = TryStrToCurr(text.View());
  // Stops here when only one side has a value, so both optionals can be dereferenced below.
  ASSERT_EQ(value.has_value(), GetParam().fScaled.has_value());
  if (value) {
    EXPECT_EQ(value->Scaled, *GetParam().fScaled);
  }
}

// Digits past the fourth decimal round to the nearest unit, and an exact tie goes to the even one:
// 0.00005 is 0.5 units and gives 0, 0.00015 is 1.5 and gives 2, -0.00025 is -2.5 and gives -2.
// 0.000051 is 0.51 units, no tie, and gives 1. The range applies after rounding:
// 922337203685477.58075 is half a unit above the largest amount, rounds up to the even neighbour
// and is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, TryStrToCurrTest,
    testing::Values(TCurrParseCase{"Fraction", kC, u"12.5", 125000},
                    TCurrParseCase{"SmallestNegative", kC, u" -0.0001 ", -1},
                    TCurrParseCase{"Whole", kC, u"3", 30000},
                    TCurrParseCase{"FifthDecimalRoundsUp", kC, u"1.23456", 12346},
                    TCurrParseCase{"TieRoundsToEvenZero", kC, u"0.00005", 0},
                    TCurrParseCase{"TieRoundsToEvenTwo", kC, u"0.00015", 2},
                    TCurrParseCase{"NegativeTieRoundsToEven", kC, u"-0.00025", -2},
                    TCurrParseCase{"AboveTieRoundsUp", kC, u"0.000051", 1},
                    TCurrParseCase{"Exponent", kC, u"1e2", 1000000},
                    TCurrParseCase{"NegativeExponentTie", kC, u"1.5e-4", 2},
                    TCurrParseCase{"FarBelowUnit", kC, u"0.0000000000000000000000009", 0},
                    TCurrParseCase{"Largest", kC, u"922337203685477.5807", kInt64Max},
                    TCurrParseCase{"Smallest", kC, u"-922337203685477.5808", kInt64Min},
                    TCurrParseCase{"BeyondLargest", kC, u"922337203685477.5808", std::nullopt},
                    TCurrParseCase{"RoundsBeyondLargest", kC, u"922337203685477.58075",
                                   std::nullopt},
                    TCurrParseCase{"HugeExponent", kC, u"1e20", std::nullopt},
                    TCurrParseCase{"CommaUnderC", kC, u"1,5", std::nullopt},
                    TCurrParseCase{"Empty", kC, u"", std::nullopt},
                    TCurrParseCase{"TrailingLetters", kC, u"12abc", std::nullopt},
                    TCurrParseCase{"GermanComma", kGerman, u"12,5", 125000},
                    TCurrParseCase{"PointUnderGerman", kGerman, u"12.5", std::nullopt}),
    CaseName<TCurrParseCase>);

struct TBoolParseCase {
  const char* fName;
  const char* fLocale;
  std::u16string_view fText;
  // Three outcomes: true, false, or empty for a text that is neither a number nor one of the two
  // words.
  std::optional<bool> fValue;
};

using TryStrToBoolTest = TLocaleTest<TBoolParseCase>;

TEST_P(TryStrToBoolTest, ParsesNumberOrWord) {
  const TExactText text(GetParam().fText);
  EXPECT_EQ(TryStrToBool(text.View()), GetParam().fValue);
}

// A number is true when it is not zero, so 2.5 and -1 are true and 0.0 is false. It is read with
// the locale's separator, which is why "0.5" fails under German. The words true and false match in
// any case and with blanks around them, but only whole: "Tru" and "Truex" are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, TryStrToBoolTest,
    testing::Values(TBoolParseCase{"One", kC, u"1", true},
                    TBoolParseCase{"MinusOne", kC, u"-1", true},
                    TBoolParseCase{"Zero", kC, u"0", false},
                    TBoolParseCase{"UpperTrue", kC, u"TRUE", true},
                    TBoolParseCase{"MixedTrue", kC, u"tRuE", true},
                    TBoolParseCase{"FalseWithBlanks", kC, u" false ", false},
                    TBoolParseCase{"Fraction", kC, u"2.5", true},
                    TBoolParseCase{"FractionalZero", kC, u"0.0", false},
                    TBoolParseCase{"Yes", kC, u"yes", std::nullopt},
                    TBoolParseCase{"Empty", kC, u"", std::nullopt},
                    TBoolParseCase{"WordPrefix", kC, u"Tru", std::nullopt},
                    TBoolParseCase{"WordWithTail", kC, u"Truex", std::nullopt},
                    TBoolParseCase{"GermanFractionalZero", kGerman, u"0,0", false},
                    TBoolParseCase{"PointUnderGerman", kGerman, u"0.5", std::nullopt}),
    CaseName<TBoolParseCase>);

// ---- Calendar ---------------------------------------------------------------

struct TEncodeDateCase {
  const char* fName;
  int fYear, fMonth, fDay;
  // Days since 1899-12-30, negative before it; empty for a date that does not exist.
  std::optional<TDateTime> fValue;
};

// Needs no locale, since the calendar arithmetic takes numbers and not text.
class EncodeDateTest : public testing::TestWithParam<TEncodeDateCase> {};

TEST_P(EncodeDateTest, CountsDaysFromEpoch) {
  const TEncodeDateCase& c = GetParam();
  EXPECT_EQ(EncodeDate(c.fYear, c.fMonth, c.fDay), c.fValue);
}

// 2026-02-01 can be checked from 2000-01-01, day 36526: 26 years of 365 days plus 7 leap days make
// 9497, and January adds 31, which gives 46054. The two century years show both sides of the leap
// rule: 2000 has a 29 February, 1900 has none. Years run from 1 to 9999, with the first day
// outside each end refused.
INSTANTIATE_TEST_SUITE_P(Cases, EncodeDateTest,
                         testing::Values(TEncodeDateCase{"Epoch", 1899, 12, 30, 0.0},
                                         TEncodeDateCase{"DayBeforeEpoch", 1899, 12, 29, -1.0},
                                         TEncodeDateCase{"Year1900", 1900, 1, 1, 2.0},
                                         TEncodeDateCase{"Year2000", 2000, 1, 1, 36526.0},
                                         TEncodeDateCase{"LeapDay2000", 2000, 2, 29, 36585.0},
                                         TEncodeDateCase{"Recent", 2026, 2, 1, 46054.0},
                                         TEncodeDateCase{"Year1800", 1800, 1, 1, -36522.0},
                                         TEncodeDateCase{"FirstDay", 1, 1, 1, -693593.0},
                                         TEncodeDateCase{"LastDay", 9999, 12, 31, 2958465.0},
                                         TEncodeDateCase{"NoLeapDay", 2026, 2, 29, std::nullopt},
                                         TEncodeDateCase{"CenturyNotLeap", 1900, 2, 29,
                                                         std::nullopt},
                                         TEncodeDateCase{"April31", 2026, 4, 31, std::nullopt},
                                         TEncodeDateCase{"Month13", 2026, 13, 1, std::nullopt},
                                         TEncodeDateCase{"Month0", 2026, 0, 1, std::nullopt},
                                         TEncodeDateCase{"Day0", 2026, 1, 0, std::nullopt},
                                         TEncodeDateCase{"Year0", 0, 1, 1, std::nullopt},
                                         TEncodeDateCase{"Year10000", 10000, 1, 1, std::nullopt}),
                         CaseName<TEncodeDateCase>);

struct TDecodeCase {
  const char* fName;
  TDateTime fValue;
  const char* fIso;
};

class DecodeDateTimeTest : public testing::TestWithParam<TDecodeCase> {};

TEST_P(DecodeDateTimeTest, SplitsToMilliseconds) {
  // Compared as text, so a failure shows both dates in readable form.
  EXPECT_EQ(IsoText(GetParam().fValue), GetParam().fIso);
}

// -1.25 is day -1, 29 December, plus a quarter of a day, so 06:00 and not 18:00 of the day before.
// Hence -0.5 and 0.5 both mean noon of the epoch day. The 0.4 / 86400000.0 is 0.4 milliseconds: a
// time that close to midnight rounds up to 24:00 and has to carry into the next day. For a
// negative value that means from 29 to 30 December, towards zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeDateTimeTest,
    testing::Values(
        TDecodeCase{"Epoch", 0.0, "1899-12-30 00:00:00.000"},
        TDecodeCase{"Noon2000", 36526.5, "2000-01-01 12:00:00.000"},
        TDecodeCase{"EncodedTime", 46054.0 + EncodeTime(13, 5, 9, 123), "2026-02-01 13:05:09.123"},
        // Before the epoch the integral part is the day, the fraction counts forwards.
        TDecodeCase{"BeforeEpoch", -1.25, "1899-12-29 06:00:00.000"},
        TDecodeCase{"NegativeFractionOnly", -0.5, "1899-12-30 12:00:00.000"},
        TDecodeCase{"RoundsIntoNextDay", 1.0 - 0.4 / 86400000.0, "1899-12-31 00:00:00.000"},
        TDecodeCase{"NegativeRoundsIntoNextDay", -1.0 - (1.0 - 0.4 / 86400000.0),
                    "1899-12-30 00:00:00.000"},
        TDecodeCase{"LastMillisecond", 2958465.0 + EncodeTime(23, 59, 59, 999),
                    "9999-12-31 23:59:59.999"}),
    CaseName<TDecodeCase>);

TEST(NowTest, IsTheLocalClock) {
  // Builds the expected value from whole seconds, so it lies up to a second behind the clock.
  const auto localNow = [](std::time_t aTime) {
    const std::tm local = LocalTime(aTime);
    // tm_mon counts from 0, hence the + 1. The date comes from the system clock and so exists,
    // which lets the optional be dereferenced unchecked.
    return *EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
           EncodeTime(local.tm_hour, local.tm_min, local.tm_sec, 0);
  };
  const TDateTime before = localNow(std::time(nullptr));
  const TDateTime now = Now();
  // One second is added because the reading is cut to whole seconds. With the clock at 10:00:05.7
  // the bounds are 10:00:05 and 10:00:06, and Now() fits between them with its fraction; the upper
  // bound is therefore exclusive.
  const TDateTime after = localNow(std::time(nullptr)) + EncodeTime(0, 0, 1, 0);
  EXPECT_GE(now, before);
  EXPECT_LT(now, after);
}

// ---- Date and time texts ----------------------------------------------------

struct TDateTextCase {
  const char* fName;
  const char* fLocale;
  TDateTime fValue;
  // One value, three expected texts: the date alone, the time alone and both together.
  std::u16string fDate, fTime, fDateTime;
};

using DateTimeToStrTest = TLocaleTest<TDateTextCase>;

TEST_P(DateTimeToStrTest, PrintsLocaleForms) {
  EXPECT_EQ(DateToStr(GetParam().fValue), GetParam().fDate);
  EXPECT_EQ(TimeToStr(GetParam().fValue), GetParam().fTime);
  EXPECT_EQ(DateTimeToStr(GetParam().fValue), GetParam().fDateTime);
}

// Day and month differ, so a swapped order shows, and the hour lies past noon, so the 12-hour and
// 24-hour forms differ. The zero milliseconds match the texts, which stop at seconds.
const TDateTime kAfternoon = 46054.0 + EncodeTime(13, 5, 9, 0);  // 2026-02-01 13:05:09

// The combined text leaves out the time at exactly midnight. The value decides that, not the
// printed time: one millisecond later TimeToStr still gives 00:00:00, yet the combined text
// includes it. On the 12-hour clock midnight prints as 12:00:00 AM and noon as 12:00:00 PM. Years
// below 1000 are padded to four digits, as in 04.03.0800.
INSTANTIATE_TEST_SUITE_P(
    Cases, DateTimeToStrTest,
    testing::Values(
        TDateTextCase{"C", kC, kAfternoon, u"02/01/26", u"13:05:09", u"02/01/26 13:05:09"},
        TDateTextCase{"CMidnightHasNoTime", kC, 46054.0, u"02/01/26", u"00:00:00", u"02/01/26"},
        TDateTextCase{"CMillisecondAfterMidnight", kC, 46054.0 + EncodeTime(0, 0, 0, 1),
                      u"02/01/26", u"00:00:00", u"02/01/26 00:00:00"},
        TDateTextCase{"German", kGerman, kAfternoon, u"01.02.2026", u"13:05:09",
                      u"01.02.2026 13:05:09"},
        TDateTextCase{"GermanBeforeEpoch", kGerman, -1.25, u"29.12.1899", u"06:00:00",
                      u"29.12.1899 06:00:00"},
        TDateTextCase{"GermanEarlyYearPadded", kGerman, *EncodeDate(800, 3, 4), u"04.03.0800",
                      u"00:00:00", u"04.03.0800"},
        TDateTextCase{"Us", kUs, kAfternoon, u"02/01/2026", u"01:05:09 PM",
                      u"02/01/2026 01:05:09 PM"},
        TDateTextCase{"UsMidnight", kUs, 46054.0, u"02/01/2026", u"12:00:00 AM", u"02/01/2026"},
        TDateTextCase{"UsNoon", kUs, 46054.5, u"02/01/2026", u"12:00:00 PM",
                      u"02/01/2026 12:00:00 PM"}),
    CaseName<TDateTextCase>);

struct TDateParseCase {
  const char* fName;
  const char* fLocale;
  std::u16string_view fText;
  const char* fIso;  // nullptr: does not parse
};

using TryStrToDateTimeTest = TLocaleTest<TDateParseCase>;

TEST_P(TryStrToDateTimeTest, ParsesLocaleForms) {
  const TExactText text(GetParam().fText);
  const std::optional<TDateTime> value = TryStrToDateTime(text.View());
  if (GetParam().fIso == nullptr) {
    // The streamed part is evaluated only when the expectation fails, that is, when value holds
    // something, so the dereference never meets an empty optional.
    EXPECT_FALSE(value.has_value()) << IsoText(*value);
  } else {
    ASSERT_TRUE(value.has_value());
    // Compares decoded texts, not doubles, so a last-bit difference in the sum of date and time
    // does not matter.
    EXPECT_EQ(IsoText(*value), GetParam().fIso);
  }
}

// The order of the fields is the locale's and is not guessed: 31/01/2026 fails under C because 31
// is no month. A time needs hours and minutes, while seconds may be missing, but a colon that is
// left dangling is refused. A year of four digits is taken literally, so 0026 is the year 26.
// Under US, 12:00:00 AM becomes hour 0 and 12:30 PM stays 12; without a marker 13:05 is read as
// 24-hour time, and with PM it is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, TryStrToDateTimeTest,
    testing::Values(
        TDateParseCase{"CDateAndTime", kC, u"02/01/2026 13:05:09", "2026-02-01 13:05:09.000"},
        TDateParseCase{"CFourDigitsAreNoWindow", kC, u"02/01/0026", "0026-02-01 00:00:00.000"},
        TDateParseCase{"CDayFirstIsInvalid", kC, u"31/01/2026", nullptr},
        TDateParseCase{"CFebruary31", kC, u"02/31/26", nullptr},
        TDateParseCase{"GermanDate", kGerman, u"01.02.2026", "2026-02-01 00:00:00.000"},
        TDateParseCase{"GermanShortFieldsNoSeconds", kGerman, u" 1.2.2026 13:05 ",
                       "2026-02-01 13:05:00.000"},
        TDateParseCase{"GermanSeveralBlanks", kGerman, u"01.02.2026   13:05:09",
                       "2026-02-01 13:05:09.000"},
        TDateParseCase{"GermanBeforeEpoch", kGerman, u"29.12.1899 06:00",
                       "1899-12-29 06:00:00.000"},
        TDateParseCase{"GermanLeapDay", kGerman, u"29.02.2024", "2024-02-29 00:00:00.000"},
        TDateParseCase{"GermanFebruary31", kGerman, u"31.02.2026", nullptr},
        TDateParseCase{"GermanNoLeapDay", kGerman, u"29.02.2025", nullptr},
        TDateParseCase{"GermanMonth13", kGerman, u"01.13.2026", nullptr},
        TDateParseCase{"GermanDay0", kGerman, u"00.01.2026", nullptr},
        TDateParseCase{"GermanHour24", kGerman, u"01.02.2026 24:00", nullptr},
        TDateParseCase{"GermanMinute60", kGerman, u"01.02.2026 13:60", nullptr},
        TDateParseCase{"GermanSecond60", kGerman, u"01.02.2026 13:05:60", nullptr},
        TDateParseCase{"GermanHourOnly", kGerman, u"01.02.2026 13", nullptr},
        TDateParseCase{"GermanDanglingSeparator", kGerman, u"01.02.2026 13:05:", nullptr},
        TDateParseCase{"GermanNoBlankBeforeTime", kGerman, u"01.02.2026T13:05", nullptr},
        TDateParseCase{"GermanHasNoAmPm", kGerman, u"01.02.2026 01:05 PM", nullptr},
        TDateParseCase{"GermanTrailingText", kGerman, u"01.02.2026x", nullptr},
        TDateParseCase{"GermanNoYear", kGerman, u"01.02.", nullptr},
        TDateParseCase{"GermanFiveDigitYear", kGerman, u"01.02.20260", nullptr},
        TDateParseCase{"UsSlashesUnderGerman", kGerman, u"02/01/2026", nullptr},
        TDateParseCase{"Empty", kGerman, u"", nullptr},
        TDateParseCase{"OnlyBlanks", kGerman, u"   ", nullptr},
        TDateParseCase{"UsAfternoon", kUs, u"02/01/2026 1:05 PM", "2026-02-01 13:05:00.000"},
        TDateParseCase{"UsLowerCasePm", kUs, u"02/01/2026 01:05:09 pm", "2026-02-01 13:05:09.000"},
        TDateParseCase{"UsMidnight", kUs, u"02/01/2026 12:00:00 AM", "2026-02-01 00:00:00.000"},
        TDateParseCase{"UsHalfPastNoon", kUs, u"02/01/2026 12:30 PM", "2026-02-01 12:30:00.000"},
        TDateParseCase{"UsWithoutAmPmIs24Hour", kUs, u"02/01/2026 13:05",
                       "2026-02-01 13:05:00.000"},
        TDateParseCase{"Us13Pm", kUs, u"02/01/2026 13:05 PM", nullptr}),
    CaseName<TDateParseCase>);

// Two-digit years land within 50 years of now: from this year minus 50 to this
// year plus 49.
struct TYearWindowCase {
  const char* fName;
  const char* fLocale;
  int fOffset;  // from the current year
};

using TwoDigitYearTest = TLocaleTest<TYearWindowCase>;

// Takes the year from the clock when the test runs, so the expected window moves along with the
// present.
TEST_P(TwoDigitYearTest, FallsInWindow) {
  const int year = CurrentYear() + GetParam().fOffset;
  char text[32];
  // Keeps the last two digits only, so the parser has to find the century. In 2026 the offset -50
  // gives 1976, written 76, and 49 gives 2075, written 75: adjacent numbers that land 99 years
  // apart. The text is month first, as the C locale has it, and 15 June exists in every year.
  std::snprintf(text, sizeof text, "06/15/%02d", year % 100);
  const std::optional<TDateTime> value = TryStrToDateTime(Utf8ToUtf16(text));
  ASSERT_TRUE(value.has_value()) << text;
  EXPECT_EQ(DecodeDateTime(*value).Year, year) << text;
}

// Covers both edges of the window and the current year in between. One year further out either way
// would have the same two digits as a year at the opposite edge.
INSTANTIATE_TEST_SUITE_P(Cases, TwoDigitYearTest,
                         testing::Values(TYearWindowCase{"ThisYear", kC, 0},
                                         TYearWindowCase{"Oldest", kC, -50},
                                         TYearWindowCase{"Newest", kC, 49}),
                         CaseName<TYearWindowCase>);

// ---- Round trips --------------------------------------------------------------

struct TLocaleCase {
  const char* fName;
  // Read by the fixture's SetUp; each round trip below runs once under each of the three locales.
  const char* fLocale;
};

using LocaleRoundTripTest = TLocaleTest<TLocaleCase>;

TEST_P(LocaleRoundTripTest, FloatTextParsesBack) {
  // Each value has at most 15 significant digits, so the printed text leads back to the same
  // double. 1.0 / 3 would not do: its 15 printed digits name a different double.
  for (const double value : {0.1, -123.456, 1e-7, 1.5e20, 2.5e-300, 123456789012345.0, 0.00001}) {
    const std::u16string text = FloatToStr(value);
    EXPECT_EQ(TryStrToFloat(text), value) << Utf16ToUtf8(text);
  }
}

TEST_P(LocaleRoundTripTest, CurrencyTextParsesBack) {
  // All elements of the braced list must have one type, hence the explicit std::int64_t around the
  // small numbers. The two limits show that neither direction passes through a double, which would
  // round them.
  for (const std::int64_t scaled : {kInt64Min, kInt64Max, std::int64_t{-1}, std::int64_t{125000}}) {
    const std::u16string text = CurrToStr(TCurrency::FromScaled(scaled));
    const std::optional<TCurrency> value = TryStrToCurr(text);
    ASSERT_TRUE(value.has_value()) << Utf16ToUtf8(text);
    EXPECT_EQ(value->Scaled, scaled) << Utf16ToUtf8(text);
  }
}

TEST_P(LocaleRoundTripTest, DateTimeTextParsesBack) {
  // Within the two-digit-year window, so that locales printing %y round-trip too.
  const int year = CurrentYear();
  // The outer years lie one year inside each end of the window. Milliseconds are zero because the
  // text has none. The list mixes midnight, which prints without a time, with one second after it,
  // and adds noon and 00:30, the two hours that a 12-hour clock writes as 12.
  const std::vector<TDateTime> values = {
      *EncodeDate(year, 1, 1),
      *EncodeDate(year - 49, 2, 28) + EncodeTime(0, 0, 1, 0),
      *EncodeDate(year + 48, 12, 31) + EncodeTime(23, 59, 59, 0),
      *EncodeDate(year, 7, 4) + EncodeTime(12, 0, 0, 0),
      *EncodeDate(year, 7, 4) + EncodeTime(0, 30, 0, 0),
  };
  for (const TDateTime value : values) {
    const std::u16string text = DateTimeToStr(value);
    const std::optional<TDateTime> parsed = TryStrToDateTime(text);
    ASSERT_TRUE(parsed.has_value()) << Utf16ToUtf8(text);
    // Compares to the millisecond, so floating-point noise from adding date and time does not
    // count as a difference.
    EXPECT_EQ(IsoText(*parsed), IsoText(value)) << Utf16ToUtf8(text);
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, LocaleRoundTripTest,
                         testing::Values(TLocaleCase{"C", kC}, TLocaleCase{"German", kGerman},
                                         TLocaleCase{"Us", kUs}),
                         CaseName<TLocaleCase>);

#ifdef _WIN32
// On Windows the formats are the user's locale's (Wine takes it from LC_ALL, and
// CI runs this program under en_US and de_DE): printed as Windows prints them,
// and parsed back.
TEST(UserLocaleTest, PrintsAsTheUsersLocaleAndParsesBack) {
  // Copied at once, as the next setlocale call may overwrite the buffer that the returned pointer
  // refers to.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  // The empty name selects the locale of the user's environment, unlike the fixed names used
  // above.
  ASSERT_NE(std::setlocale(LC_ALL, ""), nullptr);
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
  // Day 1 and month 2 with an hour past noon: swapped fields or a lost PM would change the value.
  const TDateTime value = *EncodeDate(2024, 2, 1) + EncodeTime(13, 5, 9, 0);
  const std::u16string text = DateTimeToStr(value);
  const std::optional<TDateTime> parsed = TryStrToDateTime(text);
  ASSERT_TRUE(parsed.has_value()) << Utf16ToUtf8(text);
  // The tolerance is in days: 1e-9 of a day is about 0.09 milliseconds, enough for floating-point
  // noise but far below one second.
  EXPECT_NEAR(*parsed, value, 1e-9) << Utf16ToUtf8(text);
  // Exact texts are known for these two locales only; under any other the test checks just the
  // round trip.
  if (std::wstring_view(name) == L"de-DE") {
    EXPECT_EQ(text, u"1.2.2024 13:05:09");
    EXPECT_EQ(FloatToStr(1.5), u"1,5");
  } else if (std::wstring_view(name) == L"en-US") {
    // Day, month and hour have no leading zeros here, unlike the texts expected under the C
    // library's en_US locale above.
    EXPECT_EQ(text, u"2/1/2024 1:05:09 PM");
    EXPECT_EQ(FloatToStr(1.5), u"1.5");
  }
  // Restores the earlier locale, so the tests that run after this one are not affected.
  std::setlocale(LC_ALL, saved.c_str());
}
#endif

}  // namespace
}  // namespace om
