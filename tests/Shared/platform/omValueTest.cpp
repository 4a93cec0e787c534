// Tests of TValue: the conversion of every kind into every other, and the
// invalid-cast error where a conversion is impossible.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "omSysUtils.h"
#include "omValue.h"

namespace om {
namespace {

// One row of the conversion matrix; an empty expectation means the conversion
// raises EInvalidCast.
struct TConversionCase {
  const char* fName;
  const char* fLocale;
  TValue fValue;
  // Not optional, unlike the other expectations: every kind has a text form, and the empty value
  // gives an empty string.
  std::u16string fString;
  std::optional<std::int32_t> fInt32;
  std::optional<std::int64_t> fInt64;
  std::optional<double> fDouble;
  // The amount in ten-thousandths, so 12.5 is 125000; being an integer, it compares exactly.
  std::optional<std::int64_t> fCurrencyScaled;
  std::optional<bool> fBoolean;
};

// Runs each row under the locale it names, because text forms of numbers follow
// it; restores the previous locale afterwards.
class TValueTest : public testing::TestWithParam<TConversionCase> {
 protected:
  void SetUp() override {
    // A null locale only queries. The returned text may be overwritten by the next setlocale call,
    // so it is copied into a string before the locale changes.
    fSaved = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, GetParam().fLocale) == nullptr) {
      // Skipping in SetUp keeps the test body from running, but TearDown still runs, so fSaved
      // must already be set by then.
      GTEST_SKIP() << "locale " << GetParam().fLocale << " is not installed";
    }
  }
  // The locale belongs to the whole process, so leaving it changed would affect later tests.
  void TearDown() override { std::setlocale(LC_ALL, fSaved.c_str()); }

 private:
  std::string fSaved;  // the locale before the test
};

// Takes a callable instead of a value so that the conversion runs inside the EXPECT macros, where
// a throw can be caught and checked.
template <typename T, typename TGet>
void ExpectConversion(const std::optional<T>& aExpected, TGet aGet, const char* aWhat) {
  // All five accessors share the checks below, so the trace tells which one failed.
  SCOPED_TRACE(aWhat);
  // Tests whether an expectation is present, not its value: an expected false or 0 still takes the
  // first branch.
  if (aExpected) {
    EXPECT_EQ(aGet(), *aExpected);
  } else {
    EXPECT_THROW(aGet(), EInvalidCast);
  }
}

TEST_P(TValueTest, ConvertsOrRaises) {
  const TConversionCase& c = GetParam();
  EXPECT_EQ(c.fValue.AsString(), c.fString);
  ExpectConversion(
      c.fInt32, [&] { return c.fValue.AsInt32(); }, "AsInt32");
  ExpectConversion(
      c.fInt64, [&] { return c.fValue.AsInt64(); }, "AsInt64");
  ExpectConversion(
      c.fDouble, [&] { return c.fValue.AsDouble(); }, "AsDouble");
  ExpectConversion(
      c.fCurrencyScaled, [&] { return c.fValue.AsCurrency().Scaled; }, "AsCurrency");
  ExpectConversion(
      c.fBoolean, [&] { return c.fValue.AsBoolean(); }, "AsBoolean");
}

constexpr auto kNone = std::nullopt;
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

// Whole numbers become true when nonzero, and the currency column is the value times 10000: -5
// gives -50000, and -1.23456 gives -12345.6, rounded to -12346. Int64Max overflows when scaled, so
// it raises there, yet it converts to double, where the literal rounds to 2 to the power 63.
// Booleans convert to integers but not to double or currency. The German rows change only the
// text, which gets a decimal comma.
INSTANTIATE_TEST_SUITE_P(
    Matrix, TValueTest,
    testing::Values(
        TConversionCase{"Empty", "C", TValue(), u"", kNone, kNone, kNone, kNone, kNone},
        // Text is never parsed, not even when it looks like a number.
        TConversionCase{"NumericText", "C", TValue(u"12"), u"12", kNone, kNone, kNone, kNone,
                        kNone},
        TConversionCase{"EmptyText", "C", TValue(u""), u"", kNone, kNone, kNone, kNone, kNone},
        TConversionCase{"Int32", "C", TValue(std::int32_t{-5}), u"-5", -5, -5, -5.0, -50000, true},
        TConversionCase{"Int32Zero", "C", TValue(std::int32_t{0}), u"0", 0, 0, 0.0, 0, false},
        TConversionCase{"Int64InInt32Range", "C", TValue(std::int64_t{7}), u"7", 7, 7, 7.0, 70000,
                        true},
        TConversionCase{"Int64BeyondInt32", "C", TValue(std::int64_t{5000000000}), u"5000000000",
                        kNone, 5000000000, 5e9, 50000000000000, true},
        TConversionCase{"Int64Max", "C", TValue(kInt64Max), u"9223372036854775807", kNone,
                        kInt64Max, 9223372036854775807.0, kNone, true},
        TConversionCase{"Int64Min", "C", TValue(kInt64Min), u"-9223372036854775808", kNone,
                        kInt64Min, -9223372036854775808.0, kNone, true},
        TConversionCase{"Double", "C", TValue(1.5), u"1.5", kNone, kNone, 1.5, 15000, kNone},
        TConversionCase{"DoubleRoundsToFourDecimals", "C", TValue(-1.23456), u"-1.23456", kNone,
                        kNone, -1.23456, -12346, kNone},
        TConversionCase{"DoubleBeyondCurrency", "C", TValue(1e300), u"1E300", kNone, kNone, 1e300,
                        kNone, kNone},
        TConversionCase{"DoubleUnderGerman", "de_DE.UTF-8", TValue(1.5), u"1,5", kNone, kNone, 1.5,
                        15000, kNone},
        TConversionCase{"Currency", "C", TValue(TCurrency::FromScaled(125000)), u"12.5", kNone,
                        kNone, 12.5, 125000, kNone},
        TConversionCase{"CurrencyUnderGerman", "de_DE.UTF-8", TValue(TCurrency::FromScaled(-1)),
                        u"-0,0001", kNone, kNone, -0.0001, -1, kNone},
        TConversionCase{"True", "C", TValue(true), u"True", 1, 1, kNone, kNone, true},
        TConversionCase{"False", "C", TValue(false), u"False", 0, 0, kNone, kNone, false}),
    [](const testing::TestParamInfo<TConversionCase>& aInfo) { return aInfo.param.fName; });

TEST(TValueErrorTest, InvalidCastNamesItself) {
  try {
    (void)TValue(u"x").AsInt32();
    // FAIL records the failure and returns without throwing, so the handler below doesn't see it.
    FAIL() << "no exception";
  } catch (const EInvalidCast& e) {
    EXPECT_STREQ(e.ClassName(), "EInvalidCast");
    EXPECT_EQ(e.Message(), "Invalid class typecast");
  }
}

// The same number held in different kinds is a different value.
TEST(TValueEqualityTest, NeedsSameKind) {
  EXPECT_EQ(TValue(std::int32_t{1}), TValue(std::int32_t{1}));
  EXPECT_NE(TValue(std::int32_t{1}), TValue(std::int64_t{1}));
  // Both sides give an empty string from AsString, yet an empty text and no value stay distinct.
  EXPECT_NE(TValue(u""), TValue());
}

}  // namespace
}  // namespace om
