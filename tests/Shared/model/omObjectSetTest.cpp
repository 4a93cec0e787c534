// Tests of TomObjectSet: contents and class checks, ownership across copy, clone,
// steal, clear and remove, lookups and searches, and the four sorts.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "omCore.h"
#include "omProperties.h"

namespace om {
namespace {

// The first text is the field name the sort lookup matches against; kNameDef and kOtherDef share
// the second text "Name" and still count as different columns.
constexpr TOmPropertyDef kKeyDef{"ITEM_INT", "Key", {pfReadOnly, pfPrimaryKey}};
constexpr TOmPropertyDef kNameDef{"ITEM_NAME", "Name", {pfWritable}};
constexpr TOmPropertyDef kRankDef{"ITEM_RANK", "Rank", {pfWritable, pfNullable}};
constexpr TOmPropertyDef kScoreDef{"ITEM_SCORE", "Score", {pfWritable}};
constexpr TOmPropertyDef kBigDef{"ITEM_BIG", "Big", {pfWritable, pfNullable}};
// Its field name matches no column of TomSetItem, so the sort tests also use it as the unknown
// property.
constexpr TOmPropertyDef kOtherDef{"OTHER_NAME", "Name", {pfWritable}};

// Counts the live objects of the test classes, templates included.
int gLiveObjects = 0;

// Held as a member, so the count goes up and down with the owning object, whoever creates or frees
// it. A TomSetItemChild counts once, through its base.
struct TLiveCount {
  TLiveCount() { ++gLiveObjects; }
  ~TLiveCount() { --gLiveObjects; }
};

// A record with an integer key (IomDBObject), a text, a nullable integer, a
// double and a nullable 64-bit integer.
class TomSetItem : public TomClass<TomSetItem, "TomSetItem">, public IomDBObject {
 public:
  // The order of these calls gives each property its position, which the tests pass as plain
  // numbers: 0 Key, 1 Name, 2 Rank, 3 Score, 4 Big. Inserting a property in the middle would shift
  // PropIndex in the case tables below and the SortByProperty(2, ...) calls.
  TomSetItem()
      : Key(NewProperty<TomIntegerProperty>(kKeyDef, -1)),
        Name(NewProperty<TomStringProperty>(kNameDef)),
        Rank(NewProperty<TomIntegerProperty>(kRankDef)),
        Score(NewProperty<TomDoubleProperty>(kScoreDef)),
        Big(NewProperty<TomInt64Property>(kBigDef)) {}
  // Lookup and removal by object match on this property. TomOtherItem has no counterpart, which is
  // why Lookup answers null there.
  TOmProperty* GetPrimaryInt() override { return Key; }

  TLiveCount Live;
  TomIntegerProperty* Key;
  TomStringProperty* Name;
  TomIntegerProperty* Rank;
  TomDoubleProperty* Score;
  TomInt64Property* Big;
};

class TomSetItemChild : public TomClass<TomSetItemChild, "TomSetItemChild", TomSetItem> {};

// A class without IomDBObject: removal goes by reference.
class TomOtherItem : public TomClass<TomOtherItem, "TomOtherItem"> {
 public:
  TomOtherItem() : Name(NewProperty<TomStringProperty>(kOtherDef)) {}
  TLiveCount Live;
  TomStringProperty* Name;
};

// The set creates the object itself, appends it and owns it; the returned pointer is only
// borrowed. The set must be one of TomSetItem, because the cast is unchecked. Rank is always
// assigned, so it is not null even with the default of 0.
TomSetItem* AddItem(TomObjectSet& aSet, std::int32_t aKey, std::u16string_view aName = u"",
                    std::int32_t aRank = 0) {
  auto* item = static_cast<TomSetItem*>(aSet.Add(-1));
  item->Key->SetValue(aKey);
  item->Name->SetValue(aName);
  item->Rank->SetValue(aRank);
  return item;
}

std::vector<std::int32_t> Ranks(const TomObjectSet& aSet) {
  std::vector<std::int32_t> ranks;
  for (TOmObject* object : aSet) ranks.push_back(static_cast<TomSetItem*>(object)->Rank->Value());
  return ranks;
}

// Compares by identity: two sets are equal here only if they hold the very same objects in the
// same places, not merely equal values.
std::vector<TOmObject*> Order(const TomObjectSet& aSet) { return {aSet.begin(), aSet.end()}; }

// Catches only Exception; anything else leaves the function and fails the test. The text for a
// quiet return matches no expected message, so a missing exception shows up in the comparison.
std::string MessageOf(const std::function<void()>& aAction) {
  try {
    aAction();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(nothing raised)";
}

class TomObjectSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Templates live until program end; make them now so counts compare.
    TomSetItem::GetTypedTemplate();
    TomSetItemChild::GetTypedTemplate();
    TomOtherItem::GetTypedTemplate();
    // Taken after the templates exist, as they count as live objects too and would otherwise
    // appear in Created() of whichever test ran first.
    fLiveAtStart = gLiveObjects;
  }
  // Net number of objects alive since SetUp, not the number ever made. Objects on the test's own
  // stack count as well.
  int Created() const { return gLiveObjects - fLiveAtStart; }

  // Outlives the locals of the test body and frees what it still holds. A test that keeps an
  // object in its own unique_ptr must therefore take it out of fSet before the body ends.
  TomObjectSet fSet{TomSetItem::Class()};
  int fLiveAtStart = 0;
};

// --- contents and class checks ------------------------------------------------

TEST_F(TomObjectSetTest, AddAppendsOrInsertsBeforeAPosition) {
  TOmObject* a = fSet.Add(-1);
  // The list grows as {a}, then {b, a} by inserting at 0, then {b, a, c}, where position 2 equals
  // Count and so means the end.
  TOmObject* b = fSet.Add(std::make_unique<TomSetItem>(), 0);
  TOmObject* c = fSet.Add(std::make_unique<TomSetItem>(), 2);  // before Count: appends
  EXPECT_EQ(Order(fSet), (std::vector<TOmObject*>{b, a, c}));
  EXPECT_EQ(fSet.LastObject(), c);
  EXPECT_EQ(fSet.listOf(), TomSetItem::Class());
}

TEST_F(TomObjectSetTest, EmptySetHasNoLastObjectAndNoCurrent) {
  EXPECT_EQ(fSet.Count(), 0);
  EXPECT_EQ(fSet.LastObject(), nullptr);
  TomObjectSetEnumerator e = fSet.GetEnumerator();
  EXPECT_FALSE(e.MoveNext());
}

TEST_F(TomObjectSetTest, AcceptsDescendantsOfItsClass) {
  // The class check goes by descent, so an object of a derived class passes. StealFrom is stricter
  // and compares the classes of the two sets.
  TOmObject* child = fSet.Add(std::make_unique<TomSetItemChild>());
  EXPECT_EQ(fSet.GetObject(0), child);
}

TEST_F(TomObjectSetTest, AddOfAnotherClassRaisesWithTheClassName) {
  auto other = std::make_unique<TomOtherItem>();
  const std::string message = MessageOf([&] { fSet.Add(std::move(other)); });
  // rfind with start 0 answers 0 only if the message begins with this text, so the source line
  // number that follows stays open.
  EXPECT_EQ(message.rfind("Internal Error (parameter aItem is not TomSetItem). (omCore, line ", 0),
            0u)
      << message;
  EXPECT_EQ(fSet.Count(), 0);
  EXPECT_EQ(MessageOf([&] {
              // The cast selects the overload for a plain pointer. Null is refused with the same
              // message as an object of a wrong class.
              fSet.Add(static_cast<TOmObject*>(nullptr));
            }).rfind("Internal Error (parameter aItem is not TomSetItem).", 0),
            0u);
}

TEST_F(TomObjectSetTest, AppendOfAnotherClassRaisesWithTheFieldName) {
  TomOtherItem other;
  // The object lives on the stack, so the refusal must come before the set takes it in; a set that
  // held it would later free it. Unlike Add, the message names the field fObjectClass and not the
  // class.
  EXPECT_THROW(fSet.Append(&other), EAssertionFailed);
  EXPECT_EQ(MessageOf([&] {
              fSet.Append(&other);
            }).rfind("Internal Error (parameter aItem is not fObjectClass). (omCore, line ", 0),
            0u);
  EXPECT_EQ(fSet.Count(), 0);
}

TEST_F(TomObjectSetTest, RefusedNewObjectIsFreed) {
  // Position 5 lies beyond the end of an empty list. The caller gets no pointer back, so an object
  // left over from the call could never be freed, and Created() would show it as 1.
  EXPECT_THROW(fSet.Add(5), EListError);
  EXPECT_EQ(Created(), 0);
  EXPECT_EQ(fSet.Count(), 0);
}

TEST_F(TomObjectSetTest, GetIndexFindsTheLastOccurrence) {
  TOmObject* a = fSet.Add(-1);
  TOmObject* b = fSet.Add(-1);
  fSet.Add(a);  // held twice
  // The list is {a, b, a}, so a search from the front would answer 0 here.
  EXPECT_EQ(fSet.GetIndex(a), 2);
  EXPECT_EQ(fSet.GetIndex(b), 1);
  TomSetItem stranger;
  EXPECT_EQ(fSet.GetIndex(&stranger), -1);
  fSet.Remove(2, false);  // so the set frees it once
}

TEST_F(TomObjectSetTest, EnumeratorReadsTheCountAtEveryStep) {
  TOmObject* a = fSet.Add(-1);
  TomObjectSetEnumerator e = fSet.GetEnumerator();
  ASSERT_TRUE(e.MoveNext());
  EXPECT_EQ(e.GetCurrent(), a);
  TOmObject* b = fSet.Add(-1);
  // The enumerator was made when the set held one object. It still reaches b because it asks for
  // the count now and does not keep the one it started with.
  ASSERT_TRUE(e.MoveNext());
  EXPECT_EQ(e.GetCurrent(), b);
  EXPECT_FALSE(e.MoveNext());
  // Calls past the end must not advance the position further, so the current object stays b.
  EXPECT_FALSE(e.MoveNext());
  EXPECT_EQ(e.GetCurrent(), b);
}

TEST_F(TomObjectSetTest, SwapExchangesTwoPositions) {
  TOmObject* a = fSet.Add(-1);
  TOmObject* b = fSet.Add(-1);
  fSet.Swap(0, 1);
  EXPECT_EQ(Order(fSet), (std::vector<TOmObject*>{b, a}));
}

TEST_F(TomObjectSetTest, IsDirtyWhileAnyObjectIsDirty) {
  AddItem(fSet, 1);
  AddItem(fSet, 2);
  EXPECT_TRUE(fSet.IsDirty());
  // Fresh objects with assigned values are dirty; this resets both. Changing a single object
  // afterwards is enough to make the whole set dirty again.
  fSet.UpdateState(omComponentScope);
  EXPECT_FALSE(fSet.IsDirty());
  static_cast<TomSetItem*>(fSet.GetObject(0))->Name->SetValue(u"changed");
  EXPECT_TRUE(fSet.IsDirty());
}

// Positions outside the list raise the list's index error.
struct TIndexErrorCase {
  // Becomes part of the test's name, so it has to be unique in the list and made of letters,
  // digits or underscores only.
  const char* Name;
  std::function<void(TomObjectSet&)> Action;
};

// GoogleTest finds this by argument lookup and prints the name of the case instead of the raw
// bytes of the struct.
void PrintTo(const TIndexErrorCase& aCase, std::ostream* aStream) { *aStream << aCase.Name; }

class TomObjectSetIndexErrorTest : public ::testing::TestWithParam<TIndexErrorCase> {};

TEST_P(TomObjectSetIndexErrorTest, RaisesListError) {
  // With two objects the valid positions are 0 and 1. The count checked at the end shows that a
  // refused action neither added nor removed anything.
  TomObjectSet set(TomSetItem::Class());
  set.Add(-1);
  set.Add(-1);
  EXPECT_THROW(GetParam().Action(set), EListError);
  EXPECT_EQ(set.Count(), 2);
}

// Each case steps just outside the allowed range. For access, removal and swap that is -1 or 2.
// Add also accepts 2 (the end) and -1 (append), so its nearest wrong positions are 3 and -2.
INSTANTIATE_TEST_SUITE_P(
    TomObjectSet, TomObjectSetIndexErrorTest,
    ::testing::Values(
        TIndexErrorCase{"GetObjectNegative", [](TomObjectSet& s) { s.GetObject(-1); }},
        TIndexErrorCase{"GetObjectAtCount", [](TomObjectSet& s) { s.GetObject(2); }},
        TIndexErrorCase{"IndexOperatorAtCount", [](TomObjectSet& s) { (void)s[2]; }},
        TIndexErrorCase{"RemoveAtCount", [](TomObjectSet& s) { s.Remove(2, true); }},
        TIndexErrorCase{"SwapFirstOut", [](TomObjectSet& s) { s.Swap(-1, 0); }},
        TIndexErrorCase{"SwapSecondOut", [](TomObjectSet& s) { s.Swap(0, 2); }},
        TIndexErrorCase{"AddBeyondCount",
                        [](TomObjectSet& s) { s.Add(std::make_unique<TomSetItem>(), 3); }},
        TIndexErrorCase{"AddBeforeMinusTwo",
                        [](TomObjectSet& s) { s.Add(std::make_unique<TomSetItem>(), -2); }}),
    [](const ::testing::TestParamInfo<TIndexErrorCase>& aInfo) { return aInfo.param.Name; });

// --- ownership ----------------------------------------------------------------

TEST_F(TomObjectSetTest, DestroyingTheSetFreesItsObjects) {
  {
    TomObjectSet set(TomSetItem::Class());
    set.Add(-1);
    set.Add(-1);
    EXPECT_EQ(Created(), 2);
  }
  EXPECT_EQ(Created(), 0);
}

TEST_F(TomObjectSetTest, ClearFreesOnlyWhenAsked) {
  auto kept = std::make_unique<TomSetItem>();
  fSet.Add(kept.get());
  std::unique_ptr<TOmObject> second(fSet.Add(-1));  // ours once the set lets go
  fSet.Clear(false);
  EXPECT_EQ(fSet.Count(), 0);
  // Clear(false) only forgets the pointers; both objects live on in kept and second.
  EXPECT_EQ(Created(), 2);
  fSet.Add(-1);
  // The third object, made by the set one line earlier, is the only one freed, which brings the
  // count from 3 back to 2.
  fSet.Clear(true);
  EXPECT_EQ(Created(), 2);
  // After a freeing Clear the set frees exactly as a new one does.
  fSet.Add(kept.get());
  // Passing false matters: kept still owns the object, and freeing it here would make the
  // unique_ptr free it a second time.
  fSet.Remove(kept.get(), false);
  EXPECT_EQ(fSet.Count(), 0);
  EXPECT_EQ(Created(), 2);
  kept->Key->SetValue(3);  // still alive (the sanitizer build checks)
  EXPECT_EQ(kept->Key->Value(), 3);
}

TEST_F(TomObjectSetTest, RemoveByPositionFreesOnlyWhenAsked) {
  auto kept = std::make_unique<TomSetItem>();
  fSet.Add(kept.get());
  fSet.Add(-1);
  // Frees the object the set made at position 1 and leaves kept as the only live one. The removal
  // at 0 then just lets go of kept.
  fSet.Remove(1, true);
  EXPECT_EQ(Created(), 1);
  fSet.Remove(0, false);
  EXPECT_EQ(Created(), 1);
  EXPECT_EQ(fSet.Count(), 0);
}

TEST_F(TomObjectSetTest, CopyReferenceToMakesBothSetsHoldTheSameObjects) {
  AddItem(fSet, 1);
  AddItem(fSet, 2);
  TomObjectSet view(TomSetItem::Class());
  AddItem(view, 9);
  std::unique_ptr<TOmObject> dropped(view.GetObject(0));  // Clear(false) leaves it to us
  // With true the view is emptied first, without freeing: the object with key 9 leaves it and now
  // belongs to dropped alone.
  fSet.CopyReferenceTo(view, true);
  EXPECT_EQ(Order(view), Order(fSet));
  view.CopyReferenceTo(view, true);  // into itself: nothing lost
  EXPECT_EQ(Order(view), Order(fSet));
  // Both sets would free the same two objects when they go, so the borrowing one has to let go
  // first.
  view.Clear(false);  // owned by fSet
  // The two objects of fSet and the one in dropped.
  EXPECT_EQ(Created(), 3);
}

// Into itself without clearing, each object would be held twice by its owning set
// and freed twice when the set goes.
TEST_F(TomObjectSetTest, CopyReferenceToItselfWithoutClearingIsRefused) {
  AddItem(fSet, 1);
  AddItem(fSet, 2);
  const std::vector<TOmObject*> before = Order(fSet);
  // The refusal must come before the list is touched, as the order and the live count compared
  // below are those from before the call.
  EXPECT_THROW(fSet.CopyReferenceTo(fSet, false), EAssertionFailed);
  EXPECT_EQ(Order(fSet), before);
  EXPECT_EQ(Created(), 2);
}

TEST_F(TomObjectSetTest, CloneHoldsIndependentCopies) {
  AddItem(fSet, 1, u"one");
  AddItem(fSet, 2, u"two");
  std::unique_ptr<TomObjectSet> clone = fSet.Clone();
  ASSERT_EQ(clone->Count(), 2);
  EXPECT_EQ(clone->listOf(), fSet.listOf());
  auto* copy = static_cast<TomSetItem*>(clone->GetObject(1));
  EXPECT_NE(copy, fSet.GetObject(1));
  EXPECT_EQ(copy->Name->Value(), u"two");
  copy->Name->SetValue(u"changed");
  EXPECT_EQ(static_cast<TomSetItem*>(fSet.GetObject(1))->Name->Value(), u"two");
  // The clone owns its copies, so four live objects become two and the originals stay.
  clone.reset();
  EXPECT_EQ(Created(), 2);
}

TEST_F(TomObjectSetTest, CopyFromReplacesOrAppendsClones) {
  AddItem(fSet, 1, u"one");
  TomObjectSet target(TomSetItem::Class());
  AddItem(target, 7, u"old");
  // With false the old content stays and a clone of "one" is appended, giving two objects.
  target.CopyFrom(fSet, false);
  ASSERT_EQ(target.Count(), 2);
  target.CopyFrom(fSet, true);  // frees "old" and the earlier clone
  ASSERT_EQ(target.Count(), 1);
  EXPECT_EQ(static_cast<TomSetItem*>(target.GetObject(0))->Name->Value(), u"one");
  // One object in fSet and one clone in target; the two that target held before are gone.
  EXPECT_EQ(Created(), 2);
  // Ends with two objects, the original and one clone: clones added during the copy are not
  // themselves copied, which would never come to an end.
  fSet.CopyFrom(fSet, false);  // from itself: clones of what it held
  ASSERT_EQ(fSet.Count(), 2);
  EXPECT_NE(fSet.GetObject(0), fSet.GetObject(1));
}

TEST_F(TomObjectSetTest, CopyToCreatesObjectsInTheDestination) {
  AddItem(fSet, 1, u"one");
  AddItem(fSet, 2, u"two");
  TomObjectSet target(TomSetItem::Class());
  AddItem(target, 7, u"old");
  // With true the object "old" is freed before the copies are made, so Created() ends at 4, two in
  // each set.
  fSet.CopyTo(target, true);
  ASSERT_EQ(target.Count(), 2);
  EXPECT_EQ(static_cast<TomSetItem*>(target.GetObject(0))->Name->Value(), u"one");
  EXPECT_EQ(static_cast<TomSetItem*>(target.GetObject(1))->Key->Value(), 2);
  EXPECT_NE(target.GetObject(0), fSet.GetObject(0));
  EXPECT_EQ(Created(), 4);
}

TEST_F(TomObjectSetTest, StealFromMovesWithoutCopyingOrFreeing) {
  TomObjectSet source(TomSetItem::Class());
  AddItem(fSet, 1);
  TOmObject* a = AddItem(source, 2);
  TOmObject* b = AddItem(source, 3);
  fSet.StealFrom(source);
  // The source must end up empty, otherwise both sets would free a and b.
  EXPECT_EQ(source.Count(), 0);
  ASSERT_EQ(fSet.Count(), 3);
  EXPECT_EQ(fSet.GetObject(1), a);
  EXPECT_EQ(fSet.GetObject(2), b);
  EXPECT_EQ(Created(), 3);
  fSet.StealFrom(fSet);  // from itself: nothing changes
  EXPECT_EQ(fSet.Count(), 3);
}

TEST_F(TomObjectSetTest, StealFromAnotherClassRaises) {
  TomObjectSet other(TomOtherItem::Class());
  other.Add(-1);
  EXPECT_EQ(MessageOf([&] {
              // The check comes before any object moves, so the source still holds and owns its
              // object afterwards.
              fSet.StealFrom(other);
            }).rfind("Internal Error (Object classes are not equal). (omCore, line ", 0),
            0u);
  EXPECT_EQ(other.Count(), 1);
}

// --- lookups ------------------------------------------------------------------

TEST_F(TomObjectSetTest, LookupAnswersTheFirstObjectWithTheKey) {
  AddItem(fSet, 5);
  TOmObject* first = AddItem(fSet, 7);
  AddItem(fSet, 7);
  // The keys are 5, 7, 7. Lookup answers the one at position 1, the first 7, whereas Remove by
  // object takes the last.
  EXPECT_EQ(fSet.Lookup(7), first);
  EXPECT_EQ(fSet.Lookup(8), nullptr);
  TomObjectSet others(TomOtherItem::Class());
  others.Add(-1);
  EXPECT_EQ(others.Lookup(-1), nullptr);  // no IomDBObject
}

TEST_F(TomObjectSetTest, RemoveByObjectTakesTheLastWithTheSameKey) {
  TOmObject* first = AddItem(fSet, 7);
  AddItem(fSet, 7);
  TomSetItem probe;  // not in the set, same key
  probe.Key->SetValue(7);
  // The probe only supplies the key. What is freed is the object at position 1, not the probe,
  // which lives on the stack.
  fSet.Remove(&probe, true);
  ASSERT_EQ(fSet.Count(), 1);
  EXPECT_EQ(fSet.GetObject(0), first);
  probe.Key->SetValue(8);
  fSet.Remove(&probe, true);  // no match: nothing happens
  EXPECT_EQ(fSet.Count(), 1);
  EXPECT_EQ(Created(), 2);  // probe and first
}

TEST_F(TomObjectSetTest, RemoveByObjectWithoutKeyGoesByReference) {
  TomObjectSet others(TomOtherItem::Class());
  TOmObject* a = others.Add(-1);
  TOmObject* b = others.Add(-1);
  others.Add(a);
  // The list goes from {a, b, a} to {a, b}. This also leaves a in the set just once, so it is
  // freed once at the end.
  others.Remove(a, false);  // the last occurrence
  EXPECT_EQ(Order(others), (std::vector<TOmObject*>{a, b}));
  TomOtherItem stranger;
  // Asking for the object to be freed has no effect when it is not in the set; freeing it
  // regardless would destroy a stack object.
  others.Remove(&stranger, true);
  EXPECT_EQ(others.Count(), 2);
  others.Remove(b, true);
  EXPECT_EQ(Order(others), (std::vector<TOmObject*>{a}));
}

// --- search -------------------------------------------------------------------

TEST_F(TomObjectSetTest, SearchWithoutSortAnswersTheLastMatch) {
  AddItem(fSet, 1, u"x", 4);
  TOmObject* last = AddItem(fSet, 2, u"y", 4);
  AddItem(fSet, 3, u"z", 9);
  // A property without an owner, here only to carry the wanted value. Which column to search is
  // given by the other argument, the template's Rank.
  TomIntegerProperty value(nullptr, &kRankDef);
  value.SetValue(4);
  const TOmProperty& rank = *TomSetItem::GetTypedTemplate()->Rank;
  // The ranks are 4, 4, 9. The set was never sorted, so the scan covers the list and the match at
  // position 1 wins over the one at 0.
  EXPECT_EQ(fSet.Search(rank, value), last);
  value.SetValue(5);
  EXPECT_EQ(fSet.Search(rank, value), nullptr);
}

TEST_F(TomObjectSetTest, SearchAfterSortBySamePropertyIsBinary) {
  for (int i = 0; i < 5; ++i) AddItem(fSet, i, u"", 4);
  // This sort makes Rank the set's sort property, and that lets the search below go binary. Over
  // positions 0 to 4 it looks first at (0 + 4) / 2 = 2.
  fSet.SortByProperty(*TomSetItem::GetTypedTemplate()->Rank, sdAscending);
  TomIntegerProperty value(nullptr, &kRankDef);
  value.SetValue(4);
  // All five match; the binary search meets the middle one first, the linear
  // scan would answer the last.
  EXPECT_EQ(fSet.Search(*TomSetItem::GetTypedTemplate()->Rank, value), fSet.GetObject(2));
}

// Searching a sorted set for every present and some absent values, after an
// ascending and after a descending sort.
class TomObjectSetSearchTest : public ::testing::TestWithParam<TSortDirection> {};

TEST_P(TomObjectSetSearchTest, FindsEveryValueInEitherOrder) {
  TomObjectSet set(TomSetItem::Class());
  // Key and rank are the same number, so the key of the found object tells whether the right one
  // came back.
  for (int rank : {30, 10, 50, 20, 40, 60, 70}) AddItem(set, rank, u"", rank);
  const TOmProperty& rank = *TomSetItem::GetTypedTemplate()->Rank;
  // The search has to follow the direction of the sort: halving a descending list as if it were
  // ascending would miss values that are present.
  set.SortByProperty(rank, GetParam());
  EXPECT_EQ(set.SortedByProperty(), &rank);
  TomIntegerProperty value(nullptr, &kRankDef);
  // Tries fifteen values: the seven present ones, the gaps between them, 5 below the smallest and
  // 75 above the largest.
  for (int wanted = 5; wanted <= 75; wanted += 5) {
    value.SetValue(wanted);
    TOmObject* found = set.Search(rank, value);
    if (wanted % 10 == 0) {
      // ASSERT rather than EXPECT, since it leaves the test before a null pointer is used in the
      // next check.
      ASSERT_NE(found, nullptr) << wanted;
      EXPECT_EQ(static_cast<TomSetItem*>(found)->Key->Value(), wanted);
    } else {
      EXPECT_EQ(found, nullptr) << wanted;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(TomObjectSet, TomObjectSetSearchTest,
                         ::testing::Values(sdAscending, sdDecending),
                         [](const ::testing::TestParamInfo<TSortDirection>& aInfo) {
                           return aInfo.param == sdAscending ? "Ascending" : "Descending";
                         });

// --- sorting ------------------------------------------------------------------

TEST_F(TomObjectSetTest, SortByPropertyOrdersByValueInEitherDirection) {
  for (int rank : {3, 1, 4, 1, 5, 9, 2, 6}) AddItem(fSet, rank, u"", rank);
  fSet.SortByProperty(*TomSetItem::GetTypedTemplate()->Rank, sdAscending);
  EXPECT_EQ(Ranks(fSet), (std::vector<std::int32_t>{1, 1, 2, 3, 4, 5, 6, 9}));
  // Sorts by position instead of by property; 2 is Rank. The list is in ascending order at this
  // point, so every pair of different values has to change sides.
  fSet.SortByProperty(2, sdDecending);
  EXPECT_EQ(Ranks(fSet), (std::vector<std::int32_t>{9, 6, 5, 4, 3, 2, 1, 1}));
  EXPECT_EQ(fSet.SortedByProperty(), TomSetItem::GetTypedTemplate()->Rank);
}

TEST_F(TomObjectSetTest, SortByPropertyFindsTheColumnByNameOnTheTemplate) {
  for (int rank : {2, 3, 1}) AddItem(fSet, rank, u"", rank);
  // A property of no object whose name starts with the column's name: the
  // position comes from the template, by leading-part match.
  constexpr TOmPropertyDef kLongerDef{"ITEM_RANK_OLD", "", {}};
  TomIntegerProperty loose(nullptr, &kLongerDef);
  fSet.SortByProperty(loose, sdAscending);
  EXPECT_EQ(Ranks(fSet), (std::vector<std::int32_t>{1, 2, 3}));
  // The set remembers the template's property and not loose, which is gone when this test ends.
  EXPECT_EQ(fSet.SortedByProperty(), TomSetItem::GetTypedTemplate()->Rank);
}

TEST_F(TomObjectSetTest, SortByUnknownNameRaisesAndKeepsTheOrder) {
  for (int rank : {2, 3, 1}) AddItem(fSet, rank, u"", rank);
  // Gives the set a sort property first, so the failing calls below have something to keep or to
  // clear.
  fSet.SortByProperty(2, sdAscending);
  const std::vector<TOmObject*> before = Order(fSet);
  TomStringProperty unknown(nullptr, &kOtherDef);
  EXPECT_EQ(MessageOf([&] { fSet.SortByProperty(unknown, sdDecending); }),
            "TomObjectSet.SortByProperty : unable to find property in list.");
  EXPECT_EQ(Order(fSet), before);
  // A failed sort by one property leaves the earlier sort property in place. SortByProperties,
  // further down, clears it even though it fails and the order stays.
  EXPECT_EQ(fSet.SortedByProperty(), TomSetItem::GetTypedTemplate()->Rank);
  // The first property is known and only the second is not, so the failure must still leave the
  // objects where they were.
  const TomPropArray props{TomSetItem::GetTypedTemplate()->Rank, &unknown};
  EXPECT_EQ(MessageOf([&] { fSet.SortByProperties(props, sdDecending); }),
            "TomObjectSet.SortByProperty : unable to find property in list.");
  EXPECT_EQ(Order(fSet), before);
  EXPECT_EQ(fSet.SortedByProperty(), nullptr);
}

TEST_F(TomObjectSetTest, SortOfFewerThanTwoObjectsDoesNothing) {
  TomStringProperty unknown(nullptr, &kOtherDef);
  const TomPropArray props{&unknown};
  // Runs with zero objects and then with one. Each pass adds an object at its end, so the set
  // holds two after the loop.
  for (int count = 0; count < 2; ++count) {
    fSet.SortByProperty(2, sdAscending);
    EXPECT_EQ(fSet.SortedByProperty(), nullptr);
    // The unknown property raises no error here, because with fewer than two objects it is not
    // looked up at all.
    EXPECT_NO_THROW(fSet.SortByProperty(unknown, sdAscending));
    EXPECT_NO_THROW(fSet.SortByProperties(props, sdAscending));
    AddItem(fSet, 1);
  }
  // With two objects the sort really runs and sets the sort property, which the call on the single
  // remaining object then has to clear.
  fSet.SortByProperty(2, sdAscending);
  EXPECT_NE(fSet.SortedByProperty(), nullptr);
  fSet.Remove(1, true);
  fSet.SortByProperties(props, sdAscending);  // one object left: clears, no error
  EXPECT_EQ(fSet.SortedByProperty(), nullptr);
}

TEST_F(TomObjectSetTest, SortByPropertiesBreaksTiesByTheNextProperty) {
  const TomSetItem& tmpl = *TomSetItem::GetTypedTemplate();
  // As name and rank the keys stand for 1 = (b, 2), 2 = (a, 1), 3 = (a, 2), 4 = (b, 1). Ascending
  // gives 2, 3 for "a" and then 4, 1 for "b".
  AddItem(fSet, 1, u"b", 2);
  AddItem(fSet, 2, u"a", 1);
  AddItem(fSet, 3, u"a", 2);
  AddItem(fSet, 4, u"b", 1);
  auto keys = [this] {
    std::vector<std::int32_t> result;
    for (TOmObject* o : fSet) result.push_back(static_cast<TomSetItem*>(o)->Key->Value());
    return result;
  };
  fSet.SortByProperties({tmpl.Name, tmpl.Rank}, sdAscending);
  EXPECT_EQ(keys(), (std::vector<std::int32_t>{2, 3, 4, 1}));
  // Of several properties, the first one is recorded as the sort property.
  EXPECT_EQ(fSet.SortedByProperty(), tmpl.Name);
  fSet.SortByProperties({tmpl.Name, tmpl.Rank}, sdDecending);
  // The direction applies to every property and not just to the first, so the result is the exact
  // reverse of the ascending one.
  EXPECT_EQ(keys(), (std::vector<std::int32_t>{1, 4, 3, 2}));
  // An empty list of properties leaves the order alone but clears the sort property.
  fSet.SortByProperties({}, sdAscending);
  EXPECT_EQ(keys(), (std::vector<std::int32_t>{1, 4, 3, 2}));
  EXPECT_EQ(fSet.SortedByProperty(), nullptr);
}

TEST_F(TomObjectSetTest, SortByFunctionKeepsTheSortProperty) {
  for (int rank : {2, 3, 1}) AddItem(fSet, rank, u"", rank);
  fSet.SortByProperty(*TomSetItem::GetTypedTemplate()->Rank, sdAscending);
  const auto byKey = [](const TOmObject* a, const TOmObject* b) {
    return static_cast<const TomSetItem*>(a)->Key->Compare(*static_cast<const TomSetItem*>(b)->Key);
  };
  // Keys equal ranks here, so descending keys show up as ranks 3, 2, 1. The set cannot tell what a
  // function compares and goes on answering Rank from the sort before.
  fSet.SortByFunction(byKey, sdDecending);
  EXPECT_EQ(Ranks(fSet), (std::vector<std::int32_t>{3, 2, 1}));
  EXPECT_EQ(fSet.SortedByProperty(), TomSetItem::GetTypedTemplate()->Rank);
}

TEST_F(TomObjectSetTest, SortByFunctionSurvivesAnInconsistentFunction) {
  for (int i = 0; i < 50; ++i) AddItem(fSet, i);
  // Never equal, not even to itself: the scans must still stay inside the set.
  fSet.SortByFunction([](const TOmObject*, const TOmObject*) { return 1; }, sdAscending);
  fSet.SortByFunction([](const TOmObject*, const TOmObject*) { return -1; }, sdDecending);
  // Such a function defines no order, so there is none to check. What counts is that both sorts
  // return and the set still has its 50 objects.
  EXPECT_EQ(fSet.Count(), 50);
}

TEST_F(TomObjectSetTest, FailedCompareLeavesTheOrderUnchanged) {
  for (int rank : {2, 3, 1}) AddItem(fSet, rank, u"", rank);
  const std::vector<TOmObject*> before = Order(fSet);
  EXPECT_THROW(fSet.SortByFunction(
                   [](const TOmObject*, const TOmObject*) -> std::int32_t { RaiseInvalidCast(); },
                   sdAscending),
               EInvalidCast);
  // The very same pointers in the same places: a half-finished sort could leave an object in the
  // list twice or not at all, and the set frees what it holds.
  EXPECT_EQ(Order(fSet), before);
}

// The property sorts compare values in place for some kinds. Whatever the kind,
// they must order exactly as the quicksort does with the properties' own
// Compare, which SortByFunction runs unchanged: null integers (whose Compare is
// not symmetric), duplicates and both directions included.
struct TSortKindCase {
  const char* Name;
  // Position in the order of TomSetItem's constructor: 1 text, 2 integer, 3 double, 4 64-bit
  // integer.
  std::int32_t PropIndex;
  TSortDirection Direction;
};

class TomObjectSetSortKindTest : public ::testing::TestWithParam<TSortKindCase> {};

// Fills aSet with 400 objects from a fixed seed: texts that differ only in
// letter case, integers that repeat or are null (stored value 0), doubles.
void FillForSorting(TomObjectSet& aSet) {
  // The C++ standard fixes the sequence of mt19937 for a given seed, and plain remainders avoid
  // the distribution classes, whose results differ between libraries. Two fills therefore give
  // equal sets.
  std::mt19937 random(20260511);
  const char16_t* names[] = {u"alpha", u"Alpha", u"beta", u"", u"gamma", u"BETA", u"b", u"z'"};
  for (int i = 0; i < 400; ++i) {
    // The key i is unique, so comparing keys later shows how equal values were placed as well.
    auto* item = AddItem(aSet, i, names[random() % 8]);
    // Gives -5 to 34. The five negative results, about one object in eight, stand for null.
    const int rank = static_cast<int>(random() % 40) - 5;
    if (rank < 0) {
      // AddItem has already stored 0 in Rank, so nulls meet real ranks of 0 that hold the same
      // stored value.
      item->Rank->SetIsNull(true);
      item->Big->SetIsNull(true);
    } else {
      item->Rank->SetValue(rank);
      // The values differ only above the low 32 bits: rank 1 gives 8589934592, whose lower half is
      // 0. A comparison cut down to 32 bits would take them all as equal.
      item->Big->SetValue(std::int64_t{rank} << 33);
    }
    // Thirty different values for 400 objects, so many repeat. Some differ only after the decimal
    // point, such as 1/7 and 2/7, which a comparison cut down to integers would take as equal.
    item->Score->SetValue(static_cast<double>(random() % 30) / 7.0);
  }
}

void PrintTo(const TSortKindCase& aCase, std::ostream* aStream) { *aStream << aCase.Name; }

TEST_P(TomObjectSetSortKindTest, OrdersAsTheKindsCompare) {
  const TSortKindCase& param = GetParam();
  // Two equal sets; not a Clone, which would store -1 in the null integers.
  TomObjectSet bySort(TomSetItem::Class());
  FillForSorting(bySort);
  auto byFunction = std::make_unique<TomObjectSet>(TomSetItem::Class());
  FillForSorting(*byFunction);
  const std::int32_t index = param.PropIndex;
  bySort.SortByProperty(index, param.Direction);
  byFunction->SortByFunction(
      [index](const TOmObject* a, const TOmObject* b) {
        return a->GetProperty(index)->Compare(*b->GetProperty(index));
      },
      param.Direction);
  for (std::int32_t i = 0; i < bySort.Count(); ++i) {
    // Compares keys and not the sorted values, because equal values would hide a different order
    // among themselves.
    ASSERT_EQ(static_cast<TomSetItem*>(bySort.GetObject(i))->Key->Value(),
              static_cast<TomSetItem*>(byFunction->GetObject(i))->Key->Value())
        << "position " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(TomObjectSet, TomObjectSetSortKindTest,
                         ::testing::Values(TSortKindCase{"IntegerAscending", 2, sdAscending},
                                           TSortKindCase{"IntegerDescending", 2, sdDecending},
                                           TSortKindCase{"TextAscending", 1, sdAscending},
                                           TSortKindCase{"TextDescending", 1, sdDecending},
                                           TSortKindCase{"DoubleAscending", 3, sdAscending},
                                           TSortKindCase{"DoubleDescending", 3, sdDecending},
                                           TSortKindCase{"Int64Ascending", 4, sdAscending},
                                           TSortKindCase{"Int64Descending", 4, sdDecending}),
                         [](const ::testing::TestParamInfo<TSortKindCase>& aInfo) {
                           return aInfo.param.Name;
                         });

// Without nulls the property sorts take shorter ways through the quicksort
// (scans without bounds tests, small ranges by insertion sort when they hold no
// equal values, and integer sorts take the ranges that hold no repeated value
// from a radix sort); the order must stay the quicksort's own, element for
// element, also among equal values. Thousands of objects, so that many ranges
// are split and many end small, against the quicksort on Compare
// (SortByFunction).
enum class TSortPattern {
  FewValues,
  ManyValues,
  Distinct,
  WideDistinct,
  RareRepeats,
  AllEqual,
  Ascending,
  Descending
};

struct TSortPatternCase {
  const char* Name;
  TSortPattern Pattern;
  std::int32_t PropIndex;
  TSortDirection Direction;
};

void PrintTo(const TSortPatternCase& aCase, std::ostream* aStream) { *aStream << aCase.Name; }

class TomObjectSetSortPatternTest : public ::testing::TestWithParam<TSortPatternCase> {};

// The value of the object at aPosition of aCount under aPattern.
std::int32_t PatternValue(TSortPattern aPattern, std::int32_t aPosition, std::int32_t aCount,
                          std::mt19937& aRandom) {
  switch (aPattern) {
    case TSortPattern::FewValues: return static_cast<std::int32_t>(aRandom() % 7);
    case TSortPattern::ManyValues: return static_cast<std::int32_t>(aRandom() % 4000);
    // For example position 1 gives 7919 - 2 * 3001 = 1917 and position 2 gives 833. The largest
    // product, 3000 * 7919 = 23757000, fits in 32 bits.
    case TSortPattern::Distinct: return (aPosition * 7919) % aCount;  // a permutation
    // Distinct values of both signs that differ in every byte.
    case TSortPattern::WideDistinct:
      // Runs from -536870912 at position 0 to 536868088 at position 3000. The product peaks at
      // 1073739000, so nothing overflows.
      return aPosition * 357913 - 536870912;
    // Distinct's permutation, but a few positions repeat their neighbour's value.
    case TSortPattern::RareRepeats:
      // With 3001 objects this hits the eight positions 5, 414, ... 2868. Position 5 takes the
      // value of position 6, 47514 % 3001 = 2499, so the two are a pair.
      return ((aPosition % 409 == 5 ? aPosition + 1 : aPosition) * 7919) % aCount;
    case TSortPattern::AllEqual: return 5;
    // Already sorted input in runs of three: 0, 0, 0, 1, 1, 1 and so on.
    case TSortPattern::Ascending: return aPosition / 3;
    case TSortPattern::Descending: return (aCount - aPosition) / 3;
  }
  // Not reached by any enumerator, as each case returns; it gives the function a result for any
  // other value.
  return 0;
}

// "No-" and aValue in letters, all of random case: equal values give texts
// that differ but compare equal. Texts of both five or more and four or fewer
// units, whose first four units decide alone or not.
std::u16string PatternText(std::int32_t aValue, std::mt19937& aRandom) {
  // The remainder of a negative number would be negative and lead to characters before 'a'. The
  // lowest value passed in is -536870912, so the negation fits.
  if (aValue < 0) aValue = -aValue;
  std::u16string letters;
  // Writes the value in base 26 with the last digit first, hence the insertion at the front. The
  // loop runs at least once, so 0 gives "a"; 27 gives "bb" and the text "no-bb".
  do {
    letters.insert(letters.begin(), static_cast<char16_t>(u'a' + aValue % 26));
    aValue /= 26;
  } while (aValue > 0);
  std::u16string text = u"no-" + letters;
  for (char16_t& c : text) {
    // The hyphen uses up no random number. All letters are lower case before this step, so the
    // shift to upper case is valid for each of them.
    if (c != u'-' && aRandom() % 2 != 0) c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return text;
}

// Fills aSet with 3001 objects (a prime count, prime to 7919) under aPattern,
// from a fixed seed; no property is null.
void FillForPattern(TomObjectSet& aSet, TSortPattern aPattern) {
  constexpr std::int32_t kCount = 3001;
  std::mt19937 random(20261217);
  for (std::int32_t i = 0; i < kCount; ++i) {
    // The value is drawn before the letter cases, from the same generator. Both sets of a test are
    // filled in this one order and so come out equal.
    const std::int32_t value = PatternValue(aPattern, i, kCount, random);
    // Taking 2000 off puts ranks on both sides of zero: Distinct's 0 to 3000 becomes -2000 to
    // 1000. The text is made from the value before the shift.
    auto* item = AddItem(aSet, i, PatternText(value, random), value - 2000);
    // The low 33 bits are all ones for every value, so only the upper bits tell objects apart. The
    // lowest value, -536870912, gives -4611686018427387905, still within 64 bits.
    item->Big->SetValue((std::int64_t{value} << 33) - 1);
  }
}

TEST_P(TomObjectSetSortPatternTest, OrdersAsTheQuicksortOnCompare) {
  const TSortPatternCase& param = GetParam();
  TomObjectSet bySort(TomSetItem::Class());
  // Both sets are filled separately from the same seed, so they start with the same keys in the
  // same order but hold different objects.
  FillForPattern(bySort, param.Pattern);
  TomObjectSet byFunction(TomSetItem::Class());
  FillForPattern(byFunction, param.Pattern);
  const std::int32_t index = param.PropIndex;
  bySort.SortByProperty(index, param.Direction);
  byFunction.SortByFunction(
      [index](const TOmObject* a, const TOmObject* b) {
        return a->GetProperty(index)->Compare(*b->GetProperty(index));
      },
      param.Direction);
  for (std::int32_t i = 0; i < bySort.Count(); ++i) {
    // The key is the position at filling time, so a mismatch also reveals equal values that were
    // placed differently.
    ASSERT_EQ(static_cast<TomSetItem*>(bySort.GetObject(i))->Key->Value(),
              static_cast<TomSetItem*>(byFunction.GetObject(i))->Key->Value())
        << "position " << i;
  }
}

// Expands to six cases for one pattern: integer, 64-bit integer and text, each in both directions.
// The # operator turns the pattern into the start of the name, as in "FewValuesIntegerAscending".
// There is no comma at the end, so that uses can be listed side by side.
#define OM_SORT_PATTERN_CASES(Pattern)                                                         \
  TSortPatternCase{#Pattern "IntegerAscending", TSortPattern::Pattern, 2, sdAscending},        \
      TSortPatternCase{#Pattern "IntegerDescending", TSortPattern::Pattern, 2, sdDecending},   \
      TSortPatternCase{#Pattern "Int64Ascending", TSortPattern::Pattern, 4, sdAscending},      \
      TSortPatternCase{#Pattern "Int64Descending", TSortPattern::Pattern, 4, sdDecending},     \
      TSortPatternCase{#Pattern "TextAscending", TSortPattern::Pattern, 1, sdAscending},       \
      TSortPatternCase{#Pattern "TextDescending", TSortPattern::Pattern, 1, sdDecending}

// Eight patterns with six cases each make 48 tests.
INSTANTIATE_TEST_SUITE_P(
    TomObjectSet, TomObjectSetSortPatternTest,
    ::testing::Values(OM_SORT_PATTERN_CASES(FewValues), OM_SORT_PATTERN_CASES(ManyValues),
                      OM_SORT_PATTERN_CASES(Distinct), OM_SORT_PATTERN_CASES(WideDistinct),
                      OM_SORT_PATTERN_CASES(RareRepeats), OM_SORT_PATTERN_CASES(AllEqual),
                      OM_SORT_PATTERN_CASES(Ascending), OM_SORT_PATTERN_CASES(Descending)),
    [](const ::testing::TestParamInfo<TSortPatternCase>& aInfo) { return aInfo.param.Name; });

TEST_F(TomObjectSetTest, SortByTextIgnoresTheCaseOfAsciiLetters) {
  for (const char16_t* name : {u"b", u"A", u"c", u"a", u"B"}) AddItem(fSet, 0, name);
  fSet.SortByProperty(*TomSetItem::GetTypedTemplate()->Name, sdAscending);
  // Collected in lower case because "A" and "a" compare equal and the test leaves their order
  // open. Each name has at least one letter, so reading the first is valid.
  std::u16string firstLetters;
  for (TOmObject* o : fSet)
    firstLetters += AsciiLower(static_cast<TomSetItem*>(o)->Name->Value()[0]);
  EXPECT_EQ(firstLetters, u"aabbc");
}

TEST_F(TomObjectSetTest, SortByAMissingPositionRaisesListError) {
  // Two objects are needed to get an error at all, since a smaller set returns before it looks at
  // the position.
  AddItem(fSet, 1);
  AddItem(fSet, 2);
  EXPECT_THROW(fSet.SortByProperty(99, sdAscending), EListError);
  EXPECT_EQ(fSet.SortedByProperty(), nullptr);
}

}  // namespace
}  // namespace om
