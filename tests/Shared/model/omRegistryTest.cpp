// Tests of TObjectRegistry and the process-wide ObjectRegistry().
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "omCore.h"
#include "omCoreRegistry.h"

namespace om {
namespace {

// Exercises a registry that maps names and aliases to classes. The fixture gives its tests a fresh
// TObjectRegistry, so registrations in one cannot clash with those in another, while the last test
// looks at the shared object behind ObjectRegistry(). Names and aliases share one set of keys: a
// lookup finds either kind, a clash between them raises EListError, and ForEach passes a class
// once per key. The two empty record classes just supply distinct class values to register.
class TomRegUser : public TomClass<TomRegUser, "TomRegUser"> {};
class TomRegContact : public TomClass<TomRegContact, "TomRegContact"> {};

// Catches EListError alone, so an exception of another type escapes and fails the test. An action
// that raises nothing yields a fixed text that matches no expected message.
std::string MessageOf(const std::function<void()>& aAction) {
  try {
    aAction();
  } catch (const EListError& e) {
    return e.Message();
  }
  return "(nothing raised)";
}

class TObjectRegistryTest : public ::testing::Test {
 protected:
  // Counts visits of ForEach, which come per key and not per class: one class with a name and an
  // alias gives 2.
  std::size_t Keys() const {
    std::size_t keys = 0;
    fRegistry.ForEach([&keys](TomObjectClass) { ++keys; });
    return keys;
  }
  TObjectRegistry fRegistry;  // a fresh one, not the process's
};

TEST_F(TObjectRegistryTest, FindsAClassByNameInAnyAsciiCase) {
  fRegistry.RegisterObjectClass(TomRegUser::Class());
  for (std::u16string_view name : {u"TomRegUser", u"tomreguser", u"TOMREGUSER", u"tOMrEGuSER"}) {
    EXPECT_EQ(fRegistry.GetObjectClass(name), TomRegUser::Class()) << Utf16ToUtf8(name);
  }
  EXPECT_FALSE(fRegistry.GetObjectClass(u"TomRegContact"));
  EXPECT_FALSE(fRegistry.GetObjectClass(u""));
}

TEST_F(TObjectRegistryTest, FindsAClassByAlias) {
  fRegistry.RegisterObjectClass(TomRegUser::Class());
  fRegistry.RegisterObjectClassAlias(TomRegUser::Class(), u"Operators");
  EXPECT_EQ(fRegistry.GetObjectClass(u"OPERATORS"), TomRegUser::Class());
  EXPECT_EQ(Keys(), 2u);
}

TEST_F(TObjectRegistryTest, OnlyAsciiLettersIgnoreCase) {
  fRegistry.RegisterObjectClassAlias(TomRegUser::Class(), u"\u00C4rger");
  // Just "rger" differs in case here; the first letter is the same U+00C4 as in the registered
  // alias.
  EXPECT_EQ(fRegistry.GetObjectClass(u"\u00C4RGER"), TomRegUser::Class());
  EXPECT_FALSE(fRegistry.GetObjectClass(u"\u00E4rger"));
  fRegistry.RegisterObjectClassAlias(TomRegContact::Class(), u"\u00E4rger");  // another key
  EXPECT_EQ(fRegistry.GetObjectClass(u"\u00E4rger"), TomRegContact::Class());
}

TEST_F(TObjectRegistryTest, DuplicatesAreRefusedAndChangeNothing) {
  fRegistry.RegisterObjectClass(TomRegUser::Class());
  fRegistry.RegisterObjectClass(TomRegContact::Class());
  EXPECT_EQ(MessageOf([this] { fRegistry.RegisterObjectClass(TomRegUser::Class()); }),
            "Duplicates not allowed");
  // An alias equal to another class's name, in other letters' case.
  EXPECT_EQ(MessageOf([this] {
              fRegistry.RegisterObjectClassAlias(TomRegUser::Class(), u"TOMREGCONTACT");
            }),
            "Duplicates not allowed");
  fRegistry.RegisterObjectClassAlias(TomRegUser::Class(), u"People");
  EXPECT_EQ(
      MessageOf([this] { fRegistry.RegisterObjectClassAlias(TomRegContact::Class(), u"people"); }),
      "Duplicates not allowed");
  // The refused calls must leave earlier entries alone: both keys still lead to their first
  // owners, and the count stays at two names plus one alias.
  EXPECT_EQ(fRegistry.GetObjectClass(u"tomregcontact"), TomRegContact::Class());
  EXPECT_EQ(fRegistry.GetObjectClass(u"people"), TomRegUser::Class());
  EXPECT_EQ(Keys(), 3u);
}

TEST_F(TObjectRegistryTest, ForEachVisitsEveryKey) {
  fRegistry.ForEach([](TomObjectClass) { FAIL() << "empty registry"; });
  fRegistry.RegisterObjectClass(TomRegUser::Class());
  fRegistry.RegisterObjectClassAlias(TomRegUser::Class(), u"users");
  std::vector<TomObjectClass> seen;
  fRegistry.ForEach([&seen](TomObjectClass aClass) { seen.push_back(aClass); });
  EXPECT_EQ(seen, (std::vector<TomObjectClass>{TomRegUser::Class(), TomRegUser::Class()}));
}

TEST(ObjectRegistry, IsOneSharedInstance) {
  const std::shared_ptr<IObjectRegistry> first = ObjectRegistry();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ObjectRegistry(), first);
  EXPECT_NE(dynamic_cast<TObjectRegistry*>(first.get()), nullptr);
}

}  // namespace
}  // namespace om
