// Tests of the nine typed property kinds: the rules every kind shares (typed
// tests) and the per-kind tables of comparison, text forms, variant values and
// hashes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "omHash.h"
#include "omLocale.h"
#include "omProperties.h"

namespace om {
namespace {

using ::testing::HasSubstr;

// The definitions are namespace constants because every property is built with a pointer to one,
// and the closures in the tables below refer to them when the tests run, long after the tables
// were filled. A fresh property of this definition starts null and clean.
inline constexpr TOmPropertyDef kNullable{"VALUE", "", {pfNullable}};
// Without pfNullable a fresh property starts not null and clean, and Clear, or setting an empty
// variant, raises EAssertionFailed.
inline constexpr TOmPropertyDef kPlain{"VALUE", "", {}};
// A key property starts not null but dirty. Only a default that is really applied makes it clean,
// so this definition shows whether a constructor took its default or ignored it.
inline constexpr TOmPropertyDef kKey{"V_INT", "", {pfReadOnly, pfPrimaryKey}};
// With this flag the form of the default matters: one given as a TGUID leaves the property dirty,
// one given as text leaves it clean.
inline constexpr TOmPropertyDef kRecordGuid{"V_ID", "", {pfRecordGuid}};

// {0123ABCD-4567-89EF-0123-456789ABCDEF}
constexpr TGUID kSampleGuid{
    0x0123ABCD, 0x4567, 0x89EF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

// Builds a property without a parent, so the returned pointer is its only owner. Properties that
// have a parent are made with a plain new further down, since there the parent owns them.
template <class P, class... TArgs>
std::unique_ptr<P> Make(const TOmPropertyDef& aDef, TArgs&&... aDefault) {
  return std::make_unique<P>(nullptr, &aDef, std::forward<TArgs>(aDefault)...);
}

// A property holding aValue but flagged null: the stored value beside the flag.
template <class P, class V>
std::unique_ptr<P> NullHolding(const V& aValue) {
  // The order matters: SetValue clears the null flag when it stores a new value, so the flag has
  // to be set last. SetIsNull only sets the flag, whereas Clear would also reset the stored value.
  auto p = Make<P>(kNullable);
  p->SetValue(aValue);
  p->SetIsNull(true);
  return p;
}

// ---------------------------------------------------------------------------
// What differs between the kinds for the shared rules. Small sorts before
// Large; Large differs from the zero state. NullRead is what Value reads on a
// null property holding the given stored value. NoDefault builds with the
// default that the kind's constructor ignores.

template <class P>
struct Kind;

// Large differs from Small in its last character only, so a comparison has to reach the end of the
// text. Null and zero state both read as the empty text here, so the tests drop the null flag or
// look at RawValue to tell them apart.
template <>
struct Kind<TomStringProperty> {
  using V = std::u16string;
  using Foreign = TomIntegerProperty;
  static V Small() { return u"abc"; }
  static V Large() { return u"abd"; }
  static V Zero() { return {}; }
  static V NullRead(const V&) { return {}; }
  static std::u16string FieldType() { return u"string"; }
  static std::string_view ClassName() { return "TomStringProperty"; }
  static auto NoDefault(const TOmPropertyDef& d) { return Make<TomStringProperty>(d, u""); }
};

// The integer kinds read -1 when null but hold 0 in the zero state. The two numbers let a test see
// whether it got the null reading or the stored value.
template <>
struct Kind<TomIntegerProperty> {
  using V = std::int32_t;
  using Foreign = TomStringProperty;
  static V Small() { return 5; }
  static V Large() { return 7; }
  static V Zero() { return 0; }
  static V NullRead(const V&) { return -1; }
  static std::u16string FieldType() { return u"integer"; }
  static std::string_view ClassName() { return "TomIntegerProperty"; }
  // -1 is the default that the constructor ignores: the property keeps its stored 0 and the flags
  // its definition gives it.
  static auto NoDefault(const TOmPropertyDef& d) { return Make<TomIntegerProperty>(d, -1); }
};

template <>
struct Kind<TomInt64Property> {
  using V = std::int64_t;
  using Foreign = TomIntegerProperty;
  static V Small() { return -3; }
  // 2 to the power of 40 has 32 zero bits at its low end, so a step that narrowed it to 32 bits
  // would yield 0, the zero state, and the tests would notice.
  static V Large() { return std::int64_t{1} << 40; }
  static V Zero() { return 0; }
  static V NullRead(const V&) { return -1; }
  static std::u16string FieldType() { return u"int64"; }
  static std::string_view ClassName() { return "TomInt64Property"; }
  static auto NoDefault(const TOmPropertyDef& d) {
    return Make<TomInt64Property>(d, std::int64_t{-1});
  }
};

template <>
struct Kind<TomDoubleProperty> {
  using V = double;
  using Foreign = TomCurrencyProperty;
  static V Small() { return 1.5; }
  static V Large() { return 2.25; }
  static V Zero() { return 0.0; }
  // Unlike the integer, text and GUID kinds, this kind has no special null reading: Value returns
  // whatever is stored, null or not.
  static V NullRead(const V& v) { return v; }
  static std::u16string FieldType() { return u"double"; }
  static std::string_view ClassName() { return "TomDoubleProperty"; }
  static auto NoDefault(const TOmPropertyDef& d) { return Make<TomDoubleProperty>(d, 0.0); }
};

template <>
struct Kind<TomCurrencyProperty> {
  using V = TCurrency;
  using Foreign = TomDoubleProperty;
  static V Small() { return TCurrency::FromScaled(15000); }
  // Amounts are counted in ten-thousandths, so 25001 is 2.5001. The last digit shows whether all
  // four decimals survive a copy or a round trip through a variant.
  static V Large() { return TCurrency::FromScaled(25001); }
  static V Zero() { return {}; }
  static V NullRead(const V& v) { return v; }
  static std::u16string FieldType() { return u"currency"; }
  static std::string_view ClassName() { return "TomCurrencyProperty"; }
  static auto NoDefault(const TOmPropertyDef& d) {
    return Make<TomCurrencyProperty>(d, TCurrency{});
  }
};

// With two values only, Small has to equal the zero state and the ignored default. Building this
// kind with Small therefore leaves a nullable property null; tests that need an applied default
// use Large.
template <>
struct Kind<TomBooleanProperty> {
  using V = bool;
  using Foreign = TomIntegerProperty;
  static V Small() { return false; }
  static V Large() { return true; }
  static V Zero() { return false; }
  static V NullRead(const V& v) { return v; }
  static std::u16string FieldType() { return u"boolean"; }
  static std::string_view ClassName() { return "TomBooleanProperty"; }
  static auto NoDefault(const TOmPropertyDef& d) { return Make<TomBooleanProperty>(d, false); }
};

// The foreign kind is the double and not the date kind, because date and date-time properties can
// be compared with each other, as the mixed cases in the compare table do.
template <>
struct Kind<TomDateTimeProperty> {
  using V = TDateTime;
  using Foreign = TomDoubleProperty;
  static V Small() { return 45000.25; }
  // The variant value of this kind is its printed text, so the round trip needs a time that the
  // text can carry: .75 of a day is exactly 18:00:00.
  static V Large() { return 45001.75; }
  static V Zero() { return 0.0; }
  static V NullRead(const V& v) { return v; }
  static std::u16string FieldType() { return u"datetime"; }
  static std::string_view ClassName() { return "TomDateTimeProperty"; }
  static auto NoDefault(const TOmPropertyDef& d) { return Make<TomDateTimeProperty>(d, 0.0); }
};

// Both samples are whole days. This kind prints only the day, so a fraction would be lost in the
// round trip through its text.
template <>
struct Kind<TomDateProperty> {
  using V = TDateTime;
  using Foreign = TomDoubleProperty;
  static V Small() { return 45000.0; }
  static V Large() { return 45001.0; }
  static V Zero() { return 0.0; }
  static V NullRead(const V& v) { return v; }
  static std::u16string FieldType() { return u"date"; }
  static std::string_view ClassName() { return "TomDateProperty"; }
  static auto NoDefault(const TOmPropertyDef& d) { return Make<TomDateProperty>(d, 0.0); }
};

template <>
struct Kind<TomGuidProperty> {
  using V = TGUID;
  using Foreign = TomStringProperty;
  // The text of this GUID starts with 00000001 and that of Large with 0123ABCD, so it sorts first
  // at the second digit.
  static V Small() { return TGUID{1, 0, 0, {}}; }
  static V Large() { return kSampleGuid; }
  static V Zero() { return {}; }
  static V NullRead(const V&) { return {}; }
  static std::u16string FieldType() { return u"guid"; }
  static std::string_view ClassName() { return "TomGuidProperty"; }
  static auto NoDefault(const TOmPropertyDef& d) {
    return Make<TomGuidProperty>(d, std::u16string_view());
  }
};

template <class P>
class TomEachPropertyKind : public ::testing::Test {
 protected:
  using K = Kind<P>;
  // The default is applied only if it differs from the one the kind ignores. Passing Large gives a
  // property that is not null and clean under each definition; passing Small does not do so for
  // the boolean kind.
  static std::unique_ptr<P> With(const TOmPropertyDef& aDef, const typename K::V& aDefault) {
    return Make<P>(aDef, aDefault);
  }
};

using Kinds = ::testing::Types<TomStringProperty, TomIntegerProperty, TomInt64Property,
                               TomDoubleProperty, TomCurrencyProperty, TomBooleanProperty,
                               TomDateTimeProperty, TomDateProperty, TomGuidProperty>;
// Puts the class name in place of the type's index in the test names, so a run lists
// TomEachPropertyKind/TomStringProperty.NamesItsKind and a filter can pick one kind.
struct KindName {
  template <class P>
  static std::string GetName(int) {
    return std::string(P::kClassName);
  }
};
TYPED_TEST_SUITE(TomEachPropertyKind, Kinds, KindName);

TYPED_TEST(TomEachPropertyKind, NamesItsKind) {
  using K = Kind<TypeParam>;
  auto p = K::NoDefault(kPlain);
  EXPECT_EQ(p->FieldType(), K::FieldType());
  EXPECT_EQ(p->ClassName(), K::ClassName());
  // The class reference makes properties of this very kind, under its name.
  const TomPropertyClass type = p->ClassType();
  EXPECT_EQ(type.ClassName(), K::ClassName());
  const std::unique_ptr<TOmProperty> made = type.Create(&kPlain);
  // typeid compares the exact dynamic type of the object made. A dynamic_cast would also accept a
  // class derived from the kind.
  EXPECT_EQ(typeid(*made), typeid(TypeParam));
}

TYPED_TEST(TomEachPropertyKind, FreshNullableReadsNullValue) {
  using K = Kind<TypeParam>;
  auto p = K::NoDefault(kNullable);
  EXPECT_TRUE(p->IsNull());
  EXPECT_FALSE(p->IsDirty());
  // The stored value is still zero, but the integer kinds read -1 here because the null flag is
  // set.
  EXPECT_EQ(p->Value(), K::NullRead(K::Zero()));
  EXPECT_TRUE(p->AsTValue().IsEmpty());
}

// Guards against a constructor that handles an ignored default as an applied one: the key must
// stay dirty, and the integer kinds must hold 0, not the -1 that was passed in.
TYPED_TEST(TomEachPropertyKind, UnappliedDefaultKeepsBaseState) {
  using K = Kind<TypeParam>;
  auto key = K::NoDefault(kKey);
  EXPECT_FALSE(key->IsNull());
  EXPECT_TRUE(key->IsDirty());
  EXPECT_EQ(key->Value(), K::Zero());
}

// The equality test looks at the stored value, not at the null flag.
TYPED_TEST(TomEachPropertyKind, AssigningStoredValueToFreshNullableChangesNothing) {
  using K = Kind<TypeParam>;
  auto p = K::NoDefault(kNullable);
  // Zero is what a fresh property already stores, so SetValue finds nothing to change and leaves
  // both flags alone. An integer property assigned 0 in this state still reads -1.
  p->SetValue(K::Zero());
  EXPECT_TRUE(p->IsNull());
  EXPECT_FALSE(p->IsDirty());
}

TYPED_TEST(TomEachPropertyKind, AssigningNewValueClearsNullAndMarksDirty) {
  using K = Kind<TypeParam>;
  auto p = K::NoDefault(kNullable);
  p->SetValue(K::Large());
  EXPECT_FALSE(p->IsNull());
  EXPECT_TRUE(p->IsDirty());
  EXPECT_EQ(p->Value(), K::Large());

  // The dirty mark is taken off by hand so that the second, equal assignment can be seen to leave
  // it off.
  p->SetIsDirty(false);
  p->SetValue(K::Large());
  EXPECT_FALSE(p->IsDirty());
}

TYPED_TEST(TomEachPropertyKind, AppliedDefaultLeavesNotNullAndClean) {
  using K = Kind<TypeParam>;
  // The two definitions start from opposite states, one null and clean, the other not null and
  // dirty. An applied default has to bring both to the same state.
  for (const TOmPropertyDef* def : {&kNullable, &kKey}) {
    // The call needs this-> because the fixture is a dependent base class, whose members a plain
    // name does not find inside a typed test.
    auto p = this->With(*def, K::Large());
    EXPECT_FALSE(p->IsNull()) << def->FieldName.View();
    EXPECT_FALSE(p->IsDirty()) << def->FieldName.View();
    EXPECT_EQ(p->Value(), K::Large());
  }
}

TYPED_TEST(TomEachPropertyKind, ClearResetsStoredValue) {
  using K = Kind<TypeParam>;
  auto p = this->With(kNullable, K::Large());
  p->Clear();
  EXPECT_TRUE(p->IsNull());
  EXPECT_TRUE(p->IsDirty());
  EXPECT_EQ(p->Value(), K::NullRead(K::Zero()));
  // While the property is null an integer kind reads -1 whatever it stores. Dropping the flag
  // exposes the stored value and shows that Clear reset it to zero instead of just marking it
  // null.
  p->SetIsNull(false);
  EXPECT_EQ(p->Value(), K::Zero());
}

// The check for pfNullable must come before any change, so that a failed Clear leaves value and
// flags as they were.
TYPED_TEST(TomEachPropertyKind, ClearOnNotNullableRaisesAndKeepsValue) {
  using K = Kind<TypeParam>;
  auto p = this->With(kPlain, K::Large());
  EXPECT_THROW(p->Clear(), EAssertionFailed);
  EXPECT_FALSE(p->IsNull());
  EXPECT_FALSE(p->IsDirty());
  EXPECT_EQ(p->Value(), K::Large());
}

TYPED_TEST(TomEachPropertyKind, CopyFromCopiesValueWithoutMarkingDirty) {
  using K = Kind<TypeParam>;
  auto source = this->With(kNullable, K::Large());
  source->SetIsDirty(true);
  auto target = K::NoDefault(kNullable);
  // With false as second argument the target ends up dirty. The second half of the test passes
  // true, and there the target stays clean although its value changes and the source is dirty.
  target->CopyFrom(*source, false);
  EXPECT_EQ(target->Value(), K::Large());
  EXPECT_FALSE(target->IsNull());
  EXPECT_TRUE(target->IsDirty());

  auto clean = this->With(kNullable, K::Small());
  // For the boolean kind Small is the ignored default, so the property is still null at this
  // point. Both flags are set by hand to give every kind the same start: not null and clean.
  clean->SetIsNull(false);
  clean->SetIsDirty(false);
  clean->CopyFrom(*source, true);
  EXPECT_EQ(clean->Value(), K::Large());
  EXPECT_FALSE(clean->IsDirty());
}

// Integer, text and GUID kinds copy the source's Value (the null reading), the
// others the stored value.
TYPED_TEST(TomEachPropertyKind, CopyFromNullSourceCopiesWhatValueReads) {
  using K = Kind<TypeParam>;
  auto source = NullHolding<TypeParam>(K::Large());
  // The target starts with the very value that the source stores under its null flag, so a change
  // of the target's stored value can come only from the null reading.
  auto target = this->With(kNullable, K::Large());
  target->CopyFrom(*source, false);
  EXPECT_TRUE(target->IsNull());
  target->SetIsNull(false);
  // For the integer kind the source stores 7 but reads -1, and -1 is what the target now holds. A
  // double source stores and reads 2.25, so its target keeps 2.25.
  EXPECT_EQ(target->Value(), K::NullRead(K::Large()));
}

TYPED_TEST(TomEachPropertyKind, OtherKindRaisesInvalidCastAfterBaseStep) {
  using K = Kind<TypeParam>;
  // Built without a default, the foreign property is null. That null flag is what the base step of
  // CopyFrom hands over before the cast to the own kind fails.
  typename K::Foreign foreign(nullptr, &kNullable);
  auto p = this->With(kNullable, K::Large());
  // A try block is used instead of EXPECT_THROW because the message is checked too; ADD_FAILURE
  // reports the case where nothing is raised.
  try {
    p->CopyFrom(foreign, false);
    ADD_FAILURE() << "no error";
  } catch (const EInvalidCast& e) {
    EXPECT_EQ(e.Message(), "Invalid class typecast");
  }
  EXPECT_TRUE(p->IsNull());  // the base step ran
  // The cast fails before the value is assigned, so only the flag has changed. With the flag
  // dropped again the old value is readable.
  p->SetIsNull(false);
  EXPECT_EQ(p->Value(), K::Large());
  EXPECT_THROW((void)p->Compare(foreign), EInvalidCast);
}

TYPED_TEST(TomEachPropertyKind, CompareOrdersByValue) {
  using K = Kind<TypeParam>;
  auto small = this->With(kPlain, K::Small());
  auto large = this->With(kPlain, K::Large());
  // A different definition on purpose: flags of the definition have no part in the comparison,
  // only the values do.
  auto largeToo = this->With(kNullable, K::Large());
  EXPECT_LT(small->Compare(*large), 0);
  EXPECT_GT(large->Compare(*small), 0);
  EXPECT_EQ(large->Compare(*largeToo), 0);
}

TYPED_TEST(TomEachPropertyKind, HashIgnoresNullFlag) {
  using K = Kind<TypeParam>;
  auto p = this->With(kNullable, K::Large());
  auto same = this->With(kPlain, K::Large());
  const std::int32_t hash = p->GetHashCode();
  EXPECT_EQ(same->GetHashCode(), hash);
  // The hash is taken from the stored value. An integer property holding 7 hashes to 7 also while
  // it is null and reads -1.
  p->SetIsNull(true);
  EXPECT_EQ(p->GetHashCode(), hash);
}

TYPED_TEST(TomEachPropertyKind, VariantValueRoundTrips) {
  using K = Kind<TypeParam>;
  // Several kinds pass through text that depends on the locale, such as the dates, so the locale
  // is fixed first. The setting is process-wide and stays after the test.
  std::setlocale(LC_ALL, "C");
  auto p = this->With(kPlain, K::Large());
  auto q = K::NoDefault(kNullable);
  q->SetAsTValue(p->AsTValue());
  q->SetIsNull(false);  // the text kind stores without touching the flag
  EXPECT_EQ(q->Value(), K::Large());

  q->SetIsDirty(false);
  // An empty variant acts like Clear on a nullable property: null and dirty afterwards. The mark
  // was taken off just before, so it must come from this call.
  q->SetAsTValue(TValue());
  EXPECT_TRUE(q->IsNull());
  EXPECT_TRUE(q->IsDirty());
}

TYPED_TEST(TomEachPropertyKind, ClassReferenceCreatesZeroState) {
  using K = Kind<TypeParam>;
  const TomPropertyClass kind = TomPropertyClass::Of<TypeParam>();
  std::unique_ptr<TOmProperty> p = kind.Create(&kKey);
  // ASSERT stops the test here on a wrong type, because the static_cast in the last line relies on
  // this check.
  ASSERT_NE(dynamic_cast<TypeParam*>(p.get()), nullptr);
  EXPECT_TRUE(kind.IsInstance(p.get()));
  EXPECT_TRUE(kind.InheritsFrom(TomPropertyClass::Of<TOmProperty>()));
  EXPECT_FALSE(p->IsNull());
  EXPECT_TRUE(p->IsDirty());
  EXPECT_EQ(static_cast<TypeParam&>(*p).Value(), K::Zero());
}

// ---------------------------------------------------------------------------
// Compare, per kind

struct CompareCase {
  const char* Name;
  // Run builds its properties and compares them only when the test runs, so the table itself holds
  // no property objects.
  std::function<std::int32_t()> Run;
  // Compared exactly and not just by sign: texts give the difference of the first unequal
  // characters, while the number, boolean and date cases give -1, 0 or 1.
  std::int32_t Expected;
};

class TomPropertyCompare : public ::testing::TestWithParam<CompareCase> {};

TEST_P(TomPropertyCompare, GivesExpectedOrder) { EXPECT_EQ(GetParam().Run(), GetParam().Expected); }

// Takes its arguments by value, so a text literal arrives as a pointer to static storage and the
// closure can keep it. Both properties are temporaries that live until Compare has returned.
template <class P, class A, class B>
std::function<std::int32_t()> Cmp(A a, B b) {
  return [a, b] { return Make<P>(kPlain, a)->Compare(*Make<P>(kPlain, b)); };
}

// This form builds the left side with a given maker, for example NullHolding. Callers name V
// explicitly so that the compiler can pick the right instance of the maker template when its
// address is taken.
template <class P, class V>
std::function<std::int32_t()> Cmp(std::unique_ptr<P> (*aMake)(const V&), V a, V b) {
  return [aMake, a, b] { return aMake(a)->Compare(*Make<P>(kPlain, b)); };
}

using S = TomStringProperty;
// A date value counts days, so one millisecond is 1/86400000. In the table below shifts of 0.3 ms,
// and of 0.2 ms back across midnight, still compare equal, while a full millisecond gives -1.
constexpr double kMs = 1.0 / 86400000.0;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int32_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

// Takes the amount in ten-thousandths: Curr(15000) is 1.5.
TCurrency Curr(std::int64_t aScaled) { return TCurrency::FromScaled(aScaled); }

// Some expected values worked out: a against c is 97 - 99 = -2; A against z is -25 once both have
// the same case; the accented letters are not folded, so their codes differ by 32. Doubles 1E-13
// apart at 1.0 are equal and 1E-11 apart are not; at 1E20 a gap of 1E7 is the same 1E-13 in
// proportion and again equal, while 1E9 is 1E-11 and counts. Near zero 5E-13 and -4E-13 are 9E-13
// apart and equal, though their signs differ.
INSTANTIATE_TEST_SUITE_P(
    Compare, TomPropertyCompare,
    ::testing::Values(
        CompareCase{"TextIgnoresAsciiCase", Cmp<S>(u"abc", u"ABC"), 0},
        CompareCase{"TextPrefixSortsFirst", Cmp<S>(u"a", u"ab"), -1},
        CompareCase{"TextLongerSortsLast", Cmp<S>(u"ab", u"a"), 1},
        CompareCase{"TextDifferenceNotClamped", Cmp<S>(u"a", u"c"), -2},
        CompareCase{"TextMixedCaseDifference", Cmp<S>(u"A", u"z"), -25},
        CompareCase{"TextNonAsciiKeepsCase", Cmp<S>(u"\u00e9", u"\u00c9"), 0xE9 - 0xC9},
        CompareCase{"TextNullUsesStoredValue",
                    [] {
                      auto p = Make<S>(kNullable);
                      // The own side is compared by its stored x, which equals X apart from case,
                      // hence 0. Had it been read through Value it would be the empty text and
                      // sort first.
                      p->SetAsTValue(TValue(u"x"));  // stays null
                      return p->Compare(*Make<S>(kPlain, u"X"));
                    },
                    0},
        CompareCase{"IntegerExtremesDoNotOverflow", Cmp<TomIntegerProperty>(kI32Min, kI32Max), -1},
        CompareCase{"IntegerExtremesReversed", Cmp<TomIntegerProperty>(kI32Max, kI32Min), 1},
        CompareCase{"IntegerOtherNullReadsMinusOne",
                    [] {
                      auto other = NullHolding<TomIntegerProperty>(5);
                      // The fresh left side stores 0 and the null right side reads -1, so the
                      // result is 1. Comparing with the stored 5 would give -1.
                      return Make<TomIntegerProperty>(kPlain)->Compare(*other);
                    },
                    1},
        CompareCase{"IntegerOwnNullUsesStoredValue",
                    Cmp<TomIntegerProperty, std::int32_t>(&NullHolding<TomIntegerProperty>, 5, 5),
                    0},
        CompareCase{"Int64ExtremesDoNotOverflow", Cmp<TomInt64Property>(kI64Min, kI64Max), -1},
        CompareCase{"Int64MinusOneEqualsNullOther",
                    [] {
                      auto own = Make<TomInt64Property>(kPlain);
                      // The value is assigned and not passed as default, because -1 is the default
                      // this kind ignores and 0 would stay stored.
                      own->SetValue(-1);
                      return own->Compare(*NullHolding<TomInt64Property>(std::int64_t{7}));
                    },
                    0},
        CompareCase{"DoubleWithinTolerance", Cmp<TomDoubleProperty>(1.0, 1.0 + 1E-13), 0},
        CompareCase{"DoubleBeyondTolerance", Cmp<TomDoubleProperty>(1.0, 1.0 + 1E-11), -1},
        CompareCase{"DoubleAbsoluteFloorNearZero", Cmp<TomDoubleProperty>(5E-13, -4E-13), 0},
        CompareCase{"DoubleRelativeForLargeValues", Cmp<TomDoubleProperty>(1E20, 1E20 + 1E7), 0},
        CompareCase{"DoubleLargeValuesApart", Cmp<TomDoubleProperty>(1E20 + 1E9, 1E20), 1},
        CompareCase{"DoubleEqualInfinities", Cmp<TomDoubleProperty>(kInf, kInf), 0},
        CompareCase{"CurrencyOneCountApart", Cmp<TomCurrencyProperty>(Curr(15000), Curr(15001)),
                    -1},
        CompareCase{"CurrencySignsApart", Cmp<TomCurrencyProperty>(Curr(1), Curr(-1)), 1},
        CompareCase{"CurrencyExtremes", Cmp<TomCurrencyProperty>(Curr(kI64Min), Curr(kI64Max)),
                    -1},
        // The relative tolerance swallows one count of a very large amount.
        CompareCase{"CurrencyLargeWithinTolerance",
                    Cmp<TomCurrencyProperty>(Curr(50'000'000'000'000'000),
                                             Curr(50'000'000'000'000'001)),
                    0},
        CompareCase{"BooleanFalseFirst", Cmp<TomBooleanProperty>(false, true), -1},
        CompareCase{"BooleanTrueLast", Cmp<TomBooleanProperty>(true, false), 1},
        CompareCase{"DateTimeSameMillisecond",
                    Cmp<TomDateTimeProperty>(45000.5, 45000.5 + 0.3 * kMs), 0},
        CompareCase{"DateTimeNextMillisecond",
                    Cmp<TomDateTimeProperty>(45000.5, 45000.5 + 1.0 * kMs), -1},
        CompareCase{"DateTimeAcrossMidnightSameInstant",
                    Cmp<TomDateTimeProperty>(45000.0 - 0.2 * kMs, 45000.0), 0},
        CompareCase{"DateTimeDifferentDays", Cmp<TomDateTimeProperty>(45000.9, 44999.95), 1},
        CompareCase{"DateAgainstDateTime",
                    [] {
                      // Both kinds hold a day count, and the time of day takes part: midnight of
                      // day 45000 sorts before noon of the same day.
                      return Make<TomDateProperty>(kPlain, 45000.0)
                          ->Compare(*Make<TomDateTimeProperty>(kPlain, 45000.5));
                    },
                    -1},
        CompareCase{"DateTimeAgainstDate",
                    [] {
                      return Make<TomDateTimeProperty>(kPlain, 45000.5)
                          ->Compare(*Make<TomDateProperty>(kPlain, 45000.0));
                    },
                    1}),
    [](const auto& info) { return std::string(info.param.Name); });

// GUIDs order by their texts, not by the bytes in memory.
TEST(TomGuidProperty, CompareFollowsGuidTexts) {
  // The first pair tells the two orders apart. With the low byte first in memory, 0x01000000
  // begins with byte 00 and 0x00000002 with byte 02, so a byte comparison would put the first GUID
  // in front; as text 01000000 sorts after 00000002. The second pair sets a letter digit against a
  // decimal one, the third differs in the last digit only.
  const std::vector<std::pair<TGUID, TGUID>> pairs{
      {TGUID{0x01000000, 0, 0, {}}, TGUID{0x00000002, 0, 0, {}}},
      {TGUID{0x0000000A, 0, 0, {}}, TGUID{0x00000009, 0, 0, {}}},
      {kSampleGuid,
       TGUID{0x0123ABCD, 0x4567, 0x89EF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEE}}},
      {kSampleGuid, kSampleGuid},
      {TGUID{}, kSampleGuid}};
  for (const auto& [a, b] : pairs) {
    // The expected number comes from comparing the two texts, so the size of the result has to
    // match as well as its sign.
    const std::int32_t expected = CompareTextAscii(GuidToText(a), GuidToText(b));
    EXPECT_EQ(Make<TomGuidProperty>(kPlain, a)->Compare(*Make<TomGuidProperty>(kPlain, b)),
              expected)
        << "between " << Utf16ToUtf8(GuidToText(a)) << " and " << Utf16ToUtf8(GuidToText(b));
  }
  // Checks the sign for the first pair without the text helper, so the test does not rest on that
  // helper alone.
  EXPECT_GT(Make<TomGuidProperty>(kPlain, pairs[0].first)
                ->Compare(*Make<TomGuidProperty>(kPlain, pairs[0].second)),
            0);
}

// ---------------------------------------------------------------------------
// Text forms and variant values, in the C locale

class TomPropertyText : public ::testing::Test {
 protected:
  // The locale is process-wide and another test may have changed it, so it is set before each
  // test. The C locale has the point as decimal separator, which the expected texts contain.
  void SetUp() override { std::setlocale(LC_ALL, "C"); }
};

// Null with the zero state beneath it, as opposed to NullHolding, which keeps a real value under
// the flag.
template <class P>
std::unique_ptr<P> NullOf() {
  return Make<P>(kNullable);
}

TEST_F(TomPropertyText, ToStringPerKind) {
  struct Case {
    const char* Name;
    std::u16string Actual;
    std::u16string Expected;
  };
  // A null property prints as the empty text, except for the GUID kind, which prints the zero GUID
  // whether it is null or not. Currency drops trailing zeros: -15000 ten-thousandths print as
  // -1.5, while 123456 needs all four decimals, 12.3456.
  const Case cases[] = {
      {"Text", Make<S>(kPlain, u"abc")->ToString(), u"abc"},
      {"TextNull", NullHolding<S>(std::u16string(u"abc"))->ToString(), u""},
      {"Integer", Make<TomIntegerProperty>(kPlain, -42)->ToString(), u"-42"},
      {"IntegerNull", NullHolding<TomIntegerProperty>(5)->ToString(), u""},
      {"Int64Min", Make<TomInt64Property>(kPlain, kI64Min)->ToString(), u"-9223372036854775808"},
      {"Double", Make<TomDoubleProperty>(kPlain, 1.5)->ToString(), u"1.5"},
      {"DoubleNull", NullHolding<TomDoubleProperty>(1.5)->ToString(), u""},
      {"Currency", Make<TomCurrencyProperty>(kPlain, Curr(123456))->ToString(), u"12.3456"},
      {"CurrencyShort", Make<TomCurrencyProperty>(kPlain, Curr(-15000))->ToString(), u"-1.5"},
      {"BooleanTrue", Make<TomBooleanProperty>(kPlain, true)->ToString(), u"True"},
      {"BooleanFalse", Make<TomBooleanProperty>(kPlain, false)->ToString(), u"False"},
      {"BooleanNull", NullHolding<TomBooleanProperty>(true)->ToString(), u""},
      {"DateTimeNull", NullHolding<TomDateTimeProperty>(45000.5)->ToString(), u""},
      {"Guid", Make<TomGuidProperty>(kPlain, kSampleGuid)->ToString(),
       u"{0123ABCD-4567-89EF-0123-456789ABCDEF}"},
      {"GuidNull", NullOf<TomGuidProperty>()->ToString(),
       u"{00000000-0000-0000-0000-000000000000}"},
      {"GuidNotNullZero", Make<TomGuidProperty>(kPlain)->ToString(),
       u"{00000000-0000-0000-0000-000000000000}"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Actual, c.Expected) << c.Name;
}

TEST_F(TomPropertyText, DateKindsPrintLocaleForms) {
  // A value with a time of day, 18:00, so that the day form and the day-and-time form must differ.
  // The expected texts come from the locale functions and not from literals.
  const TDateTime v = 45000.75;
  auto dateTime = Make<TomDateTimeProperty>(kPlain, v);
  auto date = Make<TomDateProperty>(kPlain, v);
  EXPECT_EQ(dateTime->ToString(), DateTimeToStr(v));
  EXPECT_EQ(date->ToString(), DateToStr(v));
  EXPECT_NE(date->ToString(), dateTime->ToString());
  // The variant of both date kinds carries this text and not the day number.
  EXPECT_EQ(dateTime->AsTValue(), TValue(DateTimeToStr(v)));
  EXPECT_EQ(date->AsTValue(), TValue(DateToStr(v)));
  // At exactly midnight a date-time property prints the day alone, the same text as a date.
  EXPECT_EQ(Make<TomDateTimeProperty>(kPlain, 45000.0)->ToString(), DateToStr(45000.0));
}

TEST_F(TomPropertyText, AsTValuePerKind) {
  struct Case {
    const char* Name;
    TValue Actual;
    TValue Expected;
  };
  // The variant keeps the type of the kind, so the 32-bit and the 64-bit 5 are separate cases. A
  // null GUID gives an empty variant although its ToString prints the zero GUID.
  const Case cases[] = {
      {"Text", Make<S>(kPlain, u"abc")->AsTValue(), TValue(u"abc")},
      {"Integer", Make<TomIntegerProperty>(kPlain, 5)->AsTValue(), TValue(std::int32_t{5})},
      {"Int64", Make<TomInt64Property>(kPlain, std::int64_t{5})->AsTValue(),
       TValue(std::int64_t{5})},
      {"Double", Make<TomDoubleProperty>(kPlain, 1.5)->AsTValue(), TValue(1.5)},
      {"Currency", Make<TomCurrencyProperty>(kPlain, Curr(15000))->AsTValue(), TValue(Curr(15000))},
      {"Boolean", Make<TomBooleanProperty>(kPlain, true)->AsTValue(), TValue(true)},
      {"Guid", Make<TomGuidProperty>(kPlain, kSampleGuid)->AsTValue(),
       TValue(u"{0123ABCD-4567-89EF-0123-456789ABCDEF}")},
      {"GuidNull", NullOf<TomGuidProperty>()->AsTValue(), TValue()},
      {"TextNull", NullHolding<S>(std::u16string(u"abc"))->AsTValue(), TValue()},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Actual, c.Expected) << c.Name;
}

// Setting the variant value, per kind: the state afterwards.
struct SetCase {
  const char* Name;
  std::function<std::unique_ptr<TOmProperty>()> MakeProperty;
  TValue Input;
  // Gets the base class and casts to the concrete kind itself, since the value's type differs from
  // case to case. The two fields after it are the flags expected after the assignment.
  std::function<void(const TOmProperty&)> Check;
  bool Null;
  bool Dirty;
};

class TomPropertySetTValue : public ::testing::TestWithParam<SetCase> {
 protected:
  void SetUp() override { std::setlocale(LC_ALL, "C"); }
};

TEST_P(TomPropertySetTValue, StoresConvertedValue) {
  const SetCase& c = GetParam();
  std::unique_ptr<TOmProperty> p = c.MakeProperty();
  p->SetAsTValue(c.Input);
  c.Check(*p);
  EXPECT_EQ(p->IsNull(), c.Null);
  EXPECT_EQ(p->IsDirty(), c.Dirty);
}

template <class P, class... TArgs>
std::function<std::unique_ptr<TOmProperty>()> Maker(const TOmPropertyDef& aDef, TArgs... aArgs) {
  // The definition is captured by reference and used when the test runs, so it must be one of the
  // constants with static lifetime; a temporary would be gone by then. The arguments are copied
  // into the closure.
  return [&aDef, aArgs...]() -> std::unique_ptr<TOmProperty> { return Make<P>(aDef, aArgs...); };
}

template <class P, class V>
std::function<void(const TOmProperty&)> ValueIs(V aExpected) {
  return [aExpected](const TOmProperty& p) {
    // The cast is to a reference, so a property of another kind throws instead of giving a null
    // pointer.
    EXPECT_EQ(dynamic_cast<const P&>(p).Value(), aExpected);
  };
}

// Reads RawValue, because a text property filled through a variant can still be null, and Value
// would then return the empty text in place of what was stored.
std::function<void(const TOmProperty&)> RawTextIs(std::u16string aExpected) {
  return [aExpected](const TOmProperty& p) {
    EXPECT_EQ(dynamic_cast<const S&>(p).RawValue(), aExpected);
  };
}

using I32 = TomIntegerProperty;
using B = TomBooleanProperty;

// Cases that expect false for the boolean kind start from true, as an equal value would leave the
// property clean. The integer 12 set again from the text 12 shows that rule. Other numbers: the
// text 2.5 becomes 25000 ten-thousandths, 9000000000 does not fit 32 bits, and the emptied integer
// stores 0 although it would read -1.
INSTANTIATE_TEST_SUITE_P(
    SetAsTValue, TomPropertySetTValue,
    ::testing::Values(
        SetCase{"TextStoredWithoutTouchingFlags", Maker<S>(kNullable), TValue(u"x"),
                RawTextIs(u"x"), true, false},
        SetCase{"TextFromNumber", Maker<S>(kPlain), TValue(std::int32_t{12}), RawTextIs(u"12"),
                false, false},
        SetCase{"IntegerFromText", Maker<I32>(kNullable), TValue(u"12"), ValueIs<I32>(12), false,
                true},
        SetCase{"IntegerSameValueStaysClean", Maker<I32>(kNullable, 12), TValue(u"12"),
                ValueIs<I32>(12), false, false},
        SetCase{"IntegerFromInt64", Maker<I32>(kNullable), TValue(std::int64_t{-7}),
                ValueIs<I32>(-7), false, true},
        SetCase{"Int64FromText", Maker<TomInt64Property>(kNullable), TValue(u"9000000000"),
                ValueIs<TomInt64Property>(std::int64_t{9000000000}), false, true},
        SetCase{"DoubleFromText", Maker<TomDoubleProperty>(kNullable), TValue(u"1.5"),
                ValueIs<TomDoubleProperty>(1.5), false, true},
        SetCase{"DoubleFromInteger", Maker<TomDoubleProperty>(kNullable), TValue(std::int32_t{2}),
                ValueIs<TomDoubleProperty>(2.0), false, true},
        SetCase{"CurrencyFromText", Maker<TomCurrencyProperty>(kNullable), TValue(u"2.5"),
                ValueIs<TomCurrencyProperty>(Curr(25000)), false, true},
        SetCase{"CurrencyFromDouble", Maker<TomCurrencyProperty>(kNullable), TValue(1.25),
                ValueIs<TomCurrencyProperty>(Curr(12500)), false, true},
        SetCase{"BooleanFromOne", Maker<B>(kNullable), TValue(u"1"), ValueIs<B>(true), false, true},
        SetCase{"BooleanFromMinusOne", Maker<B>(kNullable), TValue(u"-1"), ValueIs<B>(true), false,
                true},
        SetCase{"BooleanFromUpperTrue", Maker<B>(kNullable), TValue(u"TRUE"), ValueIs<B>(true),
                false, true},
        SetCase{"BooleanFromZero", Maker<B>(kPlain, true), TValue(u"0"), ValueIs<B>(false), false,
                true},
        SetCase{"BooleanFromFalseText", Maker<B>(kPlain, true), TValue(u"false"), ValueIs<B>(false),
                false, true},
        SetCase{"BooleanFromInteger", Maker<B>(kPlain, true), TValue(std::int32_t{0}),
                ValueIs<B>(false), false, true},
        SetCase{"DateTimeFromDouble", Maker<TomDateTimeProperty>(kNullable), TValue(45000.5),
                ValueIs<TomDateTimeProperty>(45000.5), false, true},
        SetCase{"GuidFromLowerCaseText", Maker<TomGuidProperty>(kNullable),
                TValue(u"{0123abcd-4567-89ef-0123-456789abcdef}"),
                ValueIs<TomGuidProperty>(kSampleGuid), false, true},
        SetCase{"EmptyClears", Maker<I32>(kNullable, 5), TValue(),
                [](const TOmProperty& p) { EXPECT_EQ(dynamic_cast<const I32&>(p).RawValue(), 0); },
                true, true}),
    [](const auto& info) { return std::string(info.param.Name); });

// A value that cannot be taken raises and leaves the property as it was.
struct SetErrorCase {
  const char* Name;
  std::function<std::unique_ptr<TOmProperty>()> MakeProperty;
  TValue Input;
  // The exact class name of the error. The test catches the common base class, so the name is what
  // tells a conversion error from a cast error.
  const char* ErrorClass;
  // A part the message must contain; an empty one matches every message, so those cases check the
  // class alone.
  const char* MessagePart;
};

class TomPropertySetTValueError : public ::testing::TestWithParam<SetErrorCase> {
 protected:
  void SetUp() override { std::setlocale(LC_ALL, "C"); }
};

TEST_P(TomPropertySetTValueError, RaisesAndKeepsProperty) {
  const SetErrorCase& c = GetParam();
  std::unique_ptr<TOmProperty> p = c.MakeProperty();
  const std::u16string before = p->ToString();
  // Text and hash together cover the property's state: the text depends on the null flag, the hash
  // on the stored value alone.
  const std::int32_t hashBefore = p->GetHashCode();
  try {
    p->SetAsTValue(c.Input);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), c.ErrorClass);
    EXPECT_THAT(e.Message(), HasSubstr(c.MessagePart));
  }
  EXPECT_EQ(p->ToString(), before);
  EXPECT_EQ(p->GetHashCode(), hashBefore);
  // Holds only because each case starts from an applied default, which leaves the property not
  // null and clean. A new case needs such a default too.
  EXPECT_FALSE(p->IsNull());
  EXPECT_FALSE(p->IsDirty());
}

// Text that does not parse gives the first class; a variant of a type or range the kind does not
// take gives the second.
constexpr const char* kConvert = "EConvertError";
constexpr const char* kCast = "EInvalidCast";

// The 64-bit number 2 to the power of 40 is refused as a cast error and not cut down to 32 bits,
// which would give 0. The GUID kind turns a number into text before parsing, so the number 5 ends
// as a conversion error that quotes '5'.
INSTANTIATE_TEST_SUITE_P(
    SetAsTValue, TomPropertySetTValueError,
    ::testing::Values(
        SetErrorCase{"IntegerBadText", Maker<I32>(kNullable, 5), TValue(u"abc"), kConvert, "'abc'"},
        SetErrorCase{"IntegerFromDouble", Maker<I32>(kNullable, 5), TValue(1.5), kCast, ""},
        SetErrorCase{"IntegerFromLargeInt64", Maker<I32>(kNullable, 5),
                     TValue(std::int64_t{1} << 40), kCast, ""},
        SetErrorCase{"Int64FractionText", Maker<TomInt64Property>(kNullable, std::int64_t{5}),
                     TValue(u"1.5"), kConvert, "'1.5'"},
        SetErrorCase{"DoubleBadText", Maker<TomDoubleProperty>(kNullable, 2.5), TValue(u"x1"),
                     kConvert, "'x1'"},
        SetErrorCase{"DoubleFromBoolean", Maker<TomDoubleProperty>(kNullable, 2.5), TValue(true),
                     kCast, ""},
        SetErrorCase{"CurrencyBadText", Maker<TomCurrencyProperty>(kNullable, Curr(5)),
                     TValue(u"abc"), kConvert, "'abc'"},
        SetErrorCase{"BooleanYes", Maker<B>(kNullable, true), TValue(u"yes"), kConvert, "'yes'"},
        SetErrorCase{"BooleanFromDouble", Maker<B>(kNullable, true), TValue(1.5), kCast, ""},
        SetErrorCase{"DateTimeBadText", Maker<TomDateTimeProperty>(kNullable, 45000.5),
                     TValue(u"no date"), kConvert, "'no date'"},
        SetErrorCase{"DateTimeFromBoolean", Maker<TomDateTimeProperty>(kNullable, 45000.5),
                     TValue(true), kCast, ""},
        SetErrorCase{"GuidWithoutBraces", Maker<TomGuidProperty>(kNullable, kSampleGuid),
                     TValue(u"0123ABCD-4567-89EF-0123-456789ABCDEF"), kConvert, "0123ABCD"},
        SetErrorCase{"GuidFromNumber", Maker<TomGuidProperty>(kNullable, kSampleGuid),
                     TValue(std::int32_t{5}), kConvert, "'5'"},
        SetErrorCase{"EmptyOnNotNullable", Maker<I32>(kPlain, 5), TValue(), "EAssertionFailed",
                     "attempt to clear non-nullable property VALUE"}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// Hashes: lookup3 over the bytes in memory order, low byte first

std::int32_t HashOf(std::initializer_list<std::uint8_t> aBytes) {
  const std::vector<std::uint8_t> bytes(aBytes);
  // The cast keeps the 32 bits and reads them as signed, matching the type GetHashCode returns.
  // The 0 is the start value of the hash.
  return static_cast<std::int32_t>(HashLittle(bytes.data(), bytes.size(), 0));
}

TEST(TomPropertyHash, HashesPerKind) {
  struct Case {
    const char* Name;
    std::int32_t Actual;
    std::int32_t Expected;
  };
  // The integer and boolean kinds are their own hash. The others hash their bytes: 10000 is
  // 0x2710, hence 10 27 and six zeros; 1.0 is 0x3FF0000000000000, so it ends in F0 3F. In a GUID
  // the first three fields are stored low byte first and the last eight bytes in written order.
  // For no bytes lookup3 returns its start constant 0xDEADBEEF, which is -559038737 as a signed
  // number.
  const Case cases[] = {
      {"TextEmpty", Make<S>(kPlain)->GetHashCode(), -559038737},
      {"TextUtf16Bytes", Make<S>(kPlain, u"a\u0101")->GetHashCode(), HashOf({0x61, 0, 0x01, 0x01})},
      {"IntegerIsValue", Make<I32>(kPlain, -5)->GetHashCode(), -5},
      {"BooleanTrue", Make<B>(kPlain, true)->GetHashCode(), 1},
      {"BooleanFalse", Make<B>(kPlain, false)->GetHashCode(), 0},
      {"Int64", Make<TomInt64Property>(kPlain, std::int64_t{0x0102030405060708})->GetHashCode(),
       HashOf({8, 7, 6, 5, 4, 3, 2, 1})},
      {"Double", Make<TomDoubleProperty>(kPlain, 1.0)->GetHashCode(),
       HashOf({0, 0, 0, 0, 0, 0, 0xF0, 0x3F})},
      {"Currency", Make<TomCurrencyProperty>(kPlain, Curr(10000))->GetHashCode(),
       HashOf({0x10, 0x27, 0, 0, 0, 0, 0, 0})},
      {"DateTime", Make<TomDateTimeProperty>(kPlain, 1.0)->GetHashCode(),
       HashOf({0, 0, 0, 0, 0, 0, 0xF0, 0x3F})},
      {"Guid", Make<TomGuidProperty>(kPlain, kSampleGuid)->GetHashCode(),
       HashOf({0xCD, 0xAB, 0x23, 0x01, 0x67, 0x45, 0xEF, 0x89, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB,
               0xCD, 0xEF})},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Actual, c.Expected) << c.Name;
}

// ---------------------------------------------------------------------------
// Kind-specific rules

TEST(TomStringProperty, ValueIsCaseSensitiveWhileCompareIsNot) {
  auto p = Make<S>(kNullable, u"abc");
  EXPECT_FALSE(p->IsNull());
  EXPECT_FALSE(p->IsDirty());
  // The equality test of SetValue respects case, so ABC replaces abc and marks the property dirty,
  // while Compare folds ASCII case and still finds the two equal.
  p->SetValue(u"ABC");
  EXPECT_TRUE(p->IsDirty());
  EXPECT_EQ(p->Value(), u"ABC");
  EXPECT_EQ(p->Compare(*Make<S>(kPlain, u"abc")), 0);
}

// The text a property keeps, through the assignments that reach it: a text is
// replaced by a longer, a shorter and an equally long one (which reuses the
// block), by a part of itself, and by texts whose length needs more than 16
// bits (the length is kept in two code units in front of the text).
TEST(TomStoredText, KeepsEveryAssignedText) {
  const std::u16string big(70000, u'x');
  // 65537 is 0x10001, so a length cut to 16 bits would read as 1. The z at the end shows that the
  // last character was copied as well.
  const std::u16string bigger = std::u16string(65536, u'y') + u"z";
  struct Case {
    const char* Name;
    std::u16string_view Before;
    // Receives the view of the text currently held, so a case can return a part of that same block
    // as the new text.
    std::function<std::u16string_view(std::u16string_view)> Next;  // from the text held
    std::u16string Expected;
  };
  const std::vector<Case> cases = {
      {"longer", u"ab", [](auto) { return std::u16string_view(u"abcdefghijklmnop"); },
       u"abcdefghijklmnop"},
      {"shorter", u"abcdefghijklmnop", [](auto) { return std::u16string_view(u"ab"); }, u"ab"},
      {"same length", u"abcd", [](auto) { return std::u16string_view(u"wxyz"); }, u"wxyz"},
      {"empty", u"abcd", [](auto) { return std::u16string_view(); }, u""},
      {"own tail", u"abcdef", [](auto aHeld) { return aHeld.substr(2); }, u"cdef"},
      {"own text", u"abcdef", [](auto aHeld) { return aHeld; }, u"abcdef"},
      {"above 16 bits", u"a", [&](auto) { return std::u16string_view(big); }, big},
      {"length 65537", u"", [&](auto) { return std::u16string_view(bigger); }, bigger},
  };
  for (const Case& c : cases) {
    TomStoredText text;
    text.Assign(c.Before);
    EXPECT_EQ(text.View(), c.Before) << c.Name;
    // The argument may point into the very block being replaced. For the own tail, abcdef from
    // position 2 must come out as cdef, so Assign may not release or overwrite the old characters
    // before it has taken them over.
    text.Assign(c.Next(text.View()));
    EXPECT_EQ(text.View(), c.Expected) << c.Name;
  }
}

// A text lent a place (a piece of its object's block of a row's texts) moves
// to a block of its own when it changes, also to a text of the same length,
// leaving the place as it was lent (a storage engine reads the row's text as
// loaded there), and never frees the place: the place here is on the stack,
// which a sanitizer build would report being freed.
TEST(TomStoredText, LentPlaceKeepsItsTextAndIsNeverFreed) {
  // Declared before the text object and therefore destroyed after it, so the place outlives the
  // text that borrows it. SpaceFor counts the two length units as well as the characters.
  char16_t place[TomStoredText::SpaceFor(5)] = {};
  TomStoredText text;
  text.Assign(u"own");
  // The text already has a block of its own here, so Lend must also cope with replacing one.
  text.Lend(place, u"hello");
  EXPECT_EQ(text.View(), u"hello");
  // The characters start two units into the place, behind the length. The cast makes this a check
  // of the address, not of the characters.
  EXPECT_EQ(static_cast<const void*>(text.View().data()), place + 2);
  // Same length, so the new text would fit where the old one is; it has to move all the same,
  // because the lent place must go on reading hello.
  text.Assign(u"HELLO");
  EXPECT_EQ(text.View(), u"HELLO");
  EXPECT_NE(static_cast<const void*>(text.View().data()), place + 2);
  EXPECT_EQ(std::u16string_view(place + 2, 5), u"hello");
  text.Assign(u"HeLLO");  // an own block of the same length is reused
  EXPECT_EQ(text.View(), u"HeLLO");
  text.Assign(u"longer text");
  EXPECT_EQ(text.View(), u"longer text");
  EXPECT_EQ(std::u16string_view(place + 2, 5), u"hello");
  // Lending works again after the text has moved to an own block, and Clear then has to let go of
  // the place without freeing it.
  text.Lend(place, u"again");
  text.Clear();
  EXPECT_EQ(text.View(), u"");
  text.Lend(place, u"last");  // freed with the text, as lent
}

// LoadText sets a text as SetValue does, taking its block from the parent's
// text space while that has room, and a block of its own once it has not.
TEST(TomStringProperty, LoadTextTakesTheParentsTextSpaceWhileItHasRoom) {
  TOmObject parent;
  // The parent adopts each property built with it and frees it later, so the test keeps plain
  // pointers and deletes nothing.
  auto* first = new TomStringProperty(&parent, &kNullable);
  auto* second = new TomStringProperty(&parent, &kNullable);
  auto* third = new TomStringProperty(&parent, &kPlain, u"same");
  // Room for one text of three characters and one of a single character. After abc is loaded, de
  // does not fit into the rest.
  parent.ReserveTextSpace(TomStoredText::SpaceFor(3) + TomStoredText::SpaceFor(1));
  first->LoadText(u"abc");
  EXPECT_EQ(first->Value(), u"abc");
  EXPECT_FALSE(first->IsNull());
  EXPECT_TRUE(first->IsDirty());
  // Offset 2 and not 0, since the two units that hold the length come first in the space. The
  // offset is npos for a text that lies outside it.
  EXPECT_EQ(parent.TextSpaceOffset(first->RawValue()), 2u);
  EXPECT_EQ(parent.TextSpaceAt(2, 3), u"abc");
  second->LoadText(u"de");  // one unit too long for what is left
  EXPECT_EQ(second->Value(), u"de");
  EXPECT_EQ(parent.TextSpaceOffset(second->RawValue()), std::u16string_view::npos);
  EXPECT_EQ(parent.TextSpaceAt(2, 4), u"") << "beyond what was handed out";
  third->LoadText(u"same");
  EXPECT_FALSE(third->IsDirty()) << "an equal text changes nothing";
  // The text de took nothing from the space, so the room for one character is still there when
  // this is loaded.
  third->LoadText(u"x");
  EXPECT_EQ(third->Value(), u"x");
  // An assignment after loading moves this text to a block of its own. The checks that follow make
  // sure that neither its neighbour nor the loaded copy was overwritten.
  first->SetValue(u"a longer text than before");
  EXPECT_EQ(first->Value(), u"a longer text than before");
  EXPECT_EQ(third->Value(), u"x");
  EXPECT_EQ(parent.TextSpaceAt(2, 3), u"abc") << "the text as loaded stays in place";
}

// LoadUtf8 is LoadText of the bytes read as Utf8ToUtf16 reads them, in the
// parent's text space or not, and tells ASCII (which the engine's values as read
// may keep by place) from anything else.
struct TLoadUtf8Case {
  const char* fName;
  std::string fBytes;
  // What LoadUtf8 is expected to return: true if all bytes are ASCII.
  bool fAscii;
};

// The second part of the parameter says whether the parent has text space reserved, so each text
// is loaded once in place and once into a block of its own.
class LoadUtf8Test : public testing::TestWithParam<std::tuple<TLoadUtf8Case, bool>> {};

TEST_P(LoadUtf8Test, LoadsWhatUtf8ToUtf16Reads) {
  const auto& [test, withRoom] = GetParam();
  TOmObject parent;
  auto* property = new TomStringProperty(&parent, &kNullable);
  // The byte count is enough room, because valid UTF-8 never turns into more UTF-16 units than it
  // has bytes: an accented letter takes two bytes and one unit, the astral character four bytes
  // and two units.
  if (withRoom) parent.ReserveTextSpace(TomStoredText::SpaceFor(test.fBytes.size()));
  EXPECT_EQ(property->LoadUtf8(test.fBytes), test.fAscii);
  EXPECT_EQ(property->Value(), Utf8ToUtf16(test.fBytes));
  EXPECT_FALSE(property->IsNull());
  EXPECT_TRUE(property->IsDirty());
  EXPECT_EQ(parent.TextSpaceOffset(property->RawValue()),
            withRoom ? std::size_t{2} : std::u16string_view::npos);
  // Changing the value afterwards must work from both kinds of block, and with reserved space it
  // must leave the loaded text where it was.
  property->SetValue(u"changed");
  EXPECT_EQ(property->Value(), u"changed");
  if (withRoom) {
    EXPECT_EQ(parent.TextSpaceAt(2, Utf8ToUtf16(test.fBytes).size()), Utf8ToUtf16(test.fBytes))
        << "the text as loaded stays in place";
  }
}

// Some literals are split in two because a hex escape takes every hex digit that follows: without
// the split the e after \x9F would become part of the escape. The last two texts are not valid
// UTF-8, one with a byte that never occurs in it and one ending inside a three-byte sequence; both
// must load as Utf8ToUtf16 reads them.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadUtf8Test,
    testing::Combine(testing::Values(TLoadUtf8Case{"Ascii", "Robert Walker <rw@example.com>", true},
                                     TLoadUtf8Case{"Accented", "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln", false},
                                     TLoadUtf8Case{"Astral", "\xF0\x9F\x98\x80 smile", false},
                                     TLoadUtf8Case{"InvalidByte", "abc\xFF" "def", false},
                                     TLoadUtf8Case{"CutSequence", "ends in \xE2\x82", false}),
                     testing::Bool()),
    [](const auto& aInfo) {
      // Each text runs twice, so the suffix is needed to keep the test names unique.
      return std::string(std::get<0>(aInfo.param).fName) + (std::get<1>(aInfo.param) ? "InPlace" : "OwnBlock");
    });

TEST(TomStringProperty, LoadUtf8OfAnEqualOrEmptyTextDoesWhatLoadTextDoes) {
  TOmObject parent;
  auto* same = new TomStringProperty(&parent, &kPlain, u"same");
  auto* empty = new TomStringProperty(&parent, &kNullable);
  auto* emptyAsText = new TomStringProperty(&parent, &kNullable);
  parent.ReserveTextSpace(64);
  // The return value tells about the bytes, not about a change: it is true for ASCII even when the
  // text is equal and nothing is stored.
  EXPECT_TRUE(same->LoadUtf8("same"));
  EXPECT_FALSE(same->IsDirty()) << "an equal text changes nothing";
  EXPECT_TRUE(empty->LoadUtf8(""));
  emptyAsText->LoadText(u"");
  EXPECT_EQ(empty->Value(), u"");
  // The flags are compared with those LoadText leaves on a like property, so the two ways of
  // loading stay in step whatever that state is.
  EXPECT_EQ(empty->IsNull(), emptyAsText->IsNull());
  EXPECT_EQ(empty->IsDirty(), emptyAsText->IsDirty());
}

TEST(TomStringProperty, CopyFromAndCompareUseTheHeldTexts) {
  auto source = Make<S>(kNullable, u"Some longer text than a few units");
  auto target = Make<S>(kNullable, u"x");
  target->CopyFrom(*source, true);
  EXPECT_EQ(target->Value(), source->Value());
  EXPECT_EQ(target->Compare(*source), 0);
  // Copying from a cleared source must empty the target's stored text too, not just set its flag.
  // RawValue shows that, and so does the hash, which is the one for no bytes.
  source->Clear();
  target->CopyFrom(*source, true);
  EXPECT_TRUE(target->IsNull());
  EXPECT_EQ(target->RawValue(), u"");
  EXPECT_EQ(target->GetHashCode(), static_cast<std::int32_t>(0xDEADBEEF));
}

TEST(TomDoubleProperty, AssigningNaNAlwaysStores) {
  auto p = Make<TomDoubleProperty>(kPlain, std::nan(""));
  EXPECT_TRUE(std::isnan(p->Value()));
  EXPECT_FALSE(p->IsDirty());
  // NaN is unequal to itself, so the equality test never finds it already stored, and assigning it
  // marks the property dirty each time.
  p->SetValue(std::nan(""));
  EXPECT_TRUE(p->IsDirty());
}

TEST(TomIntegerProperty, LoadValueMarksDirtyOnlyWhenValueChanges) {
  auto p = Make<I32>(kNullable);
  // Differs from SetValue, which leaves a fresh nullable property null when given 0. LoadValue
  // clears the null flag here, yet does not mark the property dirty, because the stored 0 has not
  // changed.
  p->LoadValue(false, TValue(std::int32_t{0}));
  EXPECT_FALSE(p->IsNull());
  EXPECT_FALSE(p->IsDirty());
  // The empty variant makes the property null again without the dirty mark that setting it through
  // SetAsTValue would leave.
  p->LoadValue(true, TValue());
  EXPECT_TRUE(p->IsNull());
  EXPECT_FALSE(p->IsDirty());
  p->LoadValue(true, TValue(std::int32_t{7}));
  EXPECT_FALSE(p->IsNull());
  EXPECT_TRUE(p->IsDirty());
  // The loading state must not last beyond the call.
  EXPECT_FALSE(p->IsLoading());
}

TEST(TomGuidProperty, GuidDefaultMakesOnlyRecordGuidDirty) {
  // A new GUID differs from the stored zero, so the default is assigned in both cases, and only
  // the record GUID definition leaves it marked as a change.
  EXPECT_TRUE(Make<TomGuidProperty>(kRecordGuid, NewGuid())->IsDirty());
  EXPECT_FALSE(Make<TomGuidProperty>(kNullable, NewGuid())->IsDirty());
  auto zero = Make<TomGuidProperty>(kNullable, TGUID{});
  EXPECT_TRUE(zero->IsNull());  // equal to the stored value: nothing assigned
  EXPECT_FALSE(zero->IsDirty());
}

TEST(TomGuidProperty, TextDefaultIsParsedAndClean) {
  // Hex digits are accepted in either case. The same definition is dirty with a TGUID default, so
  // the text form of the constructor has to end clean by itself.
  auto p = Make<TomGuidProperty>(kRecordGuid, u"{0123abcd-4567-89ef-0123-456789ABCDEF}");
  EXPECT_EQ(p->Value(), kSampleGuid);
  EXPECT_FALSE(p->IsNull());
  EXPECT_FALSE(p->IsDirty());
  EXPECT_TRUE(Make<TomGuidProperty>(kNullable, u"")->IsNull());
  // The text is parsed inside the constructor, so a malformed default raises there and no property
  // comes into being.
  EXPECT_THROW(Make<TomGuidProperty>(kPlain, u"{0123abcd}"), EConvertError);
}

// ---------------------------------------------------------------------------
// Properties inside a parent object

inline constexpr TOmPropertyDef kTKey{"K_INT", "", {pfReadOnly, pfPrimaryKey}};
inline constexpr TOmPropertyDef kTName{"NAME", "", {}};
inline constexpr TOmPropertyDef kTId{"T_ID", "", {pfRecordGuid}};

// A small parent class whose constructor adds one key property. The parent holds that property, so
// the member is a plain pointer without ownership.
class TomT : public TomClass<TomT, "TomT"> {
 public:
  TomT() { k = NewProperty<TomIntegerProperty>(kTKey, -1); }
  TomIntegerProperty* k;
};

TEST(TomPropertyClass, CreateInAppendsToParent) {
  TomT parent;
  EXPECT_EQ(parent.k->Index(), 0);
  EXPECT_EQ(parent.k->ParentObj(), &parent);
  // The default -1 was ignored, so the key keeps the dirty mark its definition starts with.
  EXPECT_TRUE(parent.k->IsDirty());

  // The new property goes behind the key that the constructor added at index 0, so its index is 1.
  TOmProperty& p = TomPropertyClass::Of<TomStringProperty>().CreateIn(parent, &kTName);
  EXPECT_EQ(p.Index(), 1);
  EXPECT_EQ(p.ParentObj(), &parent);
  EXPECT_EQ(parent.PropertiesCount(), 2);
  EXPECT_EQ(parent.GetProperty(1), &p);

  // The base class is abstract and cannot be created. The error has to come before anything is
  // added, so the count stays at 2.
  EXPECT_THROW((void)TomPropertyClass::Of<TOmProperty>().CreateIn(parent, &kTName), EAbstractError);
  EXPECT_EQ(parent.PropertiesCount(), 2);
}

// A text default that does not parse must fail before the parent adopts the
// property; otherwise the parent would later free it a second time.
TEST(TomGuidProperty, BadTextDefaultLeavesParentUntouched) {
  TomT parent;
  // When a constructor throws, the language releases the memory that new obtained. The parent must
  // therefore not know the property yet, which the count and the missing record GUID confirm.
  EXPECT_THROW((void)new TomGuidProperty(&parent, &kTId, u"not a guid"), EConvertError);
  EXPECT_EQ(parent.PropertiesCount(), 1);
  EXPECT_EQ(parent.RecordGuid(), nullptr);
  // The same call with a text that parses is adopted by the parent, and pfRecordGuid in the
  // definition makes it the property that RecordGuid returns.
  auto* id = new TomGuidProperty(&parent, &kTId, u"{0123ABCD-4567-89EF-0123-456789ABCDEF}");
  EXPECT_EQ(id->Index(), 1);
  EXPECT_EQ(parent.RecordGuid(), id);
}

}  // namespace
}  // namespace om
