// The texts Korvath writes for many rows at once, straight into a buffer,
// against the single-value forms they must equal byte for byte: the JSON
// library's own writing of a string, and MachineText and JsonValue of every
// property kind, null or not, with a writer that has seen other values of the
// same columns before.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "KorvathSupport.h"
#include "omGuid.h"
#include "omProperties.h"

namespace {

using korvath::TJson;

std::string LibraryJson(const TJson& aValue) {
  return aValue.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

struct TTextCase {
  const char* Name;
  std::string Text;
};
void PrintTo(const TTextCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

const TTextCase kTexts[] = {
    {"Plain", "Contact 1"},
    {"Empty", ""},
    {"QuoteAndBackslash", "a\"b\\c/d"},
    {"NamedEscapes", "\b\f\n\r\t"},
    {"OtherControls", std::string("\x00\x01\x1b\x1f", 4)},
    {"Delete", "\x7f"},
    {"NonAscii", "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80"},
    {"C1Control", "\xc2\x9b"},
    {"CutSequence", "ab\xe2\x82"},
    {"Overlong", "\xc0\xaf"},
    {"EncodedSurrogate", "\xed\xa0\x80"},
    {"PastU10FFFF", "\xf4\x90\x80\x80"},
    {"StrayContinuation", "a\x80z"},
};

class KorvathJsonStringTest : public ::testing::TestWithParam<TTextCase> {};

TEST_P(KorvathJsonStringTest, AsTheLibraryWritesIt) {
  std::string written = "[";
  korvath::AppendJsonString(written, GetParam().Text);
  EXPECT_EQ(written, "[" + LibraryJson(TJson(GetParam().Text)));
}

INSTANTIATE_TEST_SUITE_P(Texts, KorvathJsonStringTest, ::testing::ValuesIn(kTexts),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

// A text property of a class of its own, which the writer reads through
// ToString rather than its stored text.
class TShoutedText : public om::TomStringProperty {
 public:
  using TomStringProperty::TomStringProperty;
  std::u16string ToString() const override {
    return IsNull() ? std::u16string() : u"!" + TomStringProperty::ToString();
  }
};

constexpr om::TOmPropertyDef kInteger{"I", "", {om::pfNullable}};
constexpr om::TOmPropertyDef kInt64{"L", "", {om::pfNullable}};
constexpr om::TOmPropertyDef kDouble{"D", "", {om::pfNullable}};
constexpr om::TOmPropertyDef kBoolean{"B", "", {om::pfNullable}};
constexpr om::TOmPropertyDef kCurrency{"C", "", {om::pfNullable}};
constexpr om::TOmPropertyDef kDateTime{"T", "", {om::pfNullable}};
constexpr om::TOmPropertyDef kDate{"E", "", {om::pfNullable}};
constexpr om::TOmPropertyDef kGuid{"G", "", {om::pfNullable}};
constexpr om::TOmPropertyDef kText{"S", "", {om::pfNullable}};
constexpr om::TOmPropertyDef kShouted{"H", "", {om::pfNullable}};

class TomEveryKind : public om::TomClass<TomEveryKind, "TomEveryKind"> {
 public:
  TomEveryKind() {
    Integer = NewProperty<om::TomIntegerProperty>(kInteger);
    Int64 = NewProperty<om::TomInt64Property>(kInt64);
    Double = NewProperty<om::TomDoubleProperty>(kDouble);
    Boolean = NewProperty<om::TomBooleanProperty>(kBoolean);
    Currency = NewProperty<om::TomCurrencyProperty>(kCurrency);
    DateTime = NewProperty<om::TomDateTimeProperty>(kDateTime);
    Date = NewProperty<om::TomDateProperty>(kDate);
    Guid = NewProperty<om::TomGuidProperty>(kGuid);
    Text = NewProperty<om::TomStringProperty>(kText);
    Shouted = NewProperty<TShoutedText>(kShouted);
  }
  // Borrowed from the property list.
  om::TomIntegerProperty* Integer;
  om::TomInt64Property* Int64;
  om::TomDoubleProperty* Double;
  om::TomBooleanProperty* Boolean;
  om::TomCurrencyProperty* Currency;
  om::TomDateTimeProperty* DateTime;
  om::TomDateProperty* Date;
  om::TomGuidProperty* Guid;
  om::TomStringProperty* Text;
  TShoutedText* Shouted;
};

struct TRowCase {
  const char* Name;
  std::function<void(TomEveryKind&)> Fill;
};
void PrintTo(const TRowCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

const TRowCase kRows[] = {
    {"AllNull",
     [](TomEveryKind& aRow) {
       for (std::int32_t i = 0; i < aRow.PropertiesCount(); ++i)
         aRow.GetProperty(i)->SetIsNull(true);
     }},
    {"Values",
     [](TomEveryKind& aRow) {
       aRow.Integer->SetValue(-2147483647 - 1);
       aRow.Int64->SetValue(std::numeric_limits<std::int64_t>::max());
       aRow.Double->SetValue(0.1);
       aRow.Boolean->SetValue(true);
       aRow.Currency->SetValue(om::TCurrency::FromScaled(-123456));
       aRow.DateTime->SetValue(46153.646527777775);
       aRow.Date->SetValue(46153.0);
       aRow.Guid->SetValue(om::TextToGuid(u"{0F0E0D0C-0B0A-4908-8706-050403020100}"));
       aRow.Text->SetValue(u"Tab\there \"q\", \u00fc \u20ac \U0001F600 \x1b end");
       aRow.Shouted->SetValue(u"loud");
     }},
    {"OtherValues",
     [](TomEveryKind& aRow) {
       aRow.Integer->SetValue(0);
       aRow.Int64->SetValue(-1);
       aRow.Double->SetValue(1e300);
       aRow.Boolean->SetValue(false);
       aRow.Currency->SetValue(om::TCurrency::FromScaled(std::numeric_limits<std::int64_t>::max()));
       aRow.DateTime->SetValue(2.5);
       aRow.Date->SetValue(-693593.0);
       std::u16string lone = u"lone ? surrogate";
       lone[5] = static_cast<char16_t>(0xD800);
       aRow.Text->SetValue(lone);
       aRow.Shouted->SetValue(u"");
     }},
    {"NotFinite",
     [](TomEveryKind& aRow) {
       aRow.Double->SetValue(std::numeric_limits<double>::quiet_NaN());
       aRow.DateTime->SetValue(std::numeric_limits<double>::infinity());
       aRow.Date->SetValue(std::numeric_limits<double>::quiet_NaN());
     }},
};

class KorvathValueWriterTest : public ::testing::TestWithParam<TRowCase> {};

TEST_P(KorvathValueWriterTest, WritesWhatTheSingleValueFormsGive) {
  // One writer that has seen other values first, as an export reuses it, and
  // in each column a property of another class.
  korvath::TValueWriter writer;
  for (const TRowCase& other : kRows) {
    TomEveryKind row;
    other.Fill(row);
    const std::int32_t count = row.PropertiesCount();
    for (std::int32_t i = 0; i < count; ++i) {
      std::string ignored;
      const auto column = static_cast<std::size_t>((i + 1) % count);
      writer.AppendMachineText(ignored, column, *row.GetProperty(i));
      writer.AppendJson(ignored, column, *row.GetProperty(i));
    }
  }
  TomEveryKind row;
  GetParam().Fill(row);
  for (std::int32_t i = 0; i < row.PropertiesCount(); ++i) {
    const om::TOmProperty& property = *row.GetProperty(i);
    SCOPED_TRACE(std::string(property.FieldName()));
    std::string machine = "<";
    writer.AppendMachineText(machine, static_cast<std::size_t>(i), property);
    EXPECT_EQ(machine, "<" + korvath::MachineText(property));
    std::string json = "<";
    writer.AppendJson(json, static_cast<std::size_t>(i), property);
    EXPECT_EQ(json, "<" + LibraryJson(korvath::JsonValue(property)));
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, KorvathValueWriterTest, ::testing::ValuesIn(kRows),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

}  // namespace
