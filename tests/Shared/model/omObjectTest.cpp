// Tests of the persistent object TOmObject: dirty state, lists, copying, cloning
// and lookups by field name, on small record classes declared here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "omCore.h"
#include "omProperties.h"

namespace {

using ::testing::StartsWith;

// ---------------------------------------------------------------------------
// Record classes

// Shaped like the global-settings record: a key without default, a fresh record
// GUID, and no writable column.
inline constexpr om::TOmPropertyDef kSettingInt{
    "SETTING_INT", "", {om::pfReadOnly, om::pfPrimaryKey}};
inline constexpr om::TOmPropertyDef kSettingId{"SETTING_ID", "", {om::pfRecordGuid}};
inline constexpr om::TOmPropertyDef kSettingName{"SETTING_NAME", "Name", {}};
inline constexpr om::TOmPropertyDef kSettingValue{"SETTING_VALUE", "Value", {}};
inline constexpr om::TOmPropertyDef kSettingFlags{"SETTING_FLAGS", "", {}};
inline constexpr om::TOmPropertyDef kSettingVersion{"SETTING_VERSION", "Version", {om::pfVersion}};

// Used as the main subject of the tests. Its key and record GUID both start dirty, and none of its
// columns carries pfWritable, which is what the SetAllDirty test relies on.
class TomSetting : public om::TomClass<TomSetting, "TomSetting">,
                   public om::IomDBObject,
                   public om::IOmDbTable {
 public:
  // The order of the NewProperty calls fixes each column's position, from 0 for SETTING_INT to 5
  // for SETTING_VERSION. The enumerator test and the expected numbers in kLookupCases depend on
  // it, so inserting or moving a column here means updating both.
  TomSetting() {
    // With -1 the key starts out dirty, whereas TomFlagMix passes 3 to a key with the same flags
    // and starts clean. FreshRecordIsDirtyThroughItsKey checks both cases.
    fInt = NewProperty<om::TomIntegerProperty>(kSettingInt, -1);
    // Each object draws its own GUID, so two fresh records differ here. The copy tests need that
    // difference to tell a copied GUID from one that was left alone.
    fId = NewProperty<om::TomGuidProperty>(kSettingId, om::NewGuid());
    fName = NewProperty<om::TomStringProperty>(kSettingName);
    fValue = NewProperty<om::TomStringProperty>(kSettingValue);
    fFlags = NewProperty<om::TomIntegerProperty>(kSettingFlags);
    fVersion = NewProperty<om::TomIntegerProperty>(kSettingVersion, 1);
  }
  om::TOmProperty* GetPrimaryInt() override { return fInt; }
  std::u16string GetTableName() const override { return u"GLOBALSETTINGS"; }

  // These pointers are shortcuts to the objects that GetProperty returns by position. The record
  // frees them in its destructor, so they must not be deleted here or used after the record is
  // gone.
  om::TomIntegerProperty* fInt;
  om::TomGuidProperty* fId;
  om::TomStringProperty* fName;
  om::TomStringProperty* fValue;
  om::TomIntegerProperty* fFlags;
  om::TomIntegerProperty* fVersion;
};

// A descendant that adds one column after its ancestor's.
inline constexpr om::TOmPropertyDef kSettingNote{"SETTING_NOTE", "", {}};

// The TomSetting constructor runs first, so SETTING_NOTE lands at position 6 and positions 0 to 5
// match the ancestor's. Copies between the two classes pair columns up to position 5 and leave the
// note out.
class TomSettingEx : public om::TomClass<TomSettingEx, "TomSettingEx", TomSetting> {
 public:
  TomSettingEx() { fNote = NewProperty<om::TomStringProperty>(kSettingNote); }
  om::TomStringProperty* fNote;
};

// Another class that shares some column names with TomSetting, in other letter
// cases, and has one of its own.
inline constexpr om::TOmPropertyDef kCopyInt{"SETTING_INT", "", {om::pfReadOnly, om::pfPrimaryKey}};
inline constexpr om::TOmPropertyDef kCopyId{"Setting_Id", "", {om::pfRecordGuid}};
inline constexpr om::TOmPropertyDef kCopyName{"setting_name", "", {}};
inline constexpr om::TOmPropertyDef kCopyOther{"OTHER", "", {}};

// It does not descend from TomSetting, so CopyFrom refuses it as a source while CopyValuesFrom,
// which goes by column name, accepts it.
class TomSettingCopy : public om::TomClass<TomSettingCopy, "TomSettingCopy"> {
 public:
  TomSettingCopy() {
    // The value 42 arrives with a clean flag. CopyValuesFromMatchesNamesIgnoringCase uses this to
    // see that the flag is copied together with the value.
    fInt = NewProperty<om::TomIntegerProperty>(kCopyInt, 42);
    fId = NewProperty<om::TomGuidProperty>(kCopyId, om::NewGuid());
    fName = NewProperty<om::TomStringProperty>(kCopyName, u"copied");
    fOther = NewProperty<om::TomStringProperty>(kCopyOther, u"other");
  }
  om::TomIntegerProperty* fInt;
  om::TomGuidProperty* fId;
  om::TomStringProperty* fName;
  om::TomStringProperty* fOther;
};

// One column per combination of flags that SetAllDirty looks at; the key has a
// default, so a fresh object is clean.
inline constexpr om::TOmPropertyDef kMixInt{"MIX_INT", "", {om::pfReadOnly, om::pfPrimaryKey}};
inline constexpr om::TOmPropertyDef kMixPlain{"MIX_PLAIN", "", {om::pfWritable}};
inline constexpr om::TOmPropertyDef kMixTransient{
    "MIX_TRANSIENT", "", {om::pfWritable, om::pfTransient}};
inline constexpr om::TOmPropertyDef kMixReadOnly{
    "MIX_READONLY", "", {om::pfWritable, om::pfReadOnly}};
inline constexpr om::TOmPropertyDef kMixNone{"MIX_NONE", "", {}};

// Keeps no typed pointers, because its tests reach the columns by iterating over the object.
class TomFlagMix : public om::TomClass<TomFlagMix, "TomFlagMix"> {
 public:
  TomFlagMix() {
    NewProperty<om::TomIntegerProperty>(kMixInt, 3);
    NewProperty<om::TomStringProperty>(kMixPlain);
    NewProperty<om::TomStringProperty>(kMixTransient);
    NewProperty<om::TomStringProperty>(kMixReadOnly);
    NewProperty<om::TomStringProperty>(kMixNone);
  }
};

class TomEmpty : public om::TomClass<TomEmpty, "TomEmpty"> {};

// Two keys and two record GUIDs: the later of each is the one the object notes.
inline constexpr om::TOmPropertyDef kTwoKeyA{"KEY_A", "", {om::pfPrimaryKey}};
inline constexpr om::TOmPropertyDef kTwoGuidA{"GUID_A", "", {om::pfRecordGuid}};
inline constexpr om::TOmPropertyDef kTwoKeyB{"KEY_B", "", {om::pfPrimaryKey}};
inline constexpr om::TOmPropertyDef kTwoGuidB{"GUID_B", "", {om::pfRecordGuid}};

class TomTwoKeys : public om::TomClass<TomTwoKeys, "TomTwoKeys"> {
 public:
  // Keys and GUIDs alternate, at positions 0 and 2 for the keys and 1 and 3 for the GUIDs, so the
  // object has to note the two kinds independently of each other.
  TomTwoKeys() {
    NewProperty<om::TomIntegerProperty>(kTwoKeyA);
    NewProperty<om::TomGuidProperty>(kTwoGuidA);
    NewProperty<om::TomIntegerProperty>(kTwoKeyB);
    NewProperty<om::TomGuidProperty>(kTwoGuidB);
  }
};

// Detail rows of TomOrder.
inline constexpr om::TOmPropertyDef kLineInt{"LINE_INT", "", {om::pfReadOnly, om::pfPrimaryKey}};
inline constexpr om::TOmPropertyDef kLineOrderInt{"LINE_ORDER_INT", "", {om::pfWritable}};
inline constexpr om::TOmPropertyDef kLineText{"LINE_TEXT", "", {om::pfWritable}};

class TomLine : public om::TomClass<TomLine, "TomLine">, public om::IomDBObject {
 public:
  TomLine() {
    fInt = NewProperty<om::TomIntegerProperty>(kLineInt, 0);
    fOrderInt = NewProperty<om::TomIntegerProperty>(kLineOrderInt);
    fText = NewProperty<om::TomStringProperty>(kLineText);
  }
  om::TOmProperty* GetPrimaryInt() override { return fInt; }
  om::TomIntegerProperty* fInt;
  om::TomIntegerProperty* fOrderInt;
  om::TomStringProperty* fText;
};

inline constexpr om::TOmPropertyDef kOrderInt{"ORDER_INT", "", {om::pfReadOnly, om::pfPrimaryKey}};
inline constexpr om::TOmPropertyDef kOrderName{"ORDER_NAME", "", {om::pfWritable}};
inline constexpr om::TOmRelationDef kOrderLines{"LINES", {}};

class TomOrder : public om::TomClass<TomOrder, "TomOrder"> {
 public:
  TomOrder() {
    fInt = NewProperty<om::TomIntegerProperty>(kOrderInt, 1);
    fName = NewProperty<om::TomStringProperty>(kOrderName);
    // No line exists while the order is being built, so the detail column is named through the
    // template line's fOrderInt. The master side is this object's fInt, which therefore has to be
    // created before this statement. The relation enters itself in the order's list, where
    // GetRelation(0) finds it.
    fLines = new om::TomRelation(this, &kOrderLines, fInt, TomLine::GetTypedTemplate()->fOrderInt,
                                 std::make_unique<om::TomObjectSet>(TomLine::Class()), false);
  }
  // Adds a clean line holding aText.
  TomLine* AddLine(std::u16string_view aText) {
    // The set was built with TomLine::Class(), so what Add returns is a TomLine and the static
    // cast holds. The line belongs to the set; callers only borrow the pointer.
    auto* line = static_cast<TomLine*>(fLines->Items().Add());
    line->fText->SetValue(aText);
    // SetValue leaves the text column dirty. Clearing it here means that a line which is dirty
    // later on was changed by the test itself and not by this helper.
    line->UpdateState(om::omComponentScope);
    return line;
  }
  om::TomIntegerProperty* fInt;
  om::TomStringProperty* fName;
  om::TomRelation* fLines;  // owned by this object
};

// Built in three shapes that differ in the name of the first column or of the
// relation, so that copies between them meet a name mismatch.
enum TVariantShape { kShapeBase, kShapeOtherField, kShapeOtherRelation };
inline constexpr om::TOmPropertyDef kVariantAlpha{"ALPHA", "", {}};
inline constexpr om::TOmPropertyDef kVariantBeta{"BETA", "", {}};
inline constexpr om::TOmPropertyDef kVariantCommon{"COMMON", "", {}};
inline constexpr om::TOmRelationDef kVariantRowsA{"ROWS_A", {}};
inline constexpr om::TOmRelationDef kVariantRowsB{"ROWS_B", {}};

class TomVariant : public om::TomClass<TomVariant, "TomVariant"> {
 public:
  // The shape changes names only, never the number of columns or relations, so copies between two
  // variants pass the class check and fail at the name comparison.
  explicit TomVariant(TVariantShape aShape = kShapeBase) {
    NewProperty<om::TomStringProperty>(aShape == kShapeOtherField ? kVariantBeta : kVariantAlpha);
    // COMMON sits at position 1 in every shape, above the column whose name varies.
    // FailedCopyKeepsTheHigherPositionsCopied needs it there.
    fCommon = NewProperty<om::TomStringProperty>(kVariantCommon);
    // The result of new is not kept because the constructor registers the relation with this
    // object, which then frees it. Both linking properties are null, so no key column ties the
    // rows to their owner.
    new om::TomRelation(this, aShape == kShapeOtherRelation ? &kVariantRowsB : &kVariantRowsA,
                        nullptr, nullptr, std::make_unique<om::TomObjectSet>(TomLine::Class()),
                        false);
  }
  om::TomStringProperty* fCommon;
};

// A relation may not share a property's name, in any letter case.
inline constexpr om::TOmRelationDef kDuplicateOfName{"setting_name", {}};

// A property that resolves the rest of a dotted name itself.
class TNestedProperty : public om::TomStringProperty, public om::IomNestedProperty {
 public:
  using om::TomStringProperty::TomStringProperty;
  // Gets the part after the dot, in the letter case the caller wrote, and stores it in fAsked for
  // the test to read. The answer is whatever the test put in fAnswer; null, the initial value,
  // means nothing was found.
  om::TOmProperty* FindNestedProperty(std::u16string_view aRest) override {
    fAsked = std::u16string(aRest);
    return fAnswer;
  }
  std::u16string fAsked;
  om::TOmProperty* fAnswer = nullptr;
};

inline constexpr om::TOmPropertyDef kAddress{"ADDRESS", "", {}};
inline constexpr om::TOmPropertyDef kAddressCity{"ADDRESS.CITY", "", {}};
inline constexpr om::TOmPropertyDef kZip{"ZIP", "", {}};
inline constexpr om::TOmPropertyDef kZipCode{"ZIP.CODE", "", {}};

// Holds two pairs of a plain name and a dotted one. ADDRESS is nested and ZIP is not, and each
// stands before its dotted partner, so a search in list order meets the short name first.
class TomAddress : public om::TomClass<TomAddress, "TomAddress"> {
 public:
  TomAddress() {
    fAddress = NewProperty<TNestedProperty>(kAddress);
    NewProperty<om::TomStringProperty>(kAddressCity);
    fZip = NewProperty<om::TomStringProperty>(kZip);
    fZipCode = NewProperty<om::TomStringProperty>(kZipCode);
  }
  TNestedProperty* fAddress;
  om::TomStringProperty* fZip;
  om::TomStringProperty* fZipCode;
};

// Records the order in which properties are freed.
std::vector<std::string> gFreed;

class TLoggedProperty : public om::TomIntegerProperty {
 public:
  using om::TomIntegerProperty::TomIntegerProperty;
  // The name and value can still be read here because the destructor of TomIntegerProperty runs
  // only after this body. An item set to 2 is logged as "ITEM=2".
  ~TLoggedProperty() override {
    gFreed.push_back(std::string(FieldName()) + "=" + std::to_string(Value()));
  }
};

inline constexpr om::TOmPropertyDef kLogItem{"ITEM", "", {}};
inline constexpr om::TOmPropertyDef kLogA{"LOG_A", "", {}};
inline constexpr om::TOmPropertyDef kLogB{"LOG_B", "", {}};
inline constexpr om::TOmRelationDef kLogR1{"R1", {}};
inline constexpr om::TOmRelationDef kLogR2{"R2", {}};

class TomLogItem : public om::TomClass<TomLogItem, "TomLogItem"> {
 public:
  TomLogItem() { fItem = NewProperty<TLoggedProperty>(kLogItem); }
  TLoggedProperty* fItem;
};

class TomLogged : public om::TomClass<TomLogged, "TomLogged"> {
 public:
  TomLogged() {
    NewProperty<TLoggedProperty>(kLogA);
    NewProperty<TLoggedProperty>(kLogB);
    // R1 gets index 0 and R2 index 1. The destruction test numbers its items by these indexes to
    // see which relation is freed first.
    for (const auto* def : {&kLogR1, &kLogR2}) {
      new om::TomRelation(this, def, nullptr, nullptr,
                          std::make_unique<om::TomObjectSet>(TomLogItem::Class()), false);
    }
  }
};

// The assertion message: the check's text, then " (omCore, line N)".
void ExpectAssertion(const std::function<void()>& aAction, const std::string& aText) {
  // Only EAssertionFailed is caught. Another exception type passes through and fails the calling
  // test, and an action that raises nothing reaches ADD_FAILURE.
  try {
    aAction();
    ADD_FAILURE() << "no EAssertionFailed for " << aText;
  } catch (const om::EAssertionFailed& e) {
    // The line number inside the message is left unchecked, so only the text before it and the
    // closing parenthesis after it are compared. Edits that shift lines in omCore do not disturb
    // these tests.
    EXPECT_THAT(e.Message(), StartsWith(aText + " (omCore, line "));
    EXPECT_EQ(e.Message().back(), ')');
  }
}

// ---------------------------------------------------------------------------
// Dirty state and lists

TEST(TOmObject, FreshRecordIsDirtyThroughItsKey) {
  TomSetting setting;
  EXPECT_EQ(setting.RecordState(), om::omInsert);
  EXPECT_EQ(setting.PrimaryKey(), setting.fInt);
  EXPECT_EQ(setting.RecordGuid(), setting.fId);
  EXPECT_TRUE(setting.IsDirty());

  // Two columns start dirty, the GUID and the key. Clearing the GUID first shows that one dirty
  // column is enough to keep the whole object dirty.
  setting.fId->SetIsDirty(false);
  EXPECT_TRUE(setting.IsDirty()) << "the key without default starts dirty";
  setting.fInt->SetIsDirty(false);
  EXPECT_FALSE(setting.IsDirty());

  // A key with a default starts clean, and so does the object.
  TomFlagMix mix;
  EXPECT_FALSE(mix.IsDirty());
}

TEST(TOmObject, EmptyObjectHasNothing) {
  TomEmpty empty;
  EXPECT_EQ(empty.PropertiesCount(), 0);
  // Index 0 equals the property count of an empty object, which is the one position past the end
  // that gives null instead of raising.
  EXPECT_EQ(empty.GetProperty(0), nullptr);
  EXPECT_EQ(empty.GetRelation(0), nullptr);
  EXPECT_EQ(empty.PrimaryKey(), nullptr);
  EXPECT_EQ(empty.RecordGuid(), nullptr);
  EXPECT_FALSE(empty.IsDirty());
  EXPECT_EQ(empty.FindProperty(""), nullptr);
  EXPECT_FALSE(empty.HasProperty(""));
  auto enumerator = empty.GetEnumerator();
  EXPECT_FALSE(enumerator.MoveNext());
}

// The two getters treat the end differently. GetProperty gives null when the index equals the
// count, while GetRelation raises at that index once the object has a relation. A negative index
// raises in GetProperty, and also in GetRelation when there are relations.
TEST(TOmObject, GetPropertyAndGetRelationBounds) {
  TomSetting setting;
  EXPECT_EQ(setting.GetProperty(setting.PropertiesCount()), nullptr);
  EXPECT_EQ(setting.GetProperty(0), setting.fInt);
  EXPECT_EQ(setting.GetRelation(0), nullptr) << "no relations: null for any index";
  // Written as try and catch because the message is checked too, which EXPECT_THROW alone would
  // not do.
  try {
    setting.GetProperty(-1);
    ADD_FAILURE() << "GetProperty(-1) did not raise";
  } catch (const om::EListError& e) {
    EXPECT_EQ(e.Message(), "List index out of bounds (-1)");
  }

  TomOrder order;
  EXPECT_EQ(order.GetRelation(0), order.fLines);
  EXPECT_THROW(order.GetRelation(1), om::EListError);
  EXPECT_THROW(order.GetRelation(-1), om::EListError);
}

TEST(TOmObject, PropertiesKnowTheirPositionAndTheLastKeyWins) {
  TomTwoKeys keys;
  for (std::int32_t i = 0; i < keys.PropertiesCount(); ++i) {
    EXPECT_EQ(keys.GetProperty(i)->Index(), i);
    EXPECT_EQ(keys.GetProperty(i)->ParentObj(), &keys);
  }
  EXPECT_EQ(keys.PrimaryKey()->FieldName(), "KEY_B");
  EXPECT_EQ(keys.RecordGuid()->FieldName(), "GUID_B");
}

TEST(TOmObject, EnumeratorWalksPropertiesInOrder) {
  TomSetting setting;
  std::vector<std::string> names;
  // The enumerator starts before the first property, so MoveNext has to succeed once before
  // GetCurrent is read.
  for (auto e = setting.GetEnumerator(); e.MoveNext();) {
    names.emplace_back(e.GetCurrent()->FieldName());
  }
  EXPECT_THAT(names, ::testing::ElementsAre("SETTING_INT", "SETTING_ID", "SETTING_NAME",
                                            "SETTING_VALUE", "SETTING_FLAGS", "SETTING_VERSION"));
}

TEST(TOmObject, SetAllDirtyMarksOnlyPlainWritableColumns) {
  TomFlagMix mix;
  // The object is clean at this point, so the names collected below are exactly those this call
  // marked. Marking needs pfWritable and skips columns that are also transient or read-only.
  mix.SetAllDirty(om::omComponentScope, true);
  std::vector<std::string> dirty;
  for (const auto& property : mix) {
    if (property->IsDirty()) dirty.emplace_back(property->FieldName());
  }
  EXPECT_THAT(dirty, ::testing::ElementsAre("MIX_PLAIN"));

  // Without any writable column, marking changes nothing and cleaning cleans all.
  TomSetting setting;
  // Makes one column dirty by hand. The marking call below must neither clear it nor touch
  // SETTING_VALUE, which stays clean, while the cleaning call after that ignores the flags and
  // clears every column.
  setting.fName->SetValue(u"x");
  setting.SetAllDirty(om::omComponentScope, true);
  EXPECT_TRUE(setting.fInt->IsDirty());
  EXPECT_TRUE(setting.fId->IsDirty());
  EXPECT_TRUE(setting.fName->IsDirty());
  EXPECT_FALSE(setting.fValue->IsDirty());
  setting.SetAllDirty(om::omComponentScope, false);
  for (const auto& property : setting) EXPECT_FALSE(property->IsDirty()) << property->FieldName();
  EXPECT_FALSE(setting.IsDirty());
}

TEST(TOmObject, RelationItemsCountInEveryScope) {
  TomOrder order;
  TomLine* first = order.AddLine(u"a");
  TomLine* second = order.AddLine(u"b");
  order.fName->SetValue(u"order");
  first->fText->SetValue(u"changed");

  // Component scope clears the order's own columns and stops there. IsDirty has no such limit and
  // looks into the relation items, so the changed first line still makes the order dirty.
  order.UpdateState(om::omComponentScope);
  EXPECT_FALSE(order.fName->IsDirty());
  EXPECT_TRUE(first->IsDirty());
  EXPECT_TRUE(order.IsDirty()) << "a dirty item keeps its owner dirty";

  order.UpdateState(om::omCompositeScope);
  EXPECT_FALSE(first->IsDirty());
  EXPECT_FALSE(order.IsDirty());
  // Clearing the dirty flags leaves the record state alone, so the order is still a pending
  // insert.
  EXPECT_EQ(order.RecordState(), om::omInsert);

  order.SetAllDirty(om::omComponentScope, true);
  EXPECT_TRUE(order.fName->IsDirty());
  EXPECT_FALSE(second->fText->IsDirty());
  order.SetAllDirty(om::omCompositeScope, true);
  EXPECT_TRUE(first->fText->IsDirty());
  EXPECT_TRUE(second->fText->IsDirty());
  EXPECT_FALSE(second->fInt->IsDirty()) << "read-only key stays clean";

  // Both lines were marked by the composite call above. Cleaning the order alone leaves them
  // dirty, and through them the order, until the composite call that follows.
  order.SetAllDirty(om::omComponentScope, false);
  EXPECT_TRUE(order.IsDirty());
  order.SetAllDirty(om::omCompositeScope, false);
  EXPECT_FALSE(order.IsDirty());
}

// After the template exists, a record's own properties share one allocation
// sized from it; a derived class's extra properties, which do not fit, go to
// the heap. Both kinds are freed the way they were made (the sanitizer run
// checks that part).
TEST(TOmObject, PropertiesOfARecordShareOneBlockOnceTheTemplateExists) {
  (void)TomSetting::GetTypedTemplate();
  const TomSetting record;
  // Cast to byte pointers so that the subtraction below gives a distance in bytes. The first
  // column is also expected at the lower address, since the columns are laid out in order of
  // creation.
  const auto* first = reinterpret_cast<const char*>(record.GetProperty(0));
  const auto* last = reinterpret_cast<const char*>(record.GetProperty(record.PropertiesCount() - 1));
  EXPECT_LT(first, last);
  EXPECT_LT(last - first, 4096);  // one block, not scattered heap chunks

  (void)TomSettingEx::GetTypedTemplate();
  const TomSettingEx derived;
  EXPECT_EQ(derived.PropertiesCount(), TomSettingEx::GetTypedTemplate()->PropertiesCount());
  // The clone has both kinds of property as well, the ancestor's columns and the extra note, and
  // is destroyed through a base pointer at the end of the test.
  const std::unique_ptr<om::TOmObject> clone = derived.Clone();
  EXPECT_EQ(clone->PropertiesCount(), derived.PropertiesCount());
}

TEST(TOmObject, DestroyFreesRelationsThenPropertiesLastToFirst) {
  gFreed.clear();
  {
    // The inner block ends the object's life before gFreed is examined; without it the destructor
    // would run after the check.
    TomLogged logged;
    for (std::int32_t r = 0; r < logged.RelationsCount(); ++r) {
      auto* item = static_cast<TomLogItem*>(logged.GetRelation(r)->Items().Add());
      // The item under R1 gets 1 and the one under R2 gets 2. The log then starts with "ITEM=2",
      // "ITEM=1", which shows that the relations are freed last to first too. LOG_A and LOG_B were
      // never set and read as 0.
      item->fItem->SetValue(r + 1);
    }
  }
  EXPECT_THAT(gFreed, ::testing::ElementsAre("ITEM=2", "ITEM=1", "LOG_B=0", "LOG_A=0"));
}

// ---------------------------------------------------------------------------
// Copying and cloning

TEST(TOmObject, CloneIsAnEqualIndependentInsert) {
  TomSetting source;
  source.fInt->SetValue(7);
  source.fName->SetValue(u"colour");
  source.fValue->SetValue(u"blue");
  // Sets the dirty flag without giving the column a value. The loop below compares the null state
  // and the dirty flag separately, so a clone that derived one from the other would be noticed.
  source.fFlags->SetIsDirty(true);
  // The source is put in a state other than omInsert so that the check on the clone means
  // something: the state is not copied, while values, dirty flags and the record GUID are.
  source.SetRecordState(om::omUpdate);

  std::unique_ptr<om::TOmObject> cloned = source.Clone();
  auto* clone = dynamic_cast<TomSetting*>(cloned.get());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->RecordState(), om::omInsert);
  EXPECT_TRUE(clone->IsDirty());
  EXPECT_EQ(clone->fInt->Value(), 7);
  EXPECT_EQ(clone->fId->Value(), source.fId->Value());
  for (std::int32_t i = 0; i < source.PropertiesCount(); ++i) {
    const om::TOmProperty& a = *source.GetProperty(i);
    const om::TOmProperty& b = *clone->GetProperty(i);
    EXPECT_EQ(a.Compare(b), 0) << a.FieldName();
    EXPECT_EQ(a.IsDirty(), b.IsDirty()) << a.FieldName();
    EXPECT_EQ(a.IsNull(), b.IsNull()) << a.FieldName();
    EXPECT_NE(&a, &b);
  }

  clone->fName->SetValue(u"size");
  EXPECT_EQ(source.fName->Value(), u"colour");
}

TEST(TOmObject, CloneKeepsTheDerivedClassAndClonesRelationItems) {
  TomSettingEx derived;
  derived.fNote->SetValue(u"note");
  // Cloning through a base reference must still build a TomSettingEx, or the dynamic cast below
  // gives null and the note would be lost.
  const om::TOmObject& asBase = derived;
  std::unique_ptr<om::TOmObject> cloned = asBase.Clone();
  auto* clone = dynamic_cast<TomSettingEx*>(cloned.get());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->ClassName(), "TomSettingEx");
  EXPECT_EQ(clone->fNote->Value(), u"note");

  TomOrder order;
  TomLine* line = order.AddLine(u"a");
  std::unique_ptr<om::TOmObject> orderClone = order.Clone();
  const om::TomObjectSet& items = orderClone->GetRelation(0)->Items();
  ASSERT_EQ(items.Count(), 1);
  auto* copiedLine = static_cast<TomLine*>(items.GetObject(0));
  EXPECT_NE(copiedLine, line);
  EXPECT_EQ(copiedLine->fText->Value(), u"a");
  copiedLine->fText->SetValue(u"b");
  EXPECT_EQ(line->fText->Value(), u"a");
}

TEST(TOmObject, CopyFromReplacesRelationItemsAndToleratesItself) {
  TomOrder target;
  target.AddLine(u"old");
  TomOrder source;
  source.AddLine(u"new1");
  source.AddLine(u"new2");
  source.fName->SetValue(u"source");

  // The old line has to go, so two lines remain and not three. They are new objects owned by the
  // target, as the pointer comparison below confirms.
  target.CopyFrom(&source);
  EXPECT_EQ(target.fName->Value(), u"source");
  const om::TomObjectSet& items = target.fLines->Items();
  ASSERT_EQ(items.Count(), 2);
  EXPECT_EQ(static_cast<TomLine*>(items.GetObject(0))->fText->Value(), u"new1");
  EXPECT_NE(items.GetObject(0), source.fLines->Items().GetObject(0));

  // A copy replaces the target's items. If source and target were not recognised as the same
  // object, clearing the target first would also empty the source.
  target.CopyFrom(&target);
  target.CopyTo(&target);
  EXPECT_EQ(target.fLines->Items().Count(), 2) << "copying onto itself must keep the items";
}

TEST(TOmObject, CopyBetweenAncestorAndDescendant) {
  TomSettingEx derived;
  derived.fName->SetValue(u"derived");
  derived.fNote->SetValue(u"note");
  TomSetting base;

  base.CopyFrom(&derived);  // a descendant is accepted as source
  EXPECT_EQ(base.fName->Value(), u"derived");
  EXPECT_EQ(base.fId->Value(), derived.fId->Value());

  // Puts a different name back so that the next check can pass only if CopyTo really copied. The
  // same is done again before the last copy.
  base.fName->SetValue(u"base");
  derived.CopyTo(&base);  // into an ancestor: the ancestor's own CopyFrom does the work
  EXPECT_EQ(base.fName->Value(), u"derived");

  base.fName->SetValue(u"base");
  // The reverse call, CopyFrom on the descendant with the ancestor as source, is refused, as the
  // CopyFromAncestor case shows. CopyTo is the way to go down the hierarchy.
  base.CopyTo(&derived);  // into a descendant: its extra column stays
  EXPECT_EQ(derived.fName->Value(), u"base");
  EXPECT_EQ(derived.fNote->Value(), u"note");
}

TEST(TOmObject, FailedCopyKeepsTheHigherPositionsCopied) {
  TomVariant target;
  TomVariant source(kShapeOtherField);
  source.fCommon->SetValue(u"copied");
  // Columns are copied from the highest position down. COMMON at position 1 is copied first, then
  // ALPHA meets BETA at position 0 and the copy raises. Nothing is rolled back, so a caller that
  // catches this is left with a partly changed target.
  EXPECT_THROW(target.CopyFrom(&source), om::EAssertionFailed);
  EXPECT_EQ(target.fCommon->Value(), u"copied");
}

TEST(TOmObject, CopyValuesFromMatchesNamesIgnoringCase) {
  TomSetting target;
  target.fValue->SetValue(u"kept");
  // Setting 5 also makes the key dirty, so the clean flag seen after the second copy can only have
  // come from the source.
  target.fInt->SetValue(5);
  const om::TGUID ownGuid = target.fId->Value();
  TomSettingCopy source;

  // With true the key and the record GUID are skipped; with false, further down, they are copied
  // as well. A column found on one side only, such as OTHER or SETTING_VALUE, is passed over
  // without an error.
  target.CopyValuesFrom(&source, true);
  EXPECT_EQ(target.fName->Value(), u"copied");
  EXPECT_EQ(target.fValue->Value(), u"kept") << "no such column in the source";
  EXPECT_EQ(target.fInt->Value(), 5) << "key ignored";
  EXPECT_EQ(target.fId->Value(), ownGuid) << "record GUID ignored";

  target.CopyValuesFrom(&source, false);
  EXPECT_EQ(target.fInt->Value(), 42);
  EXPECT_FALSE(target.fInt->IsDirty()) << "the source's dirty flag comes along";
  EXPECT_EQ(target.fId->Value(), source.fId->Value());

  // Relations are left alone between any two classes.
  TomOrder order;
  order.AddLine(u"a");
  TomVariant variant;
  // The variant's relation is empty, so a copy that included relations would have removed the
  // order's line.
  order.CopyValuesFrom(&variant, false);
  EXPECT_EQ(order.fLines->Items().Count(), 1);
}

// ---------------------------------------------------------------------------
// Assertions

struct TAssertionCase {
  // Becomes part of the test's name, so it must be unique in the table and made of letters and
  // digits only.
  const char* Name;
  // A plain function pointer, so the lambdas in the table cannot capture and each builds the
  // objects it needs.
  void (*Action)();
  const char* Text;
};

// GoogleTest finds this by argument lookup and prints the case name; otherwise it would show the
// struct as raw bytes.
void PrintTo(const TAssertionCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class TOmObjectAssertion : public ::testing::TestWithParam<TAssertionCase> {};

TEST_P(TOmObjectAssertion, RaisesWithItsText) {
  ExpectAssertion(GetParam().Action, GetParam().Text);
}

const TAssertionCase kAssertionCases[] = {
    {"CopyFromNull", [] { TomSetting().CopyFrom(nullptr); },
     "Internal Error (parameter aSource not assigned)."},
    {"CopyFromOtherClass",
     [] {
       TomSettingCopy other;
       TomSetting().CopyFrom(&other);
     },
     "Internal Error (parameter aSource is not Self.ClassType)."},
    {"CopyFromAncestor",
     [] {
       TomSetting base;
       TomSettingEx().CopyFrom(&base);
     },
     "Internal Error (parameter aSource is not Self.ClassType)."},
    {"CopyToNull", [] { TomSetting().CopyTo(nullptr); },
     "Internal Error (parameter aDestination not assigned)."},
    {"CopyToUnrelated",
     [] {
       // CopyTo reports an unrelated destination with the same text as CopyFrom, which is why the
       // expected message speaks of aSource.
       TomFlagMix other;
       TomSetting().CopyTo(&other);
     },
     "Internal Error (parameter aSource is not Self.ClassType)."},
    {"CopyValuesFromNull", [] { TomSetting().CopyValuesFrom(nullptr, false); },
     "Internal Error (parameter aSource not assigned)."},
    {"CopyFromFieldNames",
     [] {
       TomVariant other(kShapeOtherField);
       TomVariant().CopyFrom(&other);
     },
     "Internal Error (field names are not equal)."},
    {"CopyToFieldNames",
     [] {
       TomVariant other(kShapeOtherField);
       TomVariant().CopyTo(&other);
     },
     "Internal Error (field names are not equal)."},
    {"CopyFromRelationNames",
     [] {
       // Both objects have equal column names, so the copy gets past the fields and stops at the
       // relation, where ROWS_A meets ROWS_B.
       TomVariant other(kShapeOtherRelation);
       TomVariant().CopyFrom(&other);
     },
     "Internal Error (relation names are not equal)."},
    {"CopyToRelationNames",
     [] {
       TomVariant other(kShapeOtherRelation);
       TomVariant().CopyTo(&other);
     },
     "Internal Error (relation names are not equal)."},
    {"RelationNamedLikeAPropertyInOtherCase",
     [] {
       TomSetting setting;
       new om::TomRelation(&setting, &kDuplicateOfName, nullptr, nullptr,
                           std::make_unique<om::TomObjectSet>(TomLine::Class()), false);
     },
     "Internal Error (relation name is duplicate of a property)"},
};

INSTANTIATE_TEST_SUITE_P(Cases, TOmObjectAssertion, ::testing::ValuesIn(kAssertionCases),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

TEST(TOmObject, RefusedRelationIsNotListed) {
  TomSetting setting;
  // The constructor throws, so the language releases the memory that new obtained and the row set
  // is destroyed with its unique_ptr. The count of 0 matters because a listed relation would leave
  // the record with a dangling pointer to free later.
  EXPECT_THROW(new om::TomRelation(&setting, &kDuplicateOfName, nullptr, nullptr,
                                   std::make_unique<om::TomObjectSet>(TomLine::Class()), false),
               om::EAssertionFailed);
  EXPECT_EQ(setting.RelationsCount(), 0);
}

TEST(TOmObject, TemplateOfTheBaseIsAbstract) {
  TomEmpty empty;
  const om::TOmObject& base = empty;
  EXPECT_EQ(base.ClassType(), TomEmpty::Class());
  // The qualified name bypasses virtual dispatch and reaches the base version, which has no class
  // to make a template of. The unqualified calls in this test go to TomEmpty's overrides.
  EXPECT_THROW(base.om::TOmObject::GetTemplate(), om::EAbstractError);
  EXPECT_EQ(base.om::TOmObject::ClassType().ClassName(), "TOmObject");
  EXPECT_EQ(empty.GetTemplate(), TomEmpty::GetTypedTemplate());
}

// ---------------------------------------------------------------------------
// Lookups by name, on the settings record

enum TLookupForm {
  kByName,      // FindProperty(name): case-insensitive, whole name or dotted
  kLeading,     // FindProperty(name, index): the first name that leads the text
  kByProperty,  // FindProperty(property, index): exact name of another property
  kHas,         // HasProperty(name)
};

struct TLookupCase {
  const char* Name;
  TLookupForm Form;
  const char* Text;
  std::int32_t Expected;  // position found, or -1 for none
};

void PrintTo(const TLookupCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class TOmObjectFindProperty : public ::testing::TestWithParam<TLookupCase> {};

TEST_P(TOmObjectFindProperty, FindsThePosition) {
  const TLookupCase& c = GetParam();
  TomSetting setting;
  // Starts at -2, which is neither a position nor the -1 for no match, so a lookup that never
  // writes the index cannot pass by chance.
  std::int32_t index = -2;
  switch (c.Form) {
    case kByName: {
      const om::TOmProperty* found = setting.FindProperty(c.Text);
      index = found == nullptr ? -1 : found->Index();
      break;
    }
    case kLeading: {
      const bool found = setting.FindProperty(std::string_view(c.Text), index);
      EXPECT_EQ(found, index >= 0);
      break;
    }
    case kByProperty: {
      // The probe has no owner and points at this local definition, so the definition must be
      // declared first and thereby outlive it. Only its field name matters to the lookup.
      const om::TOmPropertyDef def{om::TShortString<40>(std::string_view(c.Text)), "", {}};
      const om::TomStringProperty probe(nullptr, &def);
      const bool found = setting.FindProperty(probe, index);
      EXPECT_EQ(found, index >= 0);
      break;
    }
    case kHas:
      // FindProperty is dereferenced only after HasProperty has said yes, which avoids a null
      // pointer for names that are not there.
      index = setting.HasProperty(c.Text) ? setting.FindProperty(c.Text)->Index() : -1;
      break;
  }
  EXPECT_EQ(index, c.Expected);
}

// The expected numbers are column positions in TomSetting. In the leading form the column name
// must be a prefix of the text: "SETTING_INTEGER" begins with SETTING_INT and gives 0, while
// "SETTING_NAM" is shorter than SETTING_NAME and gives -1.
const TLookupCase kLookupCases[] = {
    {"NameExact", kByName, "SETTING_NAME", 2},
    {"NameLowerCase", kByName, "setting_name", 2},
    {"NameMixedCase", kByName, "Setting_Version", 5},
    {"NameDotted", kByName, "SETTING_NAME.PART", -1},
    {"NameLonger", kByName, "SETTING_NAMES", -1},
    {"NameShorter", kByName, "SETTING", -1},
    {"NameEmpty", kByName, "", -1},
    {"LeadingExact", kLeading, "SETTING_VALUE", 3},
    {"LeadingWithSuffix", kLeading, "SETTING_NAME_EXTRA", 2},
    {"LeadingFirstWins", kLeading, "SETTING_INTEGER", 0},
    {"LeadingIsCaseSensitive", kLeading, "setting_name_extra", -1},
    {"LeadingShorter", kLeading, "SETTING_NAM", -1},
    {"PropertyExact", kByProperty, "SETTING_FLAGS", 4},
    {"PropertyIsCaseSensitive", kByProperty, "setting_flags", -1},
    {"PropertyUnknown", kByProperty, "OTHER", -1},
    {"HasLowerCase", kHas, "setting_name", 2},
    {"HasWholeNamesOnly", kHas, "SETTING_NAME_EXTRA", -1},
};

INSTANTIATE_TEST_SUITE_P(Cases, TOmObjectFindProperty, ::testing::ValuesIn(kLookupCases),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

TEST(TOmObject, DottedNameGoesThroughNestedProperty) {
  TomAddress address;
  // The nested property has the last word, even when a later column carries the
  // whole dotted name.
  EXPECT_EQ(address.FindProperty("address.City"), nullptr);
  // ADDRESS was matched without regard to case, yet the rest reaches the nested property exactly
  // as written.
  EXPECT_EQ(address.fAddress->fAsked, u"City");

  address.fAddress->fAnswer = address.fZip;
  // The nested answer is returned as it is, even though ZIP has nothing to do with the name that
  // was asked for.
  EXPECT_EQ(address.FindProperty("ADDRESS.STREET"), address.fZip);
  EXPECT_EQ(address.fAddress->fAsked, u"STREET");

  // A column that is not nested lets the search go on to a literal dotted name.
  EXPECT_EQ(address.FindProperty("zip.code"), address.fZipCode);
  // Without a dot the whole name matches and the property itself is returned; the answer set above
  // plays no part.
  EXPECT_EQ(address.FindProperty("ADDRESS"), address.fAddress);
}

}  // namespace
