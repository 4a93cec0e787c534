// Tests of TomRelation: construction and adoption by the parent, single items,
// adding items, the parent and item properties, and the items' SQL condition.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "omCore.h"
#include "omProperties.h"

namespace om {
namespace {

// Checks how a TomRelation ties a parent record to a set of item records. A relation is built from
// a parent property, the matching property of the item class's template, and an item set; the
// parent adopts it on construction and frees it later. Adding an item copies the parent's key into
// the item's own property, and DBQuery turns the same pair into an SQL condition. The fixture
// counts live items to show what is freed, so the item template has to exist before counting
// starts.
constexpr TOmPropertyDef kParentKeyDef{"PARENT_INT", "Key", {pfReadOnly, pfPrimaryKey}};
constexpr TOmPropertyDef kParentCodeDef{"PARENT_CODE", "Code", {pfWritable}};
constexpr TOmPropertyDef kParentIdDef{"PARENT_ID", "Id", {pfRecordGuid}};
constexpr TOmPropertyDef kParentAltDef{"ALT_INT", "Alternative key", {pfNullable}};
// Nullable, so that a fresh item starts with a null reference and a test can tell a copied key
// from an initial value.
constexpr TOmPropertyDef kParentRefDef{"PARENT_INT", "Parent", {pfWritable, pfNullable}};
constexpr TOmPropertyDef kItemCodeDef{"PARENT_CODE", "Parent code", {pfWritable}};
constexpr TOmPropertyDef kItemIdDef{"PARENT_ID", "Parent id", {pfWritable}};
constexpr TOmPropertyDef kItemKeyDef{"ITEM_INT", "Key", {pfReadOnly, pfPrimaryKey}};

constexpr TOmRelationDef kItemsDef{"ITEMS", {}};
constexpr TOmRelationDef kSingleDef{"DETAIL", {rfSingle, rfRequired}};
// Equals the field name of kParentCodeDef but for letter case, which provokes the name clash.
// Being single, the relation also creates an item that must be freed when construction fails.
constexpr TOmRelationDef kClashDef{"parent_code", {rfSingle}};

// Counts TomRelItem objects of every origin, the class template included, so tests compare against
// a starting value and not against zero.
int gLiveItems = 0;

// An item row of a table: its key and three columns that can refer to a parent.
class TomRelItem : public TomClass<TomRelItem, "TomRelItem">, public IOmDbTable {
 public:
  TomRelItem()
      : Key(NewProperty<TomIntegerProperty>(kItemKeyDef, -1)),
        ParentRef(NewProperty<TomIntegerProperty>(kParentRefDef)),
        ParentCode(NewProperty<TomStringProperty>(kItemCodeDef)),
        ParentId(NewProperty<TomGuidProperty>(kItemIdDef)) {
    ++gLiveItems;
  }
  ~TomRelItem() override { --gLiveItems; }
  std::u16string GetTableName() const override { return u"ITEMS"; }

  TomIntegerProperty* Key;
  TomIntegerProperty* ParentRef;
  TomStringProperty* ParentCode;
  TomGuidProperty* ParentId;
};

// The same columns without a table or a query: no condition can select it.
class TomBareItem : public TomClass<TomBareItem, "TomBareItem"> {
 public:
  // The class does not implement IOmDbTable, which is what makes DBQuery answer with an empty text
  // for it.
  TomBareItem() : ParentRef(NewProperty<TomIntegerProperty>(kParentRefDef)) {}
  TomIntegerProperty* ParentRef;
};

class TomOtherItem : public TomClass<TomOtherItem, "TomRelOtherItem"> {
 public:
  TomOtherItem() { NewProperty<TomIntegerProperty>(kParentRefDef); }
};

// A parent with an integer key, a text key and a GUID key.
class TomRelParent : public TomClass<TomRelParent, "TomRelParent"> {
 public:
  TomRelParent()
      : Key(NewProperty<TomIntegerProperty>(kParentKeyDef, -1)),
        Code(NewProperty<TomStringProperty>(kParentCodeDef)),
        Id(NewProperty<TomGuidProperty>(kParentIdDef, TGUID{})),
        Alt(NewProperty<TomIntegerProperty>(kParentAltDef)) {}

  // Makes a relation of this parent (which owns it) keyed by aKey and referred to
  // by the item property at aItemProperty's position.
  TomRelation* Relate(const TOmProperty* aKey, const TOmProperty* aItemProperty,
                      pOmRelationDef aDef = &kItemsDef,
                      TomObjectClass aItemClass = TomRelItem::Class()) {
    // The raw pointer is not for the caller to delete: the constructor hands the relation to this
    // parent. If the constructor raises, nothing is returned and the parent keeps no relation. The
    // last argument is the delay-load flag that IsDelayLoad reports.
    return new TomRelation(this, aDef, aKey, aItemProperty,
                           std::make_unique<TomObjectSet>(aItemClass), false);
  }

  TomIntegerProperty* Key;
  TomStringProperty* Code;
  TomGuidProperty* Id;
  TomIntegerProperty* Alt;  // null unless set
};

// A parent that declares its relation in its constructor, as record classes do.
class TomOwningParent : public TomClass<TomOwningParent, "TomOwningParent"> {
 public:
  TomOwningParent() : Key(NewProperty<TomIntegerProperty>(kParentKeyDef, -1)) {
    // Key must already exist here, which the initializer list ensures. The item side is named
    // through the template's property, as there is no item yet; the relation finds the matching
    // property in a real item later.
    Items = new TomRelation(this, &kItemsDef, Key, TomRelItem::GetTypedTemplate()->ParentRef,
                            std::make_unique<TomObjectSet>(TomRelItem::Class()), true);
  }
  TomIntegerProperty* Key;
  TomRelation* Items;  // owned by this object
};

// Asking for the template creates it if it does not exist yet, which adds one to gLiveItems.
const TomRelItem& ItemTemplate() { return *TomRelItem::GetTypedTemplate(); }

// Catches the base type Exception, so it serves internal errors of different classes; the fixed
// text stands for an action that raised nothing.
std::string MessageOf(const std::function<void()>& aAction) {
  try {
    aAction();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(nothing raised)";
}

class TomRelationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before the count is taken. A template made later, inside a test, would look like
    // an item that the test created and did not free.
    ItemTemplate();
    fLiveAtStart = gLiveItems;
  }
  int ItemsCreated() const { return gLiveItems - fLiveAtStart; }

  TomRelParent fParent;
  int fLiveAtStart = 0;
};

TEST_F(TomRelationTest, ParentAdoptsTheRelation) {
  // The returned pointer stays usable for the rest of the test because fParent, a fixture member,
  // outlives the test body.
  TomRelation* relation = fParent.Relate(fParent.Key, ItemTemplate().ParentRef);
  ASSERT_EQ(fParent.RelationsCount(), 1);
  EXPECT_EQ(fParent.GetRelation(0), relation);
  EXPECT_EQ(relation->FieldName(), "ITEMS");
  EXPECT_FALSE(relation->IsSingleItem());
  EXPECT_FALSE(relation->IsRequired());
  EXPECT_FALSE(relation->IsDelayLoad());
  EXPECT_EQ(relation->Items().Count(), 0);
  EXPECT_EQ(relation->Items().listOf(), TomRelItem::Class());
  EXPECT_EQ(relation->Tag(), 0);
  relation->SetTag(7);
  EXPECT_EQ(relation->Tag(), 7);
}

TEST_F(TomRelationTest, DestroyingTheParentFreesRelationsAndItems) {
  {
    // The inner scope ends the parent's life before the last check. The count goes from 2 to 0
    // although nothing here deletes the relation or the items, so the parent's destructor must
    // reach both.
    TomOwningParent parent;
    EXPECT_TRUE(parent.Items->IsDelayLoad());
    parent.Items->AddItem(new TomRelItem());
    parent.Items->AddItem(new TomRelItem());
    EXPECT_EQ(ItemsCreated(), 2);
  }
  EXPECT_EQ(ItemsCreated(), 0);
}

TEST_F(TomRelationTest, SingleItemRelationStartsWithOneFreshItem) {
  TomRelation* relation = fParent.Relate(fParent.Key, ItemTemplate().ParentRef, &kSingleDef);
  EXPECT_TRUE(relation->IsSingleItem());
  EXPECT_TRUE(relation->IsRequired());
  ASSERT_EQ(relation->Items().Count(), 1);
  EXPECT_EQ(relation->SingleItem(), relation->Items().GetObject(0));

  // The unique_ptr keeps ownership during the refused call, which gets a plain pointer. It is
  // released just for the later call that succeeds, when the set takes the item over.
  auto replacement = std::make_unique<TomRelItem>();
  // Comparing rfind(text, 0) with 0 tests for a prefix: it is 0 if the message starts with the
  // text and npos otherwise. This leaves out the source line number at the end, which changes with
  // edits to omCore.
  EXPECT_EQ(MessageOf([&] {
              relation->SetSingleItem(replacement.get());
            }).rfind("Internal Error (fItems.Count does not equal 0). (omCore, line ", 0),
            0u);
  EXPECT_EQ(relation->Items().Count(), 1);

  // SetSingleItem demands an empty set, even for a relation that is meant to hold one item, so the
  // set is cleared before the replacement goes in.
  relation->Items().Clear(true);
  EXPECT_EQ(relation->SingleItem(), nullptr);
  relation->SetSingleItem(replacement.release());
  EXPECT_EQ(relation->SingleItem(), relation->Items().GetObject(0));
}

// Covers both sides of the rule, no item and two items. The relation is not declared single, so it
// starts empty and accepts the second item.
TEST_F(TomRelationTest, SingleItemIsNilUnlessExactlyOne) {
  TomRelation* relation = fParent.Relate(fParent.Key, ItemTemplate().ParentRef);
  EXPECT_EQ(relation->SingleItem(), nullptr);
  relation->AddItem(new TomRelItem());
  relation->AddItem(new TomRelItem());
  EXPECT_EQ(relation->SingleItem(), nullptr);
}

TEST_F(TomRelationTest, DuplicateNameIsRefusedAndTheRelationFreed) {
  // Taken before the attempt because kClashDef makes the relation create an item of its own. An
  // equal count afterwards shows that the failed construction left none behind.
  const int before = ItemsCreated();
  // "parent_code" matches the property PARENT_CODE whatever the letter case.
  EXPECT_EQ(MessageOf([&] {
              fParent.Relate(fParent.Key, ItemTemplate().ParentRef, &kClashDef);
            }).rfind("Internal Error (relation name is duplicate of a property) (omCore, line ", 0),
            0u);
  EXPECT_EQ(fParent.RelationsCount(), 0);
  EXPECT_EQ(ItemsCreated(), before);  // the single item went with the set
}

TEST_F(TomRelationTest, AddItemCopiesTheParentKey) {
  // The key is set before the item is added, as AddItem copies the value that the parent holds at
  // that moment.
  fParent.Key->SetValue(17);
  TomRelation* relation = fParent.Relate(fParent.Key, ItemTemplate().ParentRef);
  auto* item = new TomRelItem();
  item->UpdateState(omComponentScope);
  // Makes sure that the 17 found below comes from AddItem and was not there before.
  ASSERT_TRUE(item->ParentRef->IsNull());
  relation->AddItem(item);
  EXPECT_EQ(relation->Items().LastObject(), item);
  EXPECT_FALSE(item->ParentRef->IsNull());
  EXPECT_EQ(item->ParentRef->Value(), 17);
  EXPECT_TRUE(item->ParentRef->IsDirty());
  EXPECT_TRUE(ItemTemplate().ParentRef->IsNull());  // the template is not touched
}

TEST_F(TomRelationTest, AddItemOfAnotherClassRaisesTheSetsAssertion) {
  TomRelation* relation = fParent.Relate(fParent.Key, ItemTemplate().ParentRef);
  // A local object is acceptable here because the refused call leaves it outside the set, as the
  // count of 0 confirms. Its class has a PARENT_INT property too, so a matching column is not
  // enough: the item has to fit the set's class.
  TomOtherItem other;
  EXPECT_THROW(relation->AddItem(&other), EAssertionFailed);
  EXPECT_THROW(relation->AddItem(nullptr), EAssertionFailed);
  EXPECT_EQ(relation->Items().Count(), 0);
}

TEST_F(TomRelationTest, ItemPropertyOfNilIsTheTemplates) {
  // Pairs an integer key with a text column. That does not matter here, since the test looks
  // properties up and copies no value.
  TomRelation* relation = fParent.Relate(fParent.Key, ItemTemplate().ParentCode);
  TomRelItem item;
  EXPECT_EQ(relation->ItemProperty(nullptr), ItemTemplate().ParentCode);
  EXPECT_EQ(relation->ItemProperty(&item), item.ParentCode);
  EXPECT_EQ(relation->ParentProperty(), fParent.Key);
}

TEST_F(TomRelationTest, MapToParentFollowsTheNewParent) {
  TomRelation* relation = fParent.Relate(fParent.Code, ItemTemplate().ParentCode);
  TomRelParent other;
  // Remapping changes where the key is read from: the relation now answers with the new parent's
  // own Code property. Ownership stays put, so fParent still frees the relation.
  relation->MapToParent(&other);
  EXPECT_EQ(relation->ParentProperty(), other.Code);
  EXPECT_EQ(fParent.RelationsCount(), 1);  // the old parent still owns it
  EXPECT_EQ(other.RelationsCount(), 0);
  // Detaches the relation from the local parent, which is destroyed before the fixture's fParent
  // and the relation it owns.
  relation->MapToParent(nullptr);
  EXPECT_EQ(relation->ParentProperty(), nullptr);
}

TEST_F(TomRelationTest, RelationWithoutPropertiesAnswersNil) {
  // With neither property given, the relation still works as a plain holder of items: lookups
  // answer null, adding copies no key, and the condition is empty.
  TomRelation* relation = fParent.Relate(nullptr, nullptr);
  auto* item = new TomRelItem();
  EXPECT_EQ(relation->ParentProperty(), nullptr);
  EXPECT_EQ(relation->ItemProperty(nullptr), nullptr);
  EXPECT_EQ(relation->ItemProperty(item), nullptr);
  relation->AddItem(item);  // nothing to copy; just added
  EXPECT_EQ(relation->Items().Count(), 1);
  EXPECT_TRUE(item->ParentRef->IsNull());
  EXPECT_EQ(relation->DBQuery(), u"");
}

TEST_F(TomRelationTest, RelationWithoutParentStandsAlone) {
  // With a null parent there is no owner to adopt the relation, so it can live on the stack and is
  // destroyed at the end of the test. The single flag still creates the first item.
  TomRelation relation(nullptr, &kSingleDef, nullptr, ItemTemplate().ParentRef,
                       std::make_unique<TomObjectSet>(TomRelItem::Class()), false);
  EXPECT_EQ(relation.ParentProperty(), nullptr);
  EXPECT_EQ(relation.Items().Count(), 1);
}

// DBQuery: the condition that selects a parent's items.
struct TDBQueryCase {
  // Becomes part of the generated test name, so it must be unique and made of letters and digits.
  const char* Name;
  // Sets the key on the parent it is given, builds the relation and returns its condition. The
  // relation belongs to that parent and goes with it.
  std::function<std::u16string(TomRelParent&)> Build;
  std::u16string Expected;
};

// GoogleTest finds this by argument lookup and prints the case's name in place of the raw bytes of
// the structure.
void PrintTo(const TDBQueryCase& aCase, std::ostream* aStream) { *aStream << aCase.Name; }

class TomRelationDBQueryTest : public ::testing::TestWithParam<TDBQueryCase> {};

TEST_P(TomRelationDBQueryTest, GivesTheCondition) {
  // A new parent per case, so a key set by one builder cannot show up in the condition of another.
  TomRelParent parent;
  EXPECT_EQ(GetParam().Build(parent), GetParam().Expected);
}

// Distinct digits throughout would expose swapped bytes. The first two of the eight trailing bytes
// form the fourth group of the text, 8293, and the other six form the last, A4B5C6D7E8F9.
constexpr TGUID kGuid{0x0A1B2C3D, 0x4E5F, 0x6071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};

INSTANTIATE_TEST_SUITE_P(
    TomRelation, TomRelationDBQueryTest,
    ::testing::Values(TDBQueryCase{"IntegerKey",
                                   [](TomRelParent& p) {
                                     p.Key->SetValue(17);
                                     return p.Relate(p.Key, ItemTemplate().ParentRef)->DBQuery();
                                   },
                                   u"PARENT_INT=17"},
                      TDBQueryCase{"NullIntegerKeyGivesNoValue",
                                   [](TomRelParent& p) {
                                     // Alt is null as nothing sets it, and the condition then ends
                                     // after the equals sign. Callers get text that is not a
                                     // complete SQL comparison, so a null key needs care before
                                     // the text goes into a statement.
                                     return p.Relate(p.Alt, ItemTemplate().ParentRef)->DBQuery();
                                   },
                                   u"PARENT_INT="},
                      TDBQueryCase{"TextKeyIsQuoted",
                                   [](TomRelParent& p) {
                                     // The quote inside the value is doubled, O'Neil becoming
                                     // 'O''Neil'; a single one would end the SQL literal early.
                                     p.Code->SetValue(u"O'Neil");
                                     return p.Relate(p.Code, ItemTemplate().ParentCode)->DBQuery();
                                   },
                                   u"PARENT_CODE='O''Neil'"},
                      TDBQueryCase{"EmptyTextKey",
                                   [](TomRelParent& p) {
                                     // Code is left unset, and a text key then gives an empty
                                     // literal, unlike the null integer key, which gives nothing
                                     // after the equals sign.
                                     return p.Relate(p.Code, ItemTemplate().ParentCode)->DBQuery();
                                   },
                                   u"PARENT_CODE=''"},
                      TDBQueryCase{"GuidKey",
                                   [](TomRelParent& p) {
                                     p.Id->SetValue(kGuid);
                                     return p.Relate(p.Id, ItemTemplate().ParentId)->DBQuery();
                                   },
                                   u"PARENT_ID='{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}'"},
                      TDBQueryCase{"ItemClassWithoutTable",
                                   [](TomRelParent& p) {
                                     // A key is set so that the empty result can come just from
                                     // the item class, not from a missing value.
                                     p.Key->SetValue(17);
                                     return p
                                         .Relate(p.Key, TomBareItem::GetTypedTemplate()->ParentRef,
                                                 &kItemsDef, TomBareItem::Class())
                                         ->DBQuery();
                                   },
                                   u""}),
    [](const ::testing::TestParamInfo<TDBQueryCase>& aInfo) { return aInfo.param.Name; });

}  // namespace
}  // namespace om
