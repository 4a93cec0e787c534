// Record classes, schema and helpers shared by the storage engine's tests: one
// class per way an object can present itself to an engine (table, query, both,
// neither, no key), one with every property kind, and a parent with related items.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "omCore.h"
#include "omLocale.h"
#include "omProperties.h"
#include "omTestPlatform.h"

namespace om::testrecords {

// A caller-supplied statement.
class TCommand : public IomDBCommand {
 public:
  explicit TCommand(std::u16string aText) : fText(std::move(aText)) {}
  std::u16string GetCommand() const override { return fText; }

 private:
  std::u16string fText;
};

// A set-load criteria that is a whole statement.
class TQueryCriteria : public IOmDbQuery {
 public:
  explicit TQueryCriteria(std::u16string aText) : fText(std::move(aText)) {}
  std::u16string GetQuery() const override { return fText; }

 private:
  std::u16string fText;
};

inline IOmDBCriteriaPtr Where(std::u16string aExpression) {
  return std::make_shared<TomSimpleCriteria>(std::move(aExpression));
}

// Every table the tests use. AMOUNT has no declared type, so it keeps whatever
// a writer stores: the engine's numbers, or the texts of older files.
inline constexpr char16_t kSchema[] =
    u"create table ALLKINDS (ALL_INT integer primary key, ALL_ID text unique, NAME text,"
    u" NOTE text, COUNT32 integer, COUNT32N integer, BIG integer, RATIO real, AMOUNT,"
    u" FLAG integer, STAMP text, DAY text, OTHER_ID text);"
    u"create table NOGUID (NG_INT integer primary key, NAME text unique, VALUE integer);"
    u"create table PARENT (P_INT integer primary key, P_ID text unique, NAME text);"
    u"create table CHILD (C_INT integer primary key, C_ID text unique, PARENT_INT integer,"
    u" NAME text);";

// The table of TomKeywordNamed, its columns named by keywords in the letter
// case of the definitions.
inline constexpr char16_t kKeywordsSchema[] =
    u"create table KEYWORDS (K_INT integer primary key, \"Order\" integer, \"Group\" integer,"
    u" \"Default\" text, \"Current_Date\" text, \"User\" text)";

// One property of every kind, a transient one, and the three interfaces of a
// stored record.
class TomAllKinds : public TomClass<TomAllKinds, "TomAllKinds">,
                    public IomObjectIdentity,
                    public IOmDbTable,
                    public IomDBObject {
 public:
  static constexpr TOmPropertyDef kAllInt{"ALL_INT", "", {pfReadOnly, pfPrimaryKey}};
  static constexpr TOmPropertyDef kAllId{"ALL_ID", "", {pfRecordGuid}};
  static constexpr TOmPropertyDef kName{"NAME", "", {}};
  static constexpr TOmPropertyDef kNote{"NOTE", "", {pfNullable}};
  static constexpr TOmPropertyDef kCount32{"COUNT32", "", {}};
  static constexpr TOmPropertyDef kCount32N{"COUNT32N", "", {pfNullable}};
  static constexpr TOmPropertyDef kBig{"BIG", "", {}};
  static constexpr TOmPropertyDef kRatio{"RATIO", "", {}};
  static constexpr TOmPropertyDef kAmount{"AMOUNT", "", {}};
  static constexpr TOmPropertyDef kFlag{"FLAG", "", {}};
  static constexpr TOmPropertyDef kStamp{"STAMP", "", {}};
  static constexpr TOmPropertyDef kDay{"DAY", "", {}};
  static constexpr TOmPropertyDef kOtherId{"OTHER_ID", "", {}};
  static constexpr TOmPropertyDef kTemp{"TEMP", "", {pfTransient}};

  TomAllKinds() {
    Int = NewProperty<TomIntegerProperty>(kAllInt, -1);
    Id = NewProperty<TomGuidProperty>(kAllId, NewGuid());
    Name = NewProperty<TomStringProperty>(kName);
    Note = NewProperty<TomStringProperty>(kNote);
    Count32 = NewProperty<TomIntegerProperty>(kCount32);
    Count32N = NewProperty<TomIntegerProperty>(kCount32N);
    Big = NewProperty<TomInt64Property>(kBig);
    Ratio = NewProperty<TomDoubleProperty>(kRatio);
    Amount = NewProperty<TomCurrencyProperty>(kAmount);
    Flag = NewProperty<TomBooleanProperty>(kFlag);
    Stamp = NewProperty<TomDateTimeProperty>(kStamp);
    Day = NewProperty<TomDateProperty>(kDay);
    OtherId = NewProperty<TomGuidProperty>(kOtherId);
    Temp = NewProperty<TomStringProperty>(kTemp);
  }
  TOmProperty* GetObjectId() override { return Id; }
  std::u16string GetTableName() const override { return u"ALLKINDS"; }
  TOmProperty* GetPrimaryInt() override { return Int; }

  // Borrowed from the property list.
  TomIntegerProperty* Int;
  TomGuidProperty* Id;
  TomStringProperty* Name;
  TomStringProperty* Note;
  TomIntegerProperty* Count32;
  TomIntegerProperty* Count32N;
  TomInt64Property* Big;
  TomDoubleProperty* Ratio;
  TomCurrencyProperty* Amount;
  TomBooleanProperty* Flag;
  TomDateTimeProperty* Stamp;
  TomDateProperty* Day;
  TomGuidProperty* OtherId;
  TomStringProperty* Temp;
};

// The columns of "NOGUID", shared by the classes that read or write that table.
struct TNoGuidColumns {
  static constexpr TOmPropertyDef kInt{"NG_INT", "", {pfReadOnly, pfPrimaryKey}};
  static constexpr TOmPropertyDef kName{"NAME", "", {}};
  static constexpr TOmPropertyDef kValue{"VALUE", "", {}};
};

// A stored record without a record GUID: its key comes from the last row id.
template <class TSelf, detail::TClassNameLiteral Name>
class TomNoGuidBase : public TomClass<TSelf, Name> {
 public:
  TomNoGuidBase() {
    Int = this->template NewProperty<TomIntegerProperty>(TNoGuidColumns::kInt, -1);
    NameProp = this->template NewProperty<TomStringProperty>(TNoGuidColumns::kName);
    Value = this->template NewProperty<TomIntegerProperty>(TNoGuidColumns::kValue);
  }
  TomIntegerProperty* Int;
  TomStringProperty* NameProp;
  TomIntegerProperty* Value;
};

class TomNoGuid : public TomNoGuidBase<TomNoGuid, "TomNoGuid">,
                  public IOmDbTable,
                  public IomDBObject {
 public:
  std::u16string GetTableName() const override { return u"NOGUID"; }
  TOmProperty* GetPrimaryInt() override { return Int; }
};

// Rows of "NOGUID" with a non-negative VALUE, defined by a query only.
inline constexpr char16_t kVisibleRows[] = u"select * from NOGUID where VALUE >= 0";

class TomQueryOnly : public TomNoGuidBase<TomQueryOnly, "TomQueryOnly">,
                     public IOmDbQuery,
                     public IomDBObject {
 public:
  std::u16string GetQuery() const override { return kVisibleRows; }
  TOmProperty* GetPrimaryInt() override { return Int; }
};

// Read through the query, written to the table.
class TomQueryAndTable : public TomNoGuidBase<TomQueryAndTable, "TomQueryAndTable">,
                         public IOmDbQuery,
                         public IOmDbTable,
                         public IomDBObject {
 public:
  std::u16string GetQuery() const override { return kVisibleRows; }
  std::u16string GetTableName() const override { return u"NOGUID"; }
  TOmProperty* GetPrimaryInt() override { return Int; }
};

// A key but no table and no query: no engine operation accepts it.
class TomNeither : public TomNoGuidBase<TomNeither, "TomNeither">, public IomDBObject {
 public:
  TOmProperty* GetPrimaryInt() override { return Int; }
};

// A table but no key.
class TomNoPrimary : public TomNoGuidBase<TomNoPrimary, "TomNoPrimary">, public IOmDbTable {
 public:
  std::u16string GetTableName() const override { return u"NOGUID"; }
};

// A key that is not a 32-bit integer property.
class TomTextKey : public TomNoGuidBase<TomTextKey, "TomTextKey">,
                   public IOmDbTable,
                   public IomDBObject {
 public:
  std::u16string GetTableName() const override { return u"NOGUID"; }
  TOmProperty* GetPrimaryInt() override { return NameProp; }
};

// A property kind the engine does not know.
class TomOddProperty : public TOmProperty {
 public:
  static constexpr std::string_view kClassName = "TomOddProperty";
  using TOmProperty::TOmProperty;
  std::string_view ClassName() const override { return kClassName; }
  std::u16string FieldType() const override { return u"odd"; }
  TValue AsTValue() const override { return {}; }
  std::int32_t Compare(const TOmProperty&) const override { return 0; }
};

class TomWithOdd : public TomNoGuidBase<TomWithOdd, "TomWithOdd">,
                   public IOmDbTable,
                   public IomDBObject {
 public:
  static constexpr TOmPropertyDef kOdd{"ODD", "", {}};
  TomWithOdd() { Odd = NewProperty<TomOddProperty>(kOdd); }
  std::u16string GetTableName() const override { return u"NOGUID"; }
  TOmProperty* GetPrimaryInt() override { return Int; }
  TomOddProperty* Odd;
};

// The items of a parent.
class TomChild : public TomClass<TomChild, "TomChild">,
                 public IomObjectIdentity,
                 public IOmDbTable,
                 public IomDBObject {
 public:
  static constexpr TOmPropertyDef kInt{"C_INT", "", {pfReadOnly, pfPrimaryKey}};
  static constexpr TOmPropertyDef kId{"C_ID", "", {pfRecordGuid}};
  static constexpr TOmPropertyDef kParentInt{"PARENT_INT", "", {}};
  static constexpr TOmPropertyDef kName{"NAME", "", {}};
  TomChild() {
    Int = NewProperty<TomIntegerProperty>(kInt, -1);
    Id = NewProperty<TomGuidProperty>(kId, NewGuid());
    ParentInt = NewProperty<TomIntegerProperty>(kParentInt);
    Name = NewProperty<TomStringProperty>(kName);
  }
  TOmProperty* GetObjectId() override { return Id; }
  std::u16string GetTableName() const override { return u"CHILD"; }
  TOmProperty* GetPrimaryInt() override { return Int; }
  TomIntegerProperty* Int;
  TomGuidProperty* Id;
  TomIntegerProperty* ParentInt;
  TomStringProperty* Name;
};

// A parent whose items are loaded after it and written after it.
class TomParent : public TomClass<TomParent, "TomParent">,
                  public IomObjectIdentity,
                  public IOmDbTable,
                  public IomDBObject {
 public:
  static constexpr TOmPropertyDef kInt{"P_INT", "", {pfReadOnly, pfPrimaryKey}};
  static constexpr TOmPropertyDef kId{"P_ID", "", {pfRecordGuid}};
  static constexpr TOmPropertyDef kName{"NAME", "", {}};
  static constexpr TOmRelationDef kItems{"ITEMS", {}};
  TomParent() {
    Int = NewProperty<TomIntegerProperty>(kInt, -1);
    Id = NewProperty<TomGuidProperty>(kId, NewGuid());
    Name = NewProperty<TomStringProperty>(kName);
    Items = new TomRelation(this, &kItems, Int, TomChild::GetTypedTemplate()->ParentInt,
                            std::make_unique<TomObjectSet>(TomChild::Class()), false);
  }
  TOmProperty* GetObjectId() override { return Id; }
  std::u16string GetTableName() const override { return u"PARENT"; }
  TOmProperty* GetPrimaryInt() override { return Int; }
  TomIntegerProperty* Int;
  TomGuidProperty* Id;
  TomStringProperty* Name;
  TomRelation* Items;  // owned by this object
};

// A record whose columns are named by keywords of SQLite or PostgreSQL, items of
// a TomKeywordParent through "Group".
class TomKeywordNamed : public TomClass<TomKeywordNamed, "TomKeywordNamed">,
                        public IOmDbTable,
                        public IomDBObject {
 public:
  static constexpr TOmPropertyDef kInt{"K_INT", "", {pfReadOnly, pfPrimaryKey}};
  static constexpr TOmPropertyDef kOrder{"Order", "", {}};
  static constexpr TOmPropertyDef kGroup{"Group", "", {}};
  static constexpr TOmPropertyDef kDefault{"Default", "", {}};
  static constexpr TOmPropertyDef kCurrentDate{"Current_Date", "", {}};
  static constexpr TOmPropertyDef kUser{"User", "", {}};
  TomKeywordNamed() {
    Int = NewProperty<TomIntegerProperty>(kInt, -1);
    Order = NewProperty<TomIntegerProperty>(kOrder);
    Group = NewProperty<TomIntegerProperty>(kGroup);
    Default = NewProperty<TomStringProperty>(kDefault);
    CurrentDate = NewProperty<TomStringProperty>(kCurrentDate);
    User = NewProperty<TomStringProperty>(kUser);
  }
  std::u16string GetTableName() const override { return u"KEYWORDS"; }
  TOmProperty* GetPrimaryInt() override { return Int; }
  TomIntegerProperty* Int;
  TomIntegerProperty* Order;
  TomIntegerProperty* Group;
  TomStringProperty* Default;
  TomStringProperty* CurrentDate;
  TomStringProperty* User;
};

// A row of "PARENT", without its record GUID, whose items are the KEYWORDS rows
// whose "Group" is its key.
class TomKeywordParent : public TomClass<TomKeywordParent, "TomKeywordParent">,
                         public IOmDbTable,
                         public IomDBObject {
 public:
  static constexpr TOmRelationDef kItems{"ITEMS", {}};
  TomKeywordParent() {
    Int = NewProperty<TomIntegerProperty>(TomParent::kInt, -1);
    Name = NewProperty<TomStringProperty>(TomParent::kName);
    Items = new TomRelation(this, &kItems, Int, TomKeywordNamed::GetTypedTemplate()->Group,
                            std::make_unique<TomObjectSet>(TomKeywordNamed::Class()), false);
  }
  std::u16string GetTableName() const override { return u"PARENT"; }
  TOmProperty* GetPrimaryInt() override { return Int; }
  TomIntegerProperty* Int;
  TomStringProperty* Name;
  TomRelation* Items;  // owned by this object
};

// One text column named VALUE, for reading PRAGMA answers through a set load.
class TomTextRow : public TomClass<TomTextRow, "TomTextRow"> {
 public:
  static constexpr TOmPropertyDef kValue{"VALUE", "", {}};
  TomTextRow() { Value = NewProperty<TomStringProperty>(kValue); }
  TomStringProperty* Value;
};

inline TDateTime MakeDateTime(int aYear, int aMonth, int aDay, int aHour = 0, int aMinute = 0,
                              int aSecond = 0, int aMillisecond = 0) {
  return *EncodeDate(aYear, aMonth, aDay) + EncodeTime(aHour, aMinute, aSecond, aMillisecond);
}

// Sets the process's locale, every category, for its lifetime and puts back the
// one before. Active() is false when the system lacks aName; nothing changes then.
class TLocaleScope {
 public:
  explicit TLocaleScope(const char* aName)
      : fPrevious(std::setlocale(LC_ALL, nullptr)),
        fActive(std::setlocale(LC_ALL, aName) != nullptr) {}
  ~TLocaleScope() { std::setlocale(LC_ALL, fPrevious.c_str()); }
  TLocaleScope(const TLocaleScope&) = delete;
  TLocaleScope& operator=(const TLocaleScope&) = delete;
  bool Active() const { return fActive; }

 private:
  std::string fPrevious;  // the locale's name before
  bool fActive;           // aName was set
};

// A database file of its own for one test, removed with its journal afterwards.
class TTempDatabase {
 public:
  TTempDatabase() {
    static std::atomic<int> counter{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name =
        info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "db";
    for (char& c : name)
      if (c == '/') c = '_';
    fPath =
        std::filesystem::path(::testing::TempDir()) /
        ("om-" + std::to_string(test::ProcessId()) + "-" + std::to_string(counter++) + "-" + name + ".db");
    Remove();
  }
  ~TTempDatabase() { Remove(); }
  TTempDatabase(const TTempDatabase&) = delete;
  TTempDatabase& operator=(const TTempDatabase&) = delete;

  std::string Path() const { return fPath.string(); }
  std::u16string Path16() const { return Utf8ToUtf16(fPath.string()); }

 private:
  void Remove() {
    std::error_code ignored;
    for (const char* suffix : {"", "-journal", "-wal", "-shm", ".copy"})
      std::filesystem::remove(fPath.string() + suffix, ignored);
  }
  std::filesystem::path fPath;
};

}  // namespace om::testrecords
