// Tests of the table of property kinds: every kind, and every class descended
// from one, is classified as its kind, answers its kind's class and is named by
// its kind; a property of no kind is of none.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "omProperties.h"
#include "omPropertyKinds.h"

namespace om {
namespace {

inline constexpr TOmPropertyDef kPlain{"VALUE", "", {}};

// A class of its own descended from the kind P, as record classes may make.
template <class P>
class TDescendant : public P {
 public:
  using P::P;
  std::string_view ClassName() const override { return "TDescendant"; }
};

// A property that is of none of the kinds.
class TKindless : public TOmProperty {
 public:
  using TOmProperty::TOmProperty;
  std::u16string FieldType() const override { return u"kindless"; }
  TValue AsTValue() const override { return {}; }
  std::int32_t Compare(const TOmProperty&) const override { return 0; }
};

struct TKindCase {
  const char* Name;
  std::function<std::unique_ptr<TOmProperty>()> Make;
  TomPropertyKind Kind;
  TomPropertyClass Class;  // what ClassType answers
  std::u16string FieldType;
};

template <class P>
TKindCase Exact(const char* aName, TomPropertyKind aKind, std::u16string aFieldType) {
  return {aName, [] { return std::make_unique<P>(nullptr, &kPlain); }, aKind,
          TomPropertyClass::Of<P>(), std::move(aFieldType)};
}

template <class P>
TKindCase Derived(const char* aName, TomPropertyKind aKind, std::u16string aFieldType) {
  return {aName, [] { return std::make_unique<TDescendant<P>>(nullptr, &kPlain); }, aKind,
          TomPropertyClass::Of<P>(), std::move(aFieldType)};
}

class TomPropertyKindsTest : public testing::TestWithParam<TKindCase> {};

TEST_P(TomPropertyKindsTest, ClassifiesClassesAndNames) {
  const std::unique_ptr<TOmProperty> property = GetParam().Make();
  EXPECT_EQ(KindOf(*property), GetParam().Kind);
  EXPECT_EQ(property->ClassType(), GetParam().Class);
  EXPECT_EQ(property->FieldType(), GetParam().FieldType);
  if (GetParam().Kind != TomPropertyKind::Other) {
    EXPECT_EQ(PropertyKindFacts(GetParam().Kind).Class, GetParam().Class);
  }
}

using K = TomPropertyKind;
INSTANTIATE_TEST_SUITE_P(
    Kinds, TomPropertyKindsTest,
    testing::Values(Exact<TomStringProperty>("String", K::String, u"string"),
                    Exact<TomIntegerProperty>("Integer", K::Integer, u"integer"),
                    Exact<TomInt64Property>("Int64", K::Int64, u"int64"),
                    Exact<TomDoubleProperty>("Double", K::Double, u"double"),
                    Exact<TomCurrencyProperty>("Currency", K::Currency, u"currency"),
                    Exact<TomBooleanProperty>("Boolean", K::Boolean, u"boolean"),
                    Exact<TomDateTimeProperty>("DateTime", K::DateTime, u"datetime"),
                    Exact<TomDateProperty>("Date", K::Date, u"date"),
                    Exact<TomGuidProperty>("Guid", K::Guid, u"guid"),
                    Derived<TomStringProperty>("StringDescendant", K::String, u"string"),
                    Derived<TomIntegerProperty>("IntegerDescendant", K::Integer, u"integer"),
                    Derived<TomInt64Property>("Int64Descendant", K::Int64, u"int64"),
                    Derived<TomDoubleProperty>("DoubleDescendant", K::Double, u"double"),
                    Derived<TomCurrencyProperty>("CurrencyDescendant", K::Currency, u"currency"),
                    Derived<TomBooleanProperty>("BooleanDescendant", K::Boolean, u"boolean"),
                    Derived<TomDateTimeProperty>("DateTimeDescendant", K::DateTime, u"datetime"),
                    // The nearest kind: a date's, though a date is a date-time too.
                    Derived<TomDateProperty>("DateDescendant", K::Date, u"date"),
                    Derived<TomGuidProperty>("GuidDescendant", K::Guid, u"guid"),
                    TKindCase{"Kindless",
                              [] { return std::make_unique<TKindless>(nullptr, &kPlain); },
                              K::Other, TomPropertyClass::Of<TOmProperty>(), u"kindless"}),
    [](const auto& aInfo) { return std::string(aInfo.param.Name); });

}  // namespace
}  // namespace om
