// Tests of the schema module: the statements made from the record classes, their
// idempotence, column types, the record-GUID indexes, and custom contact fields
// added atomically, hostile names included.
#include "u_omDBSchema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "omLocale.h"
#include "omModelTestSupport.h"
#include "omProperties.h"
#include "omSqlite.h"
#include "u_omDBContact.h"
#include "u_omDBContactField.h"
#include "u_omdbGlobalSetting.h"
#include "u_omdbUser.h"

namespace {

using omtest::TTempDatabase;

// A fresh database with the schema, contacts' definitions reset around the test.
class DBSchemaTest : public testing::Test {
 protected:
  DBSchemaTest() {
    TomDBContact::ResetTemplate();
    CreateDBSchema(fDb.Engine());
  }
  ~DBSchemaTest() override { TomDBContact::ResetTemplate(); }

  std::int64_t SchemaVersion() const { return fDb.Scalar("PRAGMA schema_version"); }
  bool HasColumn(std::string_view aTable, std::string_view aColumn, std::string_view aType) const {
    return fDb.Scalar("SELECT count(*) FROM pragma_table_info(" + Quoted(aTable) +
                      ") WHERE name = " + Quoted(aColumn) + " AND type = " + Quoted(aType)) == 1;
  }
  static std::string Quoted(std::string_view aText) {
    return om::Utf16ToUtf8(om::QuotedSqlText(om::Utf8ToUtf16(aText)));
  }

  TTempDatabase fDb;
};

TEST(DBSchemaStatements, SettingsTableAndIndexAreMadeFromTheColumns) {
  const std::vector<std::string> statements = DBSchemaStatements();
  const std::string table =
      "CREATE TABLE IF NOT EXISTS GLOBALSETTINGS (SETTING_INT INTEGER PRIMARY KEY, SETTING_ID "
      "TEXT, SETTING_NAME TEXT, SETTING_VALUE TEXT, SETTING_FLAGS INTEGER, SETTING_VERSION "
      "INTEGER, MODIFIED_BY TEXT, MODIFIED_ON TEXT)";
  const std::string index =
      "CREATE UNIQUE INDEX IF NOT EXISTS GLOBALSETTINGS_SETTING_ID_UNIQUE ON GLOBALSETTINGS "
      "(SETTING_ID)";
  EXPECT_NE(std::find(statements.begin(), statements.end(), table), statements.end());
  EXPECT_NE(std::find(statements.begin(), statements.end(), index), statements.end());
  EXPECT_EQ(statements.size(), 8u);  // four tables, each with its index
}

struct TColumnType {
  const char* Table;
  const char* Column;
  const char* Type;
};

class DBSchemaColumnTypeTest : public DBSchemaTest,
                               public testing::WithParamInterface<TColumnType> {};

TEST_P(DBSchemaColumnTypeTest, ColumnHasTheKindsType) {
  EXPECT_TRUE(HasColumn(GetParam().Table, GetParam().Column, GetParam().Type));
}

INSTANTIATE_TEST_SUITE_P(
    DBSchema, DBSchemaColumnTypeTest,
    testing::Values(TColumnType{"USERS", "USER_INT", "INTEGER"},
                    TColumnType{"USERS", "USER_ID", "TEXT"},
                    TColumnType{"USERS", "OPPASS", "TEXT"},
                    TColumnType{"USERS", "OPON", "INTEGER"},          // Boolean
                    TColumnType{"USERS", "SECURITY_FLAGS", "TEXT"},
                    TColumnType{"CONTACTS", "CONTACT_INT", "INTEGER"},
                    TColumnType{"CONTACTS", "CREATED_ON", "TEXT"},    // date-time
                    TColumnType{"CONTACTS", "EXTERNAL_ID", "TEXT"},
                    TColumnType{"CONTACTFIELDS", "FIELD_SIZE", "INTEGER"},
                    TColumnType{"GLOBALSETTINGS", "MODIFIED_ON", "TEXT"}),
    [](const auto& info) {
      return std::string(info.param.Table) + "_" + info.param.Column;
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
  try {
    (void)DBSchemaColumnType(property);
    ADD_FAILURE() << "no exception";
  } catch (const om::Exception& e) {
    EXPECT_EQ(e.Message(), message);
  }
  try {
    (void)DBSchemaColumnTypePg(property);
    ADD_FAILURE() << "no exception";
  } catch (const om::Exception& e) {
    EXPECT_EQ(e.Message(), message);
  }
}

TEST_F(DBSchemaTest, CreatingAgainChangesNothing) {
  const std::int64_t version = SchemaVersion();
  CreateDBSchema(fDb.Engine());
  EXPECT_EQ(SchemaVersion(), version);
  // Four tables, their record-GUID indexes, unique logins and setting names.
  EXPECT_EQ(fDb.Scalar("SELECT count(*) FROM sqlite_master"), 10);
}

TEST_F(DBSchemaTest, ContactsHaveOnlyTheFixedColumns) {
  EXPECT_EQ(fDb.Scalar("SELECT count(*) FROM pragma_table_info('CONTACTS')"),
            TomDBContact::kFixedPropertyCount);
}

TEST_F(DBSchemaTest, RecordGuidIsUniqueAndIndexed) {
  TomdbGlobalSetting first;
  first.SettingName().SetValue(u"A");
  fDb.Engine().Update(first);
  TomdbGlobalSetting second;
  second.SettingId().SetValue(first.SettingId().Value());
  EXPECT_THROW(fDb.Engine().Update(second), om::ESQLiteNativeException);
  EXPECT_EQ(fDb.Scalar("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = "
                       "'USERS' AND sql LIKE '%UNIQUE%(USER_ID)'"),
            1);
}

TEST_F(DBSchemaTest, EveryTableRoundTripsARecord) {
  TomDBUser user;
  user.OperId().SetValue(u"ANN");
  user.SetPassword(u"secret");
  fDb.Engine().Update(user);
  TomDBContact contact;
  contact.Name().SetValue(u"Ann Example");
  fDb.Engine().Update(contact);
  TomdbGlobalSetting setting;
  setting.SettingName().SetValue(u"CompanyName");
  fDb.Engine().Update(setting);

  TomDBUser readUser;
  fDb.Engine().Query(readUser, user.UserId().Value());
  EXPECT_TRUE(readUser.ValidPassword(u"secret"));
  TomDBContact readContact;
  fDb.Engine().Query(readContact, static_cast<std::int64_t>(contact.ContactInt().Value()));
  EXPECT_EQ(readContact.Name().Value(), u"Ann Example");
  TomdbGlobalSetting readSetting;
  fDb.Engine().Query(readSetting, setting.SettingId().Value());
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
  const char* ColumnType;
  om::TValue Value;
  std::u16string Printed;
};

class DBSchemaCustomFieldTest : public DBSchemaTest,
                                public testing::WithParamInterface<TCustomFieldCase> {};

// A field added through the schema is a column of the matching type and a
// property of every contact made afterwards, whatever its name holds.
TEST_P(DBSchemaCustomFieldTest, AddsColumnAndRowThatContactsUse) {
  const TCustomFieldCase& c = GetParam();
  const auto field = NewField(c.FieldName, c.FieldType);
  AddContactCustomField(fDb.Engine(), *field);
  EXPECT_GT(field->ContactFieldInt().Value(), 0);
  EXPECT_TRUE(HasColumn("CONTACTS", om::Utf16ToUtf8(c.FieldName), c.ColumnType));

  TomDBContact::ResetTemplate();
  TomDBContact contact;
  ASSERT_EQ(contact.GetCustomFieldCount(), 1);
  contact.GetCustomField(0)->SetAsTValue(c.Value);
  fDb.Engine().Update(contact);
  TomDBContact read;
  fDb.Engine().Query(read, static_cast<std::int64_t>(contact.ContactInt().Value()));
  EXPECT_EQ(read.GetCustomField(0)->ToString(), c.Printed);
  // Nothing else was touched.
  EXPECT_EQ(fDb.Scalar("SELECT count(*) FROM sqlite_master WHERE name = 'USERS'"), 1);
  EXPECT_EQ(fDb.Scalar("SELECT count(*) FROM CONTACTS"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    DBSchema, DBSchemaCustomFieldTest,
    testing::Values(
        TCustomFieldCase{"Number", u"SEATS", u"Number", "INTEGER", om::TValue(std::int32_t{25}),
                         u"25"},
        TCustomFieldCase{"Text", u"SUPPORT_LEVEL", u"PickList", "TEXT", om::TValue(u"Gold"),
                         u"Gold"},
        TCustomFieldCase{"YesNo", u"ON_HOLD", u"YesNo", "INTEGER", om::TValue(true), u"True"},
        TCustomFieldCase{"Decimal", u"RATE", u"Decimal", "NUMERIC", om::TValue(u"12.5"),
                         u"12.5"},
        TCustomFieldCase{"HostileQuote", u"X\" TEXT); DROP TABLE USERS; --", u"Character",
                         "TEXT", om::TValue(u"kept"), u"kept"},
        TCustomFieldCase{"HostileParameter", u"A, USER_INT) VALUES (:B", u"Character", "TEXT",
                         om::TValue(u"v"), u"v"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A regression: amount columns were declared TEXT, so ORDER BY BUDGET put 10
// before 9.
TEST_F(DBSchemaTest, DecimalFieldComparesAndSortsAsNumbers) {
  const auto field = NewField(u"BUDGET", u"Decimal");
  AddContactCustomField(fDb.Engine(), *field);
  TomDBContact::ResetTemplate();
  for (std::int64_t scaled : {100000, 90000, 1005000}) {
    TomDBContact contact;
    contact.GetCustomField(0)->SetAsTValue(om::TValue(om::TCurrency::FromScaled(scaled)));
    fDb.Engine().Update(contact);
  }
  om::TomObjectSet set(TomDBContact::Class());
  fDb.Engine().Query(set, nullptr,
                     om::TomPropArray{TomDBContact::GetTypedTemplate()->GetCustomField(0)}, -1);
  ASSERT_EQ(set.Count(), 3);
  std::vector<std::u16string> order;
  for (std::int32_t i = 0; i < set.Count(); ++i)
    order.push_back(static_cast<TomDBContact*>(set[i])->GetCustomField(0)->ToString());
  EXPECT_EQ(order, (std::vector<std::u16string>{u"9", u"10", u"100.5"}));
  EXPECT_EQ(fDb.Scalar("SELECT count(*) FROM CONTACTS WHERE BUDGET > 9.5"), 2);
}

TEST_F(DBSchemaTest, FailedColumnAddsNoRow) {
  const auto field = NewField(u"NOTES", u"Memo");  // a fixed column already
  EXPECT_THROW(AddContactCustomField(fDb.Engine(), *field), om::ESQLiteNativeException);
  EXPECT_EQ(fDb.Scalar("SELECT count(*) FROM CONTACTFIELDS"), 0);
  EXPECT_LE(field->ContactFieldInt().Value(), 0);
}

TEST_F(DBSchemaTest, FailedRowAddsNoColumn) {
  const auto first = NewField(u"FIRST", u"Character");
  AddContactCustomField(fDb.Engine(), *first);
  const auto second = NewField(u"SECOND", u"Character");
  second->ContactFieldId().SetValue(first->ContactFieldId().Value());  // the row's insert fails
  const std::int32_t keyBefore = second->ContactFieldInt().Value();
  EXPECT_THROW(AddContactCustomField(fDb.Engine(), *second), om::ESQLiteNativeException);
  EXPECT_FALSE(HasColumn("CONTACTS", "SECOND", "TEXT"));
  EXPECT_EQ(fDb.Scalar("SELECT count(*) FROM CONTACTFIELDS"), 1);
  EXPECT_EQ(second->ContactFieldInt().Value(), keyBefore);
}

struct TRefusedField {
  const char* Name;
  std::u16string Table;
  std::u16string FieldName;
};

class DBSchemaRefusedFieldTest : public DBSchemaTest,
                                 public testing::WithParamInterface<TRefusedField> {};

TEST_P(DBSchemaRefusedFieldTest, RaisesAndChangesNothing) {
  const auto field = NewField(GetParam().FieldName, u"Character");
  field->TableName().SetValue(GetParam().Table);
  const std::int64_t version = SchemaVersion();
  EXPECT_THROW(AddContactCustomField(fDb.Engine(), *field), om::Exception);
  EXPECT_EQ(SchemaVersion(), version);
  EXPECT_EQ(fDb.Scalar("SELECT count(*) FROM CONTACTFIELDS"), 0);
}

INSTANTIATE_TEST_SUITE_P(DBSchema, DBSchemaRefusedFieldTest,
                         testing::Values(TRefusedField{"OtherTable", u"USERS", u"EXTRA"},
                                         TRefusedField{"NoName", u"CONTACTS", u"  "}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Regression: the unit's BEGIN and ROLLBACK went through the shared connection
// while another thread ran its statements, so that thread's acknowledged writes
// fell inside the unit and were rolled back with it.
TEST_F(DBSchemaTest, RollbackKeepsOtherThreadsWrites) {
  const auto first = NewField(u"FIRST", u"Character");
  AddContactCustomField(fDb.Engine(), *first);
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
        fDb.Engine().Update(setting);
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
    EXPECT_THROW(AddContactCustomField(fDb.Engine(), *second), om::ESQLiteNativeException);
  }
  stop = true;
  writer.join();

  EXPECT_EQ(writerFailure, "");
  EXPECT_EQ(fDb.Scalar("SELECT count(*) FROM GLOBALSETTINGS"), written.load())
      << "after " << rollbacks << " rollbacks";
  EXPECT_FALSE(HasColumn("CONTACTS", "SECOND", "TEXT"));
}

TEST_F(DBSchemaTest, StoredFieldIsRefused) {
  const auto field = NewField(u"ONCE", u"Character");
  AddContactCustomField(fDb.Engine(), *field);
  EXPECT_THROW(AddContactCustomField(fDb.Engine(), *field), om::Exception);
}

}  // namespace
