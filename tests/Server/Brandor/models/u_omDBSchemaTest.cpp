// Tests of the schema module on both engines: the statements made from the
// record classes in each dialect, their idempotence, column types, the
// record-GUID indexes, and custom contact fields added atomically, hostile names
// included.
#include "u_omDBSchema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Shared/sql/pg/omPgTestServer.h"
#include "omLocale.h"
#include "omModelTestSupport.h"
#include "omPgDatabaseEngine.h"
#include "omProperties.h"
#include "omSqlite.h"
#include "u_omDBContact.h"
#include "u_omDBContactField.h"
#include "u_omdbGlobalSetting.h"
#include "u_omdbUser.h"

namespace {

using omtest::TSqlCommand;

std::string Quoted(std::string_view aText) {
  return om::Utf16ToUtf8(om::QuotedSqlText(om::Utf8ToUtf16(aText)));
}

// A fresh database published as om::DBEngine, and the catalog questions the
// tests ask of it, each in its engine's own terms.
class TSchemaDatabase {
 public:
  virtual ~TSchemaDatabase() = default;
  om::IomDBEngine& Engine() const { return *om::DBEngine; }
  std::int64_t Scalar(const std::string& aSql) const {
    const TSqlCommand command(aSql);
    return Engine().Count(&command);
  }
  // Whether aTable has aColumn, declared as aType in the catalog's spelling.
  virtual bool HasColumn(std::string_view aTable, std::string_view aColumn,
                         std::string_view aType) const = 0;
  virtual std::int64_t ColumnCount(std::string_view aTable) const = 0;
  // A figure that moves with any change of the schema's tables and indexes.
  virtual std::int64_t CatalogFingerprint() const = 0;
  // The unique indexes the schema made itself (not those of the primary keys).
  virtual std::int64_t UniqueIndexCount() const = 0;
};

class TSqliteSchemaDatabase : public TSchemaDatabase {
 public:
  bool HasColumn(std::string_view aTable, std::string_view aColumn,
                 std::string_view aType) const override {
    // Names compared as SQLite matches them: in any letter case.
    return Scalar("SELECT count(*) FROM pragma_table_info(" + Quoted(aTable) + ") WHERE name = " +
                  Quoted(aColumn) + " COLLATE NOCASE AND type = " + Quoted(aType)) == 1;
  }
  std::int64_t ColumnCount(std::string_view aTable) const override {
    return Scalar("SELECT count(*) FROM pragma_table_info(" + Quoted(aTable) + ")");
  }
  std::int64_t CatalogFingerprint() const override {
    return Scalar("PRAGMA schema_version") * 1000 + Scalar("SELECT count(*) FROM sqlite_master");
  }
  std::int64_t UniqueIndexCount() const override {
    return Scalar("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql LIKE '%UNIQUE%'");
  }

 private:
  omtest::TTempDatabase fDb;
};

// A schema of its own on the test server, the PostgreSQL engine on it.
class TPgSchemaDatabase : public TSchemaDatabase {
 public:
  TPgSchemaDatabase() {
    if (fSchema.Available()) om::OpenPgDBEngine(om::Utf8ToUtf16(fSchema.ConnInfo()));
  }
  ~TPgSchemaDatabase() override { om::PgEngine.reset(); }
  bool Available() const { return fSchema.Available(); }

  // Names are compared as stored and as the server folds them.
  bool HasColumn(std::string_view aTable, std::string_view aColumn,
                 std::string_view aType) const override {
    return Scalar(ColumnsOf(aTable) + " and (column_name = " + Quoted(aColumn) +
                  " or column_name = lower(" + Quoted(aColumn) + ")) and data_type = " +
                  Quoted(aType)) == 1;
  }
  std::int64_t ColumnCount(std::string_view aTable) const override {
    return Scalar(ColumnsOf(aTable));
  }
  std::int64_t CatalogFingerprint() const override {
    return Scalar(
        "select count(*) from pg_class c join pg_namespace n on n.oid = c.relnamespace "
        "where n.nspname = " +
        Quoted(fSchema.Name()));
  }
  std::int64_t UniqueIndexCount() const override {
    return Scalar("select count(*) from pg_indexes where schemaname = " + Quoted(fSchema.Name()) +
                  " and indexname like '%_unique' and indexdef like 'CREATE UNIQUE INDEX%'");
  }

 private:
  std::string ColumnsOf(std::string_view aTable) const {
    return "select count(*) from information_schema.columns where table_schema = " +
           Quoted(fSchema.Name()) + " and table_name = lower(" + Quoted(aTable) + ")";
  }

  om::testpg::TPgTestSchema fSchema;
};

enum class TEngineKind { Sqlite, Pg };

std::string EngineName(const testing::TestParamInfo<TEngineKind>& aInfo) {
  return aInfo.param == TEngineKind::Sqlite ? "Sqlite" : "Pg";
}

// A fresh database of the engine under test with the schema, contacts'
// definitions reset around the test.
template <class TParam>
class TSchemaFixture : public testing::TestWithParam<TParam> {
 protected:
  void SetUp() override {
    TomDBContact::ResetTemplate();
    if (Kind() == TEngineKind::Sqlite) {
      fDb = std::make_unique<TSqliteSchemaDatabase>();
    } else {
      auto pg = std::make_unique<TPgSchemaDatabase>();
      if (!pg->Available()) GTEST_SKIP() << om::testpg::kNoServer;
      fDb = std::move(pg);
    }
    CreateDBSchema(Engine());
  }
  void TearDown() override {
    fDb.reset();
    TomDBContact::ResetTemplate();
  }

  virtual TEngineKind Kind() const = 0;
  om::IomDBEngine& Engine() const { return fDb->Engine(); }
  const TSchemaDatabase& Db() const { return *fDb; }

  std::unique_ptr<TSchemaDatabase> fDb;
};

class DBSchemaTest : public TSchemaFixture<TEngineKind> {
 protected:
  TEngineKind Kind() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(DBSchema, DBSchemaTest,
                         testing::Values(TEngineKind::Sqlite, TEngineKind::Pg), EngineName);

struct TStatementsCase {
  const char* Name;
  std::vector<std::string> (*Statements)();
  const char* SettingsTable;
};

class DBSchemaStatementsTest : public testing::TestWithParam<TStatementsCase> {};

TEST_P(DBSchemaStatementsTest, SettingsTableAndIndexAreMadeFromTheColumns) {
  const std::vector<std::string> statements = GetParam().Statements();
  const std::string index =
      "CREATE UNIQUE INDEX IF NOT EXISTS GLOBALSETTINGS_SETTING_ID_UNIQUE ON GLOBALSETTINGS "
      "(SETTING_ID)";
  EXPECT_NE(std::find(statements.begin(), statements.end(), GetParam().SettingsTable),
            statements.end());
  EXPECT_NE(std::find(statements.begin(), statements.end(), index), statements.end());
  EXPECT_EQ(statements.size(), 8u);  // four tables, each with its index
}

INSTANTIATE_TEST_SUITE_P(
    DBSchema, DBSchemaStatementsTest,
    testing::Values(
        TStatementsCase{
            "Sqlite", DBSchemaStatements,
            "CREATE TABLE IF NOT EXISTS GLOBALSETTINGS (SETTING_INT INTEGER PRIMARY KEY, "
            "SETTING_ID TEXT, SETTING_NAME TEXT, SETTING_VALUE TEXT, SETTING_FLAGS INTEGER, "
            "SETTING_VERSION INTEGER, MODIFIED_BY TEXT, MODIFIED_ON TEXT)"},
        TStatementsCase{
            "Pg", DBSchemaStatementsPg,
            "CREATE TABLE IF NOT EXISTS GLOBALSETTINGS (SETTING_INT bigint GENERATED BY DEFAULT "
            "AS IDENTITY PRIMARY KEY, SETTING_ID text, SETTING_NAME text, SETTING_VALUE text, "
            "SETTING_FLAGS integer, SETTING_VERSION integer, MODIFIED_BY text, MODIFIED_ON "
            "timestamp)"}),
    [](const auto& aInfo) { return std::string(aInfo.param.Name); });

struct TColumnType {
  const char* Table;
  const char* Column;
  const char* Sqlite;
  const char* Pg;
};

class DBSchemaColumnTypeTest : public TSchemaFixture<std::tuple<TEngineKind, TColumnType>> {
 protected:
  TEngineKind Kind() const override { return std::get<0>(GetParam()); }
};

TEST_P(DBSchemaColumnTypeTest, ColumnHasTheKindsType) {
  const TColumnType& c = std::get<1>(GetParam());
  EXPECT_TRUE(Db().HasColumn(c.Table, c.Column, Kind() == TEngineKind::Sqlite ? c.Sqlite : c.Pg));
}

INSTANTIATE_TEST_SUITE_P(
    DBSchema, DBSchemaColumnTypeTest,
    testing::Combine(
        testing::Values(TEngineKind::Sqlite, TEngineKind::Pg),
        testing::Values(
            TColumnType{"USERS", "USER_INT", "INTEGER", "bigint"},
            TColumnType{"USERS", "USER_ID", "TEXT", "text"},
            TColumnType{"USERS", "OPPASS", "TEXT", "text"},
            TColumnType{"USERS", "OPON", "INTEGER", "boolean"},
            TColumnType{"USERS", "SECURITY_FLAGS", "TEXT", "text"},
            TColumnType{"CONTACTS", "CONTACT_INT", "INTEGER", "bigint"},
            TColumnType{"CONTACTS", "CREATED_ON", "TEXT", "timestamp without time zone"},
            TColumnType{"CONTACTS", "EXTERNAL_ID", "TEXT", "text"},
            TColumnType{"CONTACTS", "PRODUCT_INT", "INTEGER", "integer"},
            TColumnType{"CONTACTFIELDS", "FIELD_SIZE", "INTEGER", "integer"},
            TColumnType{"GLOBALSETTINGS", "MODIFIED_ON", "TEXT", "timestamp without time zone"})),
    [](const auto& aInfo) {
      const TColumnType& c = std::get<1>(aInfo.param);
      return EngineName({std::get<0>(aInfo.param), 0}) + "_" + c.Table + "_" + c.Column;
    });

// Each kind's declared type on both engines, for the kind's own class and for a
// class descended from it (a date's descendant is still declared as a date).
template <class P>
class TDescendant : public P {
 public:
  using P::P;
  std::string_view ClassName() const override { return "TDescendant"; }
};

class TKindless : public om::TOmProperty {
 public:
  using om::TOmProperty::TOmProperty;
  std::u16string FieldType() const override { return u"kindless"; }
  om::TValue AsTValue() const override { return {}; }
  std::int32_t Compare(const om::TOmProperty&) const override { return 0; }
};

inline constexpr om::TOmPropertyDef kColumn{"VALUE", "", {}};

struct TKindColumnType {
  const char* Name;
  std::unique_ptr<om::TOmProperty> (*Make)();
  const char* Sqlite;
  const char* Pg;
};

template <class P>
std::unique_ptr<om::TOmProperty> MakeColumn() {
  return std::make_unique<P>(nullptr, &kColumn);
}

class DBSchemaKindColumnTypeTest : public testing::TestWithParam<TKindColumnType> {};

TEST_P(DBSchemaKindColumnTypeTest, KindIsDeclaredAsOnBothEngines) {
  const std::unique_ptr<om::TOmProperty> property = GetParam().Make();
  EXPECT_EQ(DBSchemaColumnType(*property), GetParam().Sqlite);
  EXPECT_EQ(DBSchemaColumnTypePg(*property), GetParam().Pg);
}

INSTANTIATE_TEST_SUITE_P(
    DBSchema, DBSchemaKindColumnTypeTest,
    testing::Values(
        TKindColumnType{"String", MakeColumn<om::TomStringProperty>, "TEXT", "text"},
        TKindColumnType{"Integer", MakeColumn<om::TomIntegerProperty>, "INTEGER", "integer"},
        TKindColumnType{"Int64", MakeColumn<om::TomInt64Property>, "INTEGER", "bigint"},
        TKindColumnType{"Double", MakeColumn<om::TomDoubleProperty>, "REAL", "double precision"},
        TKindColumnType{"Currency", MakeColumn<om::TomCurrencyProperty>, "NUMERIC",
                        "numeric(19,4)"},
        TKindColumnType{"Boolean", MakeColumn<om::TomBooleanProperty>, "INTEGER", "boolean"},
        TKindColumnType{"DateTime", MakeColumn<om::TomDateTimeProperty>, "TEXT", "timestamp"},
        TKindColumnType{"Date", MakeColumn<om::TomDateProperty>, "TEXT", "timestamp"},
        TKindColumnType{"Guid", MakeColumn<om::TomGuidProperty>, "TEXT", "text"},
        TKindColumnType{"IntegerDescendant", MakeColumn<TDescendant<om::TomIntegerProperty>>,
                        "INTEGER", "integer"},
        TKindColumnType{"DateDescendant", MakeColumn<TDescendant<om::TomDateProperty>>, "TEXT",
                        "timestamp"},
        TKindColumnType{"GuidDescendant", MakeColumn<TDescendant<om::TomGuidProperty>>, "TEXT",
                        "text"}),
    [](const auto& aInfo) { return std::string(aInfo.param.Name); });

TEST(DBSchemaColumnType, PropertyOfNoKindIsRefusedOnBothEngines) {
  const TKindless property(nullptr, &kColumn);
  const char* message = "No column type for property VALUE of class TOmProperty";
  for (auto* columnType : {&DBSchemaColumnType, &DBSchemaColumnTypePg}) {
    try {
      (void)columnType(property);
      ADD_FAILURE() << "no exception";
    } catch (const om::Exception& e) {
      EXPECT_EQ(e.Message(), message);
    }
  }
}

TEST_P(DBSchemaTest, CreatingAgainChangesNothing) {
  const std::int64_t before = Db().CatalogFingerprint();
  CreateDBSchema(Engine());
  EXPECT_EQ(Db().CatalogFingerprint(), before);
  // The record GUIDs' four, unique logins and unique setting names.
  EXPECT_EQ(Db().UniqueIndexCount(), 6);
}

TEST_P(DBSchemaTest, ContactsHaveOnlyTheFixedColumns) {
  EXPECT_EQ(Db().ColumnCount("CONTACTS"), TomDBContact::kFixedPropertyCount);
}

TEST_P(DBSchemaTest, RecordGuidIsUnique) {
  TomdbGlobalSetting first;
  first.SettingName().SetValue(u"A");
  Engine().Update(first);
  TomdbGlobalSetting second;
  second.SettingId().SetValue(first.SettingId().Value());
  EXPECT_THROW(Engine().Update(second), om::EDatabaseError);
  EXPECT_EQ(Db().Scalar("select count(*) from GLOBALSETTINGS"), 1);
}

TEST_P(DBSchemaTest, EveryTableRoundTripsARecord) {
  TomDBUser user;
  user.OperId().SetValue(u"ANN");
  user.SetPassword(u"secret");
  Engine().Update(user);
  TomDBContact contact;
  contact.Name().SetValue(u"Ann Example");
  Engine().Update(contact);
  TomdbGlobalSetting setting;
  setting.SettingName().SetValue(u"CompanyName");
  Engine().Update(setting);

  TomDBUser readUser;
  Engine().Query(readUser, user.UserId().Value());
  EXPECT_TRUE(readUser.ValidPassword(u"secret"));
  TomDBContact readContact;
  Engine().Query(readContact, static_cast<std::int64_t>(contact.ContactInt().Value()));
  EXPECT_EQ(readContact.Name().Value(), u"Ann Example");
  TomdbGlobalSetting readSetting;
  Engine().Query(readSetting, setting.SettingId().Value());
  EXPECT_EQ(readSetting.SettingName().Value(), u"CompanyName");
}

std::unique_ptr<TomDBContactField> NewField(std::u16string_view aName, std::u16string_view aType) {
  auto field = std::make_unique<TomDBContactField>();
  field->TableName().SetValue(u"CONTACTS");
  field->FieldName().SetValue(aName);
  field->Prompt().SetValue(u"Prompt");
  field->FieldType().SetValue(aType);
  return field;
}

struct TCustomFieldCase {
  const char* Name;
  std::u16string FieldName;
  std::u16string FieldType;
  const char* Sqlite;  // the column's type as each catalog spells it
  const char* Pg;
  om::TValue Value;
  std::u16string Printed;
};

class DBSchemaCustomFieldTest
    : public TSchemaFixture<std::tuple<TEngineKind, TCustomFieldCase>> {
 protected:
  TEngineKind Kind() const override { return std::get<0>(GetParam()); }
};

// A field added through the schema is a column of the matching type and a
// property of every contact made afterwards, whatever its name holds.
TEST_P(DBSchemaCustomFieldTest, AddsColumnAndRowThatContactsUse) {
  const TCustomFieldCase& c = std::get<1>(GetParam());
  const auto field = NewField(c.FieldName, c.FieldType);
  AddContactCustomField(Engine(), *field);
  EXPECT_GT(field->ContactFieldInt().Value(), 0);
  EXPECT_TRUE(Db().HasColumn("CONTACTS", om::Utf16ToUtf8(c.FieldName),
                             Kind() == TEngineKind::Sqlite ? c.Sqlite : c.Pg));

  TomDBContact::ResetTemplate();
  TomDBContact contact;
  ASSERT_EQ(contact.GetCustomFieldCount(), 1);
  contact.GetCustomField(0)->SetAsTValue(c.Value);
  Engine().Update(contact);
  TomDBContact read;
  Engine().Query(read, static_cast<std::int64_t>(contact.ContactInt().Value()));
  EXPECT_EQ(read.GetCustomField(0)->ToString(), c.Printed);
  // Nothing else was touched.
  EXPECT_EQ(Db().ColumnCount("USERS"), TomDBUser().PropertiesCount());
  EXPECT_EQ(Db().Scalar("select count(*) from CONTACTS"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    DBSchema, DBSchemaCustomFieldTest,
    testing::Combine(
        testing::Values(TEngineKind::Sqlite, TEngineKind::Pg),
        testing::Values(
            TCustomFieldCase{"Number", u"SEATS", u"Number", "INTEGER", "integer",
                             om::TValue(std::int32_t{25}), u"25"},
            TCustomFieldCase{"Text", u"SUPPORT_LEVEL", u"PickList", "TEXT", "text",
                             om::TValue(u"Gold"), u"Gold"},
            TCustomFieldCase{"YesNo", u"ON_HOLD", u"YesNo", "INTEGER", "boolean",
                             om::TValue(true), u"True"},
            TCustomFieldCase{"Decimal", u"RATE", u"Decimal", "NUMERIC", "numeric",
                             om::TValue(u"12.5"), u"12.5"},
            TCustomFieldCase{"MixedCaseWithBlank", u"Support Level", u"Character", "TEXT", "text",
                             om::TValue(u"kept"), u"kept"},
            TCustomFieldCase{"HostileQuote", u"X\" TEXT); DROP TABLE USERS; --", u"Character",
                             "TEXT", "text", om::TValue(u"kept"), u"kept"},
            TCustomFieldCase{"HostileParameter", u"A, USER_INT) VALUES (:B", u"Character", "TEXT",
                             "text", om::TValue(u"v"), u"v"},
            TCustomFieldCase{"ReservedWord", u"ORDER", u"Character", "TEXT", "text",
                             om::TValue(u"v"), u"v"})),
    [](const auto& aInfo) {
      return EngineName({std::get<0>(aInfo.param), 0}) + "_" + std::get<1>(aInfo.param).Name;
    });

// A regression: amount columns were declared TEXT, so ORDER BY BUDGET put 10
// before 9.
TEST_P(DBSchemaTest, DecimalFieldComparesAndSortsAsNumbers) {
  const auto field = NewField(u"BUDGET", u"Decimal");
  AddContactCustomField(Engine(), *field);
  TomDBContact::ResetTemplate();
  for (std::int64_t scaled : {100000, 90000, 1005000}) {
    TomDBContact contact;
    contact.GetCustomField(0)->SetAsTValue(om::TValue(om::TCurrency::FromScaled(scaled)));
    Engine().Update(contact);
  }
  om::TomObjectSet set(TomDBContact::Class());
  Engine().Query(set, nullptr,
                 om::TomPropArray{TomDBContact::GetTypedTemplate()->GetCustomField(0)}, -1);
  ASSERT_EQ(set.Count(), 3);
  std::vector<std::u16string> order;
  for (std::int32_t i = 0; i < set.Count(); ++i)
    order.push_back(static_cast<TomDBContact*>(set[i])->GetCustomField(0)->ToString());
  EXPECT_EQ(order, (std::vector<std::u16string>{u"9", u"10", u"100.5"}));
  EXPECT_EQ(Db().Scalar("select count(*) from CONTACTS where BUDGET > 9.5"), 2);
}

TEST_P(DBSchemaTest, FailedColumnAddsNoRow) {
  const auto field = NewField(u"NOTES", u"Memo");  // a fixed column already
  EXPECT_THROW(AddContactCustomField(Engine(), *field), om::EDatabaseError);
  EXPECT_EQ(Db().Scalar("select count(*) from CONTACTFIELDS"), 0);
  EXPECT_LE(field->ContactFieldInt().Value(), 0);
}

TEST_P(DBSchemaTest, FailedRowAddsNoColumn) {
  const auto first = NewField(u"FIRST", u"Character");
  AddContactCustomField(Engine(), *first);
  const auto second = NewField(u"SECOND", u"Character");
  second->ContactFieldId().SetValue(first->ContactFieldId().Value());  // the row's insert fails
  const std::int32_t keyBefore = second->ContactFieldInt().Value();
  EXPECT_THROW(AddContactCustomField(Engine(), *second), om::EDatabaseError);
  EXPECT_EQ(Db().ColumnCount("CONTACTS"), TomDBContact::kFixedPropertyCount + 1);
  EXPECT_EQ(Db().Scalar("select count(*) from CONTACTFIELDS"), 1);
  EXPECT_EQ(second->ContactFieldInt().Value(), keyBefore);
}

struct TRefusedField {
  const char* Name;
  std::u16string Table;
  std::u16string FieldName;
};

class DBSchemaRefusedFieldTest : public TSchemaFixture<std::tuple<TEngineKind, TRefusedField>> {
 protected:
  TEngineKind Kind() const override { return std::get<0>(GetParam()); }
};

TEST_P(DBSchemaRefusedFieldTest, RaisesAndChangesNothing) {
  const TRefusedField& c = std::get<1>(GetParam());
  const auto field = NewField(c.FieldName, u"Character");
  field->TableName().SetValue(c.Table);
  const std::int64_t before = Db().CatalogFingerprint();
  EXPECT_THROW(AddContactCustomField(Engine(), *field), om::Exception);
  EXPECT_EQ(Db().CatalogFingerprint(), before);
  EXPECT_EQ(Db().Scalar("select count(*) from CONTACTFIELDS"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    DBSchema, DBSchemaRefusedFieldTest,
    testing::Combine(testing::Values(TEngineKind::Sqlite, TEngineKind::Pg),
                     testing::Values(TRefusedField{"OtherTable", u"USERS", u"EXTRA"},
                                     TRefusedField{"NoName", u"CONTACTS", u"  "})),
    [](const auto& aInfo) {
      return EngineName({std::get<0>(aInfo.param), 0}) + "_" + std::get<1>(aInfo.param).Name;
    });

// Regression: the unit's BEGIN and ROLLBACK went through the shared connection
// while another thread ran its statements, so that thread's acknowledged writes
// fell inside the unit and were rolled back with it.
TEST_P(DBSchemaTest, RollbackKeepsOtherThreadsWrites) {
  const auto first = NewField(u"FIRST", u"Character");
  AddContactCustomField(Engine(), *first);
  TomdbGlobalSetting::GetTypedTemplate();  // made before the threads share it

  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::atomic<bool> writerFailed{false};
  std::string writerFailure;  // read after the join
  std::thread writer([&] {
    try {
      while (!stop) {
        TomdbGlobalSetting setting;
        setting.SettingName().SetValue(u"S" + om::IntToStr(written.load()));
        Engine().Update(setting);
        ++written;
      }
    } catch (const om::Exception& e) {
      writerFailure = std::string(e.ClassName()) + ": " + e.Message();
      writerFailed = true;
    }
  });
  while (written == 0 && !writerFailed) std::this_thread::yield();
  int rollbacks = 0;
  for (; rollbacks < 100 || written < 100; ++rollbacks) {
    if (writerFailed) break;
    const auto second = NewField(u"SECOND", u"Character");
    second->ContactFieldId().SetValue(first->ContactFieldId().Value());  // fails after ALTER
    EXPECT_THROW(AddContactCustomField(Engine(), *second), om::EDatabaseError);
  }
  stop = true;
  writer.join();

  EXPECT_EQ(writerFailure, "");
  EXPECT_EQ(Db().Scalar("select count(*) from GLOBALSETTINGS"), written.load())
      << "after " << rollbacks << " rollbacks";
  EXPECT_EQ(Db().ColumnCount("CONTACTS"), TomDBContact::kFixedPropertyCount + 1);
}

TEST_P(DBSchemaTest, StoredFieldIsRefused) {
  const auto field = NewField(u"ONCE", u"Character");
  AddContactCustomField(Engine(), *field);
  EXPECT_THROW(AddContactCustomField(Engine(), *field), om::Exception);
}

// Criteria name columns by the object model's own rule (plain names unquoted,
// others quoted as they stand), which both engines and the schema follow: a
// server that folds names folds both sides alike, so criteria find the columns.
TEST_P(DBSchemaTest, CriteriaReachFixedAndCustomColumns) {
  for (const char16_t* name : {u"Support Level", u"SEATS"}) {
    const auto field =
        NewField(name, name == std::u16string_view(u"SEATS") ? u"Number" : u"PickList");
    AddContactCustomField(Engine(), *field);
  }
  TomDBContact::ResetTemplate();
  for (int i = 0; i < 3; ++i) {
    TomDBContact contact;
    contact.Name().SetValue(u"c" + om::IntToStr(i));
    contact.CreatedOn().SetValue(46000.0 + i);
    contact.GetCustomField(0)->SetAsTValue(om::TValue(i == 1 ? u"Gold" : u"Silver"));
    contact.GetCustomField(1)->SetAsTValue(om::TValue(std::int32_t{10 * i}));
    Engine().Update(contact);
  }
  const TomDBContact& shape = *TomDBContact::GetTypedTemplate();
  auto count = [&](om::IOmDBCriteriaPtr aCriteria) {
    om::TomObjectSet set(TomDBContact::Class());
    Engine().Query(set, aCriteria, om::TomPropArray{}, -1);
    return set.Count();
  };
  EXPECT_EQ(count(std::make_shared<om::TomPropertyIsValue>(*shape.GetCustomField(0), u"Gold")), 1);
  EXPECT_EQ(
      count(std::make_shared<om::TomPropertyIsValue>(*shape.GetCustomField(1), std::int64_t{20})),
      1);
  EXPECT_EQ(count(std::make_shared<om::TomPropertyIsValue>(shape.Name(), u"c2")), 1);
  EXPECT_EQ(count(std::make_shared<om::TomPropertyIsValue>(shape.CreatedOn(), 46001.0, false)), 1);
  EXPECT_EQ(count(std::make_shared<om::TomSimpleCriteria>(u"CONTACT_NAME like 'c%'")), 3);
}

}  // namespace
