// Tests of the property base: the null/dirty state table, the assertion
// failures, LoadValue and the null-state hook.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "omCore.h"
#include "omTestPlatform.h"

namespace om {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

// Drives a probe property that holds no value through the null and dirty flags of the property
// base, and compares the outcome with tables of expected states. The table tests build fresh
// properties per case and act on them; the transition and copy tests first call Prepare, which
// sets the flags through the public setters and zeroes the notification counter, so what is
// counted afterwards belongs to the tested step. StateOf then reads both flags back as one
// comparable pair. The last tests leave properties aside and check how CurrentUserIdentity builds
// its text from environment variables, with a fixture that puts the variables back.
inline constexpr TOmPropertyDef kNullable{"NOTE", "", {pfNullable}};
inline constexpr TOmPropertyDef kPlain{"NAME", "", {}};
// A property with this definition is not null but dirty from the start, unlike one with kPlain,
// which starts clean.
inline constexpr TOmPropertyDef kKey{"K_INT", "", {pfReadOnly, pfPrimaryKey}};

// A concrete property without a value that counts null-state notifications and
// records what LoadValue hands to SetAsTValue.
class TProbeProperty : public TOmProperty, public IomNullStateListener {
 public:
  using TOmProperty::TOmProperty;
  std::string_view ClassName() const override { return "TProbeProperty"; }
  std::u16string FieldType() const override { return u"probe"; }
  TValue AsTValue() const override { return {}; }
  // Text "throw" raises; an integer assigns "not null" through the setter.
  void SetAsTValue(const TValue& aValue) override {
    // Sampled before the branches below, so the flag is recorded even when the text "throw" makes
    // this call raise.
    LoadingSeen = IsLoading();
    if (aValue == TValue(u"throw")) throw EConvertError("probe");
    // Uses the ordinary setter, so a null property turns not null and dirty here, even while it is
    // loading. Values of other kinds leave both flags alone.
    if (aValue.Kind() == TValue::TKind::Int32) SetIsNull(false);
  }
  std::int32_t Compare(const TOmProperty&) const override { return 0; }
  // Counts calls and looks at no state, so a notification without a change of state still shows up
  // in the count.
  void PropertyNullStateChanged() override { ++HookCalls; }

  int HookCalls = 0;
  // Holds what the latest SetAsTValue saw. It starts false, so finding it true proves that the
  // setter ran and ran during a load.
  bool LoadingSeen = false;
};

// The two flags as one value, so that a single comparison checks both and a failure shows them
// together. In the tables {true, false} reads as null and clean.
struct TState {
  bool Null;
  bool Dirty;
  friend bool operator==(const TState&, const TState&) = default;
  // Google Test finds this by argument-dependent lookup and prints with it when a comparison
  // fails, for example {null=1, dirty=0}.
  friend void PrintTo(const TState& s, std::ostream* os) {
    *os << "{null=" << s.Null << ", dirty=" << s.Dirty << "}";
  }
};

TState StateOf(const TOmProperty& p) { return {p.IsNull(), p.IsDirty()}; }

// Brings a property into a state through the public setters, then forgets the
// notifications that took.
void Prepare(TProbeProperty& p, TState s) {
  // Null must be set before dirty, because a change of the null flag marks the property dirty. For
  // {false, false}, a fresh nullable property goes from {true, false} to {false, true}, and the
  // next line cleans it. A non-nullable property skips this step, so s.Null has no effect on it
  // and its cases must ask for not null.
  if (p.IsNullable()) p.SetIsNull(s.Null);
  p.SetIsDirty(s.Dirty);
  // The null setter notifies even when nothing changes, so without this reset a case would start
  // with a count of 1.
  p.HookCalls = 0;
}

// --- creation ---------------------------------------------------------------

struct CreationCase {
  const char* Name;
  const TOmPropertyDef* Def;
  TState Expected;
};

class TOmPropertyCreation : public ::testing::TestWithParam<CreationCase> {};

// No setter runs before the checks, so the flags seen come from the definition alone. The null
// first argument leaves the property without a parent and with index -1.
TEST_P(TOmPropertyCreation, StartsWithFlagsOfDefinition) {
  const CreationCase& c = GetParam();
  TProbeProperty p(nullptr, c.Def);
  EXPECT_EQ(StateOf(p), c.Expected);
  EXPECT_EQ(p.Index(), -1);
  EXPECT_EQ(p.ParentObj(), nullptr);
  EXPECT_EQ(p.Tag(), 0);
  EXPECT_FALSE(p.IsLoading());
  // Compares addresses: the property refers to the definition it was given, not to a copy.
  EXPECT_EQ(p.PropertyDef(), c.Def);
  EXPECT_EQ(p.FieldName(), c.Def->FieldName.View());
}

// The Name of each case becomes part of the test name, so it must be unique within its table and
// consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(TOmProperty, TOmPropertyCreation,
                         ::testing::Values(CreationCase{"Nullable", &kNullable, {true, false}},
                                           CreationCase{"NotNullable", &kPlain, {false, false}},
                                           CreationCase{"PrimaryKey", &kKey, {false, true}}),
                         [](const auto& info) { return std::string(info.param.Name); });

// --- state transitions ------------------------------------------------------

struct TransitionCase {
  const char* Name;
  TState Start;
  std::function<void(TProbeProperty&)> Event;
  TState Expected;
  // Notifications caused by Event alone, as Prepare has already zeroed the counter.
  int HookCalls;
};

class TOmPropertyTransition : public ::testing::TestWithParam<TransitionCase> {};

// Uses the nullable definition throughout, since a start state of null cannot be reached with
// another one.
TEST_P(TOmPropertyTransition, FollowsStateTable) {
  const TransitionCase& c = GetParam();
  TProbeProperty p(nullptr, &kNullable);
  Prepare(p, c.Start);
  c.Event(p);
  EXPECT_EQ(StateOf(p), c.Expected);
  EXPECT_EQ(p.HookCalls, c.HookCalls);
}

// These three operations are kept apart from the table because kClear and kSetNull also serve the
// assertion table, where the same calls on a non-nullable property must raise.
const auto kClear = [](TProbeProperty& p) { p.Clear(); };
const auto kSetNull = [](TProbeProperty& p) { p.SetIsNull(true); };
const auto kSetNotNull = [](TProbeProperty& p) { p.SetIsNull(false); };

// A change of the null flag marks the property dirty, while setting the value it already has
// leaves the dirty flag as it was. So SetNullOnNotNull goes from {false, false} to {true, true},
// but SetNullOnNullClean stays {true, false}. Changing the dirty flag alone notifies nobody.
INSTANTIATE_TEST_SUITE_P(
    TOmProperty, TOmPropertyTransition,
    ::testing::Values(
        TransitionCase{"ClearNotNull", {false, false}, kClear, {true, true}, 1},
        // Already null: nothing changes and nobody is told.
        TransitionCase{"ClearNullClean", {true, false}, kClear, {true, false}, 0},
        TransitionCase{"ClearNullDirty", {true, true}, kClear, {true, true}, 0},
        TransitionCase{"SetNullOnNotNull", {false, false}, kSetNull, {true, true}, 1},
        // The setter notifies even when the state does not change.
        TransitionCase{"SetNullOnNullClean", {true, false}, kSetNull, {true, false}, 1},
        TransitionCase{"SetNotNullOnNull", {true, false}, kSetNotNull, {false, true}, 1},
        TransitionCase{"SetNotNullOnNotNullClean", {false, false}, kSetNotNull, {false, false}, 1},
        TransitionCase{"SetDirty",
                       {true, false},
                       [](TProbeProperty& p) { p.SetIsDirty(true); },
                       {true, true},
                       0},
        TransitionCase{"SetClean",
                       {false, true},
                       [](TProbeProperty& p) { p.SetIsDirty(false); },
                       {false, false},
                       0}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- CopyFrom ----------------------------------------------------------------

struct CopyCase {
  const char* Name;
  const TOmPropertyDef* TargetDef;
  TState Target;
  const TOmPropertyDef* SourceDef;
  TState Source;
  // False takes over both flags of the source. True takes over the null flag only, ignores the
  // source's dirty flag and marks the target dirty if its null flag changed.
  bool ValueOnly;
  TState Expected;
};

class TOmPropertyCopyFrom : public ::testing::TestWithParam<CopyCase> {};

// Both sides are prepared, because a fresh nullable property is null and would not match most
// start states. The hook must stay silent even where the copy changes the null flag, and the
// source must come out unchanged.
TEST_P(TOmPropertyCopyFrom, CopiesFlagsWithoutNotifying) {
  const CopyCase& c = GetParam();
  TProbeProperty target(nullptr, c.TargetDef);
  TProbeProperty source(nullptr, c.SourceDef);
  Prepare(target, c.Target);
  Prepare(source, c.Source);
  target.CopyFrom(source, c.ValueOnly);
  EXPECT_EQ(StateOf(target), c.Expected);
  EXPECT_EQ(target.HookCalls, 0);
  EXPECT_EQ(StateOf(source), c.Source);
}

// In ValueOnlyTurningNullMarksDirty a clean source {true, false} turns the target from {false,
// false} to {true, true}: the dirty flag records the change and is not copied. A non-nullable
// source may be copied into a nullable target; the opposite direction raises and is covered by the
// assertion table.
INSTANTIATE_TEST_SUITE_P(TOmProperty, TOmPropertyCopyFrom,
                         ::testing::Values(CopyCase{"AllCopiesNullAndDirty",
                                                    &kNullable,
                                                    {false, false},
                                                    &kNullable,
                                                    {true, true},
                                                    false,
                                                    {true, true}},
                                           CopyCase{"AllCopiesCleanFlag",
                                                    &kNullable,
                                                    {false, true},
                                                    &kNullable,
                                                    {false, false},
                                                    false,
                                                    {false, false}},
                                           CopyCase{"AllCopiesNotNull",
                                                    &kNullable,
                                                    {true, false},
                                                    &kNullable,
                                                    {false, false},
                                                    false,
                                                    {false, false}},
                                           CopyCase{"ValueOnlySameNullKeepsClean",
                                                    &kNullable,
                                                    {false, false},
                                                    &kNullable,
                                                    {false, true},
                                                    true,
                                                    {false, false}},
                                           CopyCase{"ValueOnlySameNullKeepsDirty",
                                                    &kNullable,
                                                    {false, true},
                                                    &kNullable,
                                                    {false, false},
                                                    true,
                                                    {false, true}},
                                           CopyCase{"ValueOnlyTurningNullMarksDirty",
                                                    &kNullable,
                                                    {false, false},
                                                    &kNullable,
                                                    {true, false},
                                                    true,
                                                    {true, true}},
                                           CopyCase{"ValueOnlyTurningNotNullMarksDirty",
                                                    &kNullable,
                                                    {true, false},
                                                    &kNullable,
                                                    {false, false},
                                                    true,
                                                    {false, true}},
                                           CopyCase{"NotNullableFromNotNullable",
                                                    &kPlain,
                                                    {false, false},
                                                    &kKey,
                                                    {false, true},
                                                    false,
                                                    {false, true}},
                                           CopyCase{"NullableFromNotNullable",
                                                    &kNullable,
                                                    {true, true},
                                                    &kPlain,
                                                    {false, false},
                                                    false,
                                                    {false, false}}),
                         [](const auto& info) { return std::string(info.param.Name); });

// --- assertions --------------------------------------------------------------

struct AssertionCase {
  const char* Name;
  std::function<void(TProbeProperty&)> Operation;
  // The message up to the position suffix. The line number in that suffix is not compared, so
  // edits that move the assertion do not break the test.
  std::string Text;
};

class TOmPropertyAssertion : public ::testing::TestWithParam<AssertionCase> {};

TEST_P(TOmPropertyAssertion, RaisesBeforeChangingAnything) {
  const AssertionCase& c = GetParam();
  // Both dirty values are tried, because starting dirty would hide an operation that wrongly marks
  // the property, and starting clean one that wrongly cleans it.
  for (bool dirty : {false, true}) {
    TProbeProperty p(nullptr, &kPlain);
    p.SetIsDirty(dirty);
    try {
      c.Operation(p);
      // Not fatal, so the state checks after the catch still run when nothing was raised.
      ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed& e) {
      EXPECT_THAT(e.Message(), StartsWith(c.Text + " (omCore, line "));
      EXPECT_THAT(e.Message(), EndsWith(")"));
    }
    // The parentheses are needed: the preprocessor would otherwise split the macro argument at the
    // comma inside the braces.
    EXPECT_EQ(StateOf(p), (TState{false, dirty}));
    EXPECT_EQ(p.HookCalls, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    TOmProperty, TOmPropertyAssertion,
    ::testing::Values(
        AssertionCase{"ClearNotNullable", kClear,
                      "Internal Error (attempt to clear non-nullable property NAME)."},
        AssertionCase{"SetNullNotNullable", kSetNull, "Internal Error (Property is not nullable)."},
        // The source's definition counts, not whether it holds a value now.
        AssertionCase{"CopyFromNullableSource",
                      [](TProbeProperty& p) {
                        TProbeProperty source(nullptr, &kNullable);
                        source.SetIsNull(false);
                        p.CopyFrom(source, false);
                      },
                      "Internal Error (Property is not nullable and aSource is nullable)."}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- LoadValue and the hook -------------------------------------------------

TEST(TOmProperty, LoadValueSetsNullWithoutDirtyAndLoadingFlag) {
  TProbeProperty p(nullptr, &kNullable);
  // A fresh nullable property is already null, so it is first made not null to let the load bring
  // about a visible change.
  Prepare(p, {false, false});
  // The text is neither "throw" nor an integer, so the probe's setter touches no flag and the null
  // state comes from the first argument.
  p.LoadValue(true, TValue(u"x"));
  EXPECT_TRUE(p.LoadingSeen);
  EXPECT_FALSE(p.IsLoading());
  EXPECT_EQ(StateOf(p), (TState{true, false}));
  EXPECT_EQ(p.HookCalls, 0);
}

// If the loading flag survived the exception, later null-state notifications of this property
// would stay suppressed.
TEST(TOmProperty, LoadValueResetsLoadingWhenSetterRaises) {
  TProbeProperty p(nullptr, &kNullable);
  EXPECT_THROW(p.LoadValue(false, TValue(u"throw")), EConvertError);
  EXPECT_TRUE(p.LoadingSeen);
  EXPECT_FALSE(p.IsLoading());
  // The property started null, so the null argument had already been applied when the setter
  // raised, and it is not rolled back.
  EXPECT_FALSE(p.IsNull());
}

TEST(TOmProperty, HookIsSilentWhileLoadingOnly) {
  TProbeProperty p(nullptr, &kNullable);
  p.LoadValue(true, TValue(std::int32_t{1}));  // the setter turns it not null
  // The load first applies null, then the setter turns it off and marks the property dirty.
  // Loading silences the hook but does not stop the setter from marking.
  EXPECT_EQ(StateOf(p), (TState{false, true}));
  EXPECT_EQ(p.HookCalls, 0);
  p.SetIsNull(true);
  EXPECT_EQ(p.HookCalls, 1);
}

TEST(TOmProperty, ToStringNamesNullOrClass) {
  TProbeProperty p(nullptr, &kNullable);
  EXPECT_EQ(p.ToString(), u"(null)");
  p.SetIsNull(false);
  EXPECT_EQ(p.ToString(), u"(TProbeProperty)");
  // The probe overrides neither ToString nor GetHashCode, so these are the answers of the base,
  // and the hash is 0 even though the property is not null.
  EXPECT_EQ(p.GetHashCode(), 0);
}

TEST(TOmProperty, FlagAccessorsReadDefinition) {
  static constexpr TOmPropertyDef kAll{
      "ALL", "Caption", {pfNullable, pfWritable, pfTransient, pfHidden, pfNotReportable}};
  TProbeProperty p(nullptr, &kAll);
  EXPECT_TRUE(p.IsWritable());
  EXPECT_TRUE(p.IsTransient());
  EXPECT_TRUE(p.IsHidden());
  // The flag is stored negatively: pfNotReportable makes the answer false, and a definition
  // without it is reportable, as the last check of this test shows.
  EXPECT_FALSE(p.IsReportable());
  EXPECT_FALSE(p.IsReadOnly());
  EXPECT_FALSE(p.IsRecordGuid());
  EXPECT_FALSE(p.IsProtected());
  EXPECT_EQ(p.Caption(), "Caption");
  EXPECT_TRUE(TProbeProperty(nullptr, &kPlain).IsReportable());
}

TEST(TOmProperty, ClassTypeOfUnknownKindIsAbstractBase) {
  TProbeProperty p(nullptr, &kPlain);
  EXPECT_EQ(p.ClassType(), TomPropertyClass::Of<TOmProperty>());
  // The base class serves as the answer for an unknown kind but cannot be instantiated, so Create
  // raises.
  EXPECT_THROW((void)TomPropertyClass::Of<TOmProperty>().Create(&kPlain), EAbstractError);
}

// Saves the identity variables and restores them when the test ends.
class CurrentUserIdentityTest : public ::testing::Test {
 protected:
  // A variable that a test changes must be listed here, or TearDown will not restore it for the
  // tests that follow.
  static constexpr const char* kNames[] = {"USERDOMAIN", "USERNAME", "COMPUTERNAME"};
  void SetUp() override {
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      // The text is copied, because a later change of the environment may invalidate the pointer
      // from getenv. A std::string must not be built from null, so an unset variable is saved as
      // empty and told apart from a truly empty one by Set.
      fSaved.push_back({name, v ? v : "", v != nullptr});
    }
  }
  void TearDown() override {
    for (const auto& s : fSaved) {
      // A null pointer removes the variable again, where an empty string would leave it set.
      test::SetEnvironment(s.Name, s.Set ? s.Value.c_str() : nullptr);
    }
  }

 private:
  struct TSaved {
    const char* Name;
    std::string Value;
    bool Set;
  };
  std::vector<TSaved> fSaved;
};

TEST_F(CurrentUserIdentityTest, JoinsEnvironmentVariables) {
  test::SetEnvironment("USERDOMAIN", "OFFICE");
  test::SetEnvironment("USERNAME", "jörg");
  test::SetEnvironment("COMPUTERNAME", "DESK1");
  EXPECT_EQ(CurrentUserIdentity(), u"OFFICE\\jörg on DESK1");
}

#ifdef _WIN32
// Windows sets all three for every logon; a process without them records them empty.
TEST_F(CurrentUserIdentityTest, UnsetVariablesAreEmpty) {
  for (const char* name : kNames) test::SetEnvironment(name, nullptr);
  EXPECT_EQ(CurrentUserIdentity(), u"\\ on ");
}
#else
// Regression: with the Windows variables unset every row was stamped "\ on ".
TEST_F(CurrentUserIdentityTest, UnsetVariablesComeFromTheSystem) {
  // The returned record lies in storage that a later account lookup may overwrite, so the name is
  // copied into a string before CurrentUserIdentity is called.
  const passwd* account = ::getpwuid(::geteuid());
  ASSERT_NE(account, nullptr);
  // The zeroed buffer and the size of 255 keep a terminating zero in place even if the host name
  // is cut off.
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const std::u16string user = Utf8ToUtf16(account->pw_name);
  const std::u16string hostName = Utf8ToUtf16(host);
  // With an empty user or host name the expected text would shrink towards the bare separators,
  // and the comparison below would prove little.
  ASSERT_FALSE(user.empty());
  ASSERT_FALSE(hostName.empty());

  for (const char* name : kNames) test::SetEnvironment(name, nullptr);
  // The domain has no substitute from the system and stays empty, so the text begins with the
  // backslash.
  EXPECT_EQ(CurrentUserIdentity(), u"\\" + user + u" on " + hostName);

  // Each variable that is set still wins over the system's answer.
  test::SetEnvironment("USERNAME", "ann");
  EXPECT_EQ(CurrentUserIdentity(), u"\\ann on " + hostName);
  // Unset again so that the last check covers the opposite mix: domain and computer from
  // variables, user from the system.
  test::SetEnvironment("USERNAME", nullptr);
  test::SetEnvironment("COMPUTERNAME", "DESK1");
  test::SetEnvironment("USERDOMAIN", "OFFICE");
  EXPECT_EQ(CurrentUserIdentity(), u"OFFICE\\" + user + u" on DESK1");
}
#endif

}  // namespace
}  // namespace om
