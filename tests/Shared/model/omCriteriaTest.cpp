// Tests of the criteria classes: the SQL text of every TomPropertyIsValue form,
// TomSimpleCriteria, quoting, and the lifetime of shared criteria.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "omCore.h"
#include "omLocale.h"
#include "omProperties.h"

namespace om {
namespace {

constexpr TOmPropertyDef kSettingIntDef{"SETTING_INT", "", {pfPrimaryKey}};
constexpr TOmPropertyDef kNameDef{"NAME", "", {pfWritable}};
constexpr TOmPropertyDef kNullableIntDef{"NUMBER", "", {pfNullable}};
constexpr TOmPropertyDef kNullableTextDef{"TEXT", "", {pfNullable}};
constexpr TOmPropertyDef kNullableGuidDef{"GUID_ID", "", {pfNullable}};
constexpr TOmPropertyDef kWhenDef{"MODIFIED_ON", "", {pfWritable}};

// Column properties of no object; criteria read only their field names.
const TOmProperty& SettingInt() {
  static const TomIntegerProperty property(nullptr, &kSettingIntDef);
  return property;
}
const TOmProperty& Name() {
  static const TomStringProperty property(nullptr, &kNameDef);
  return property;
}
const TOmProperty& When() {
  static const TomDateTimeProperty property(nullptr, &kWhenDef);
  return property;
}

constexpr TGUID kGuid{0x0A1B2C3D, 0x4E5F, 0x6071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};

TDateTime Day(int aYear, int aMonth, int aDay) { return EncodeDate(aYear, aMonth, aDay).value(); }

struct TCriteriaCase {
  const char* Name;
  std::function<IOmDBCriteriaPtr()> Build;
  std::u16string Expected;
};

void PrintTo(const TCriteriaCase& aCase, std::ostream* aStream) { *aStream << aCase.Name; }

class TomPropertyIsValueTest : public ::testing::TestWithParam<TCriteriaCase> {};

TEST_P(TomPropertyIsValueTest, GivesTheExpression) {
  const IOmDBCriteriaPtr criteria = GetParam().Build();
  EXPECT_EQ(criteria->GetExpression(), GetParam().Expected);
  EXPECT_EQ(criteria->GetExpression(), GetParam().Expected);  // fixed once built
}

template <class... TArgs>
std::function<IOmDBCriteriaPtr()> Criteria(const TOmProperty& aProperty, TArgs... aArgs) {
  return
      [&aProperty, aArgs...] { return std::make_shared<TomPropertyIsValue>(aProperty, aArgs...); };
}

INSTANTIATE_TEST_SUITE_P(
    TomPropertyIsValue, TomPropertyIsValueTest,
    ::testing::Values(
        TCriteriaCase{"Integer", Criteria(SettingInt(), std::int64_t{42}), u"SETTING_INT=42"},
        TCriteriaCase{"NegativeInteger", Criteria(SettingInt(), std::int64_t{-5}),
                      u"SETTING_INT=-5"},
        TCriteriaCase{"SmallestInt64", Criteria(SettingInt(), INT64_MIN),
                      u"SETTING_INT=-9223372036854775808"},
        TCriteriaCase{"TextIsQuoted", Criteria(Name(), std::u16string_view(u"O'Brien")),
                      u"NAME like 'O''Brien'"},
        TCriteriaCase{"TextKeepsWildcards", Criteria(Name(), std::u16string_view(u"50%_off")),
                      u"NAME like '50%_off'"},
        TCriteriaCase{"EmptyText", Criteria(Name(), std::u16string_view()), u"NAME like ''"},
        TCriteriaCase{"Guid", Criteria(SettingInt(), kGuid),
                      u"SETTING_INT='{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}'"},
        TCriteriaCase{"BooleanTrue", Criteria(Name(), true), u"NAME"},
        TCriteriaCase{"BooleanFalse", Criteria(Name(), false), u"not NAME"},
        TCriteriaCase{"IntegerList", Criteria(SettingInt(), std::vector<std::int32_t>{1, -2, 30}),
                      u"SETTING_INT in (1,-2,30)"},
        TCriteriaCase{"EmptyIntegerList", Criteria(SettingInt(), std::vector<std::int32_t>{}),
                      u"SETTING_INT in ()"},
        TCriteriaCase{"TextList",
                      Criteria(Name(), std::vector<std::u16string>{u" a\t", u"b\r\n", u"it's"}),
                      u"((NAME like 'a') or (NAME like 'b') or (NAME like 'it''s'))"},
        TCriteriaCase{"TextListWithABlankItem",
                      Criteria(Name(), std::vector<std::u16string>{u"a", u"  ", u"b"}),
                      u"((NAME like 'a') or (NAME like '') or (NAME like 'b'))"},
        TCriteriaCase{"TextListKeepsInnerBlanks",
                      Criteria(Name(), std::vector<std::u16string>{u"  van der  "}),
                      u"((NAME like 'van der'))"},
        TCriteriaCase{"BlankTextList",
                      Criteria(Name(), std::vector<std::u16string>{u" ", u"\t", u""}), u""},
        TCriteriaCase{"EmptyTextList", Criteria(Name(), std::vector<std::u16string>{}), u""},
        TCriteriaCase{"DateOnlyIgnoresTheTime",
                      [] {
                        return std::make_shared<TomPropertyIsValue>(
                            When(), Day(2026, 5, 11) + EncodeTime(15, 30, 0, 0), true);
                      },
                      u"(MODIFIED_ON >= '2026-05-11' and MODIFIED_ON < '2026-05-12')"},
        TCriteriaCase{"MidnightIsTheWholeDay",
                      [] { return std::make_shared<TomPropertyIsValue>(When(), Day(2026, 5, 11), false); },
                      u"(MODIFIED_ON >= '2026-05-11' and MODIFIED_ON < '2026-05-12')"},
        TCriteriaCase{"DayRangeCrossesTheYear",
                      [] { return std::make_shared<TomPropertyIsValue>(When(), Day(2025, 12, 31), true); },
                      u"(MODIFIED_ON >= '2025-12-31' and MODIFIED_ON < '2026-01-01')"},
        TCriteriaCase{"EarlyYearHasFourDigits",
                      [] { return std::make_shared<TomPropertyIsValue>(When(), Day(987, 2, 28), true); },
                      u"(MODIFIED_ON >= '0987-02-28' and MODIFIED_ON < '0987-03-01')"}),
    [](const ::testing::TestParamInfo<TCriteriaCase>& aInfo) { return aInfo.param.Name; });

// The value-property form: quoting follows the kind of the value property.
struct TValuePropertyCase {
  const char* Name;
  std::function<std::unique_ptr<TOmProperty>()> MakeValue;
  std::u16string Expected;
};

void PrintTo(const TValuePropertyCase& aCase, std::ostream* aStream) { *aStream << aCase.Name; }

class TomPropertyIsValuePropertyTest : public ::testing::TestWithParam<TValuePropertyCase> {};

TEST_P(TomPropertyIsValuePropertyTest, QuotesByTheValuesKind) {
  const std::unique_ptr<TOmProperty> value = GetParam().MakeValue();
  EXPECT_EQ(TomPropertyIsValue(SettingInt(), *value).GetExpression(), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    TomPropertyIsValue, TomPropertyIsValuePropertyTest,
    ::testing::Values(
        TValuePropertyCase{"Integer",
                           [] {
                             auto p =
                                 std::make_unique<TomIntegerProperty>(nullptr, &kNullableIntDef);
                             p->SetValue(42);
                             return std::unique_ptr<TOmProperty>(std::move(p));
                           },
                           u"SETTING_INT=42"},
        TValuePropertyCase{"NullInteger",
                           [] {
                             return std::unique_ptr<TOmProperty>(
                                 std::make_unique<TomIntegerProperty>(nullptr, &kNullableIntDef));
                           },
                           u"SETTING_INT="},
        TValuePropertyCase{"Text",
                           [] {
                             auto p =
                                 std::make_unique<TomStringProperty>(nullptr, &kNullableTextDef);
                             p->SetValue(u"It's");
                             return std::unique_ptr<TOmProperty>(std::move(p));
                           },
                           u"SETTING_INT='It''s'"},
        TValuePropertyCase{"NullText",
                           [] {
                             return std::unique_ptr<TOmProperty>(
                                 std::make_unique<TomStringProperty>(nullptr, &kNullableTextDef));
                           },
                           u"SETTING_INT=''"},
        TValuePropertyCase{"NullGuidStillPrints",
                           [] {
                             return std::unique_ptr<TOmProperty>(
                                 std::make_unique<TomGuidProperty>(nullptr, &kNullableGuidDef));
                           },
                           u"SETTING_INT='{00000000-0000-0000-0000-000000000000}'"}),
    [](const ::testing::TestParamInfo<TValuePropertyCase>& aInfo) { return aInfo.param.Name; });

// The locale's date text never matched what the engine stores.
TEST(TomPropertyIsValue, TimeOfDayIsTheStoredText) {
  const TDateTime value = Day(2026, 5, 11) + EncodeTime(15, 30, 0, 0);
  const TomPropertyIsValue criteria(When(), value, false);
  EXPECT_EQ(criteria.GetExpression(), u"MODIFIED_ON='2026-05-11 15:30:00.000'");
}

TEST(TomPropertyIsValue, DayRangeIgnoresTheLocale) {
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no German locale";
  const TomPropertyIsValue criteria(When(), Day(2026, 5, 11), true);
  std::setlocale(LC_ALL, previous.c_str());
  EXPECT_EQ(criteria.GetExpression(),
            u"(MODIFIED_ON >= '2026-05-11' and MODIFIED_ON < '2026-05-12')");
}

// A regression: a Boolean value was written as 1 or 0, which PostgreSQL's
// boolean columns refuse; an integer column still takes 1 and 0.
TEST(TomPropertyIsValue, ABooleanColumnIsComparedWithABooleanLiteral) {
  static constexpr TOmPropertyDef kFlagDef{"FLAG", "", {pfNullable}};
  const TomBooleanProperty column(nullptr, &kFlagDef);
  TomBooleanProperty value(nullptr, &kFlagDef);
  value.SetValue(true);
  EXPECT_EQ(TomPropertyIsValue(column, value).GetExpression(), u"FLAG=true");
  EXPECT_EQ(TomPropertyIsValue(SettingInt(), value).GetExpression(), u"SETTING_INT=1");
  value.SetValue(false);
  EXPECT_EQ(TomPropertyIsValue(column, value).GetExpression(), u"FLAG=false");
  EXPECT_EQ(TomPropertyIsValue(SettingInt(), value).GetExpression(), u"SETTING_INT=0");
}

// A column named by a keyword of either engine is quoted in every form.
TEST(TomPropertyIsValue, AKeywordColumnIsQuoted) {
  static constexpr TOmPropertyDef kUserDef{"User", "", {}};
  const TomStringProperty column(nullptr, &kUserDef);
  EXPECT_EQ(TomPropertyIsValue(column, u"ann").GetExpression(), u"\"user\" like 'ann'");
  EXPECT_EQ(TomPropertyIsValue(column, std::vector<std::u16string>{u"a", u"b"}).GetExpression(),
            u"((\"user\" like 'a') or (\"user\" like 'b'))");
}

TEST(TomPropertyIsValue, TextLiteralIsTextNotBoolean) {
  EXPECT_EQ(TomPropertyIsValue(Name(), u"x").GetExpression(), u"NAME like 'x'");
}

TEST(TomSimpleCriteria, GivesItsTextUnchanged) {
  EXPECT_EQ(TomSimpleCriteria(u"A=1 and B like 'x'").GetExpression(), u"A=1 and B like 'x'");
  EXPECT_EQ(TomSimpleCriteria(u"").GetExpression(), u"");
}

TEST(TomSimpleCriteria, InlineCriteriaDiesWhenTheCallReturns) {
  std::weak_ptr<IOmDBCriteria> seen;
  const auto use = [&seen](const IOmDBCriteriaPtr& aCriteria) {
    seen = aCriteria;
    EXPECT_FALSE(seen.expired());
    return aCriteria->GetExpression();
  };
  EXPECT_EQ(use(std::make_shared<TomSimpleCriteria>(u"A=1")), u"A=1");
  EXPECT_TRUE(seen.expired());
  EXPECT_EQ(use(std::make_shared<TomPropertyIsValue>(Name(), true)), u"NAME");
  EXPECT_TRUE(seen.expired());
}

struct TQuoteCase {
  const char* Name;
  std::u16string Text;
  std::u16string Expected;
};

void PrintTo(const TQuoteCase& aCase, std::ostream* aStream) { *aStream << aCase.Name; }

class QuotedSqlTextTest : public ::testing::TestWithParam<TQuoteCase> {};

TEST_P(QuotedSqlTextTest, DoublesSingleQuotes) {
  EXPECT_EQ(QuotedSqlText(GetParam().Text), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(QuotedSqlText, QuotedSqlTextTest,
                         ::testing::Values(TQuoteCase{"Empty", u"", u"''"},
                                           TQuoteCase{"Plain", u"abc", u"'abc'"},
                                           TQuoteCase{"Inner", u"O'Brien", u"'O''Brien'"},
                                           TQuoteCase{"OnlyQuotes", u"''", u"''''''"},
                                           TQuoteCase{"DoubleQuoteKept", u"a\"b", u"'a\"b'"}),
                         [](const ::testing::TestParamInfo<TQuoteCase>& aInfo) {
                           return aInfo.param.Name;
                         });

}  // namespace
}  // namespace om
