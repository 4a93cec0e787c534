// Copying a database between engines: SQLite to PostgreSQL and back with every
// record, key and custom field kept, and nothing written when the copy cannot
// finish.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Shared/sql/pg/omPgTestServer.h"
#include "omLocale.h"
#include "omModelTestSupport.h"
#include "omPgDatabaseEngine.h"
#include "omRecordDump.h"
#include "omSqliteDatabaseEngine.h"
#include "u_omDBContact.h"
#include "u_omDBContactField.h"
#include "u_omDBCopy.h"
#include "u_omDBSchema.h"
#include "u_omdbGlobalSetting.h"
#include "u_omdbUser.h"

namespace {

using omtest::TSqlCommand;

std::int64_t Scalar(om::IomDBEngine& aEngine, const std::string& aSql) {
  const TSqlCommand command(aSql);
  return aEngine.Count(&command);
}

void Exec(om::IomDBEngine& aEngine, const std::string& aSql) {
  const TSqlCommand command(aSql);
  aEngine.ExecuteCmd(&command);
}

using omtest::Dump;

// A SQLite database with records in every table, keys with gaps, a user that
// contacts refer to, and custom fields of several kinds.
class DBCopyTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!fPgSchema.Available()) GTEST_SKIP() << om::testpg::kNoServer;
    TomDBContact::ResetTemplate();
    CreateDBSchema(Source());
    for (auto [name, type] : {std::pair{u"SEATS", u"Number"},
                              {u"Support Level", u"PickList"},
                              {u"ON_HOLD", u"YesNo"},
                              {u"RATE", u"Decimal"},
                              {u"RENEWAL", u"Date"}}) {
      TomDBContactField field;
      field.TableName().SetValue(u"CONTACTS");
      field.FieldName().SetValue(name);
      field.Prompt().SetValue(name);
      field.FieldType().SetValue(type);
      AddContactCustomField(Source(), field);
    }
    TomDBContactField other;  // a custom field of another table: a row only
    other.TableName().SetValue(u"TICKETS");
    other.FieldName().SetValue(u"SEVERITY");
    Source().Update(other);
    TomDBContact::ResetTemplate();

    for (int i = 0; i < 5; ++i) {
      TomDBUser user;
      user.OperId().SetValue(u"user" + om::IntToStr(i));
      user.SetPassword(u"pw" + om::IntToStr(i));
      Source().Update(user);
    }
    Exec(Source(), "DELETE FROM USERS WHERE USER_INT IN (2, 4)");  // gaps in the keys
    for (int i = 0; i < 40; ++i) {
      TomDBContact contact;
      contact.Name().SetValue(u"Contact \u00E9 " + om::IntToStr(i));
      contact.CreatedBy().SetValue(5);  // a user's key
      contact.CreatedOn().SetValue(46000.25 + i);
      if (i % 2 == 0) contact.ExternalId().SetValue(u"ext" + om::IntToStr(i));
      contact.GetCustomField(0)->SetAsTValue(om::TValue(std::int32_t{i}));
      contact.GetCustomField(1)->SetAsTValue(om::TValue(u"Gold"));
      contact.GetCustomField(2)->SetAsTValue(om::TValue(i % 3 == 0));
      contact.GetCustomField(3)->SetAsTValue(om::TValue(u"12.3456"));
      Source().Update(contact);
    }
    Exec(Source(), "DELETE FROM CONTACTS WHERE CONTACT_INT % 7 = 0");
    TomdbGlobalSetting setting;
    setting.SettingName().SetValue(u"CompanyName");
    setting.SettingValue().SetValue(u"Example Ltd");
    Source().Update(setting);
  }
  void TearDown() override { TomDBContact::ResetTemplate(); }

  om::IomDBEngine& Source() { return fSource.Engine(); }

  omtest::TTempDatabase fSource;  // published as DBEngine
  om::testpg::TPgTestSchema fPgSchema;
};

TEST_F(DBCopyTest, SqliteToPostgresAndBackKeepsEveryRecord) {
  om::TomPgDBEngine pg(fPgSchema.ConnInfo());
  pg.Connect();
  std::int64_t reported = 0;
  const TDBCopyCounts there =
      CopyDatabase(Source(), pg, [&](std::string_view, std::int64_t, std::int64_t) { ++reported; });
  EXPECT_EQ(there.ContactFields, 6);
  EXPECT_EQ(there.Users, 3);
  EXPECT_EQ(there.Contacts, 35);
  EXPECT_EQ(there.Settings, 1);
  EXPECT_EQ(reported, 6 + 3 + 35 + 1);

  const std::filesystem::path backPath = std::filesystem::temp_directory_path() /
                                         ("om_copy_back_" + std::to_string(::getpid()) + ".db");
  std::filesystem::remove(backPath);
  {
    om::TomSqliteDBEngine back(om::Utf8ToUtf16(backPath.string()));
    back.Connect();
    CopyDatabase(pg, back);

    TomDBContact::ResetTemplate();
    TomDBContact::LoadCustomFields(&back);
    for (om::TomObjectClass c : {TomDBContactField::Class(), TomDBUser::Class(),
                                 TomDBContact::Class(), TomdbGlobalSetting::Class()}) {
      SCOPED_TRACE(std::string(c.ClassName()));
      const std::string original = Dump(Source(), c);
      EXPECT_EQ(Dump(pg, c), original);
      EXPECT_EQ(Dump(back, c), original);
    }
  }
  std::filesystem::remove(backPath);
  // The keys themselves came along, so what records say of each other holds.
  EXPECT_EQ(Scalar(pg, "select count(*) from USERS where USER_INT = 5"), 1);
  EXPECT_EQ(Scalar(pg, "select count(*) from CONTACTS where CONTACT_INT = 7"), 0);
  // New records in the copy get keys no copied record holds.
  TomDBUser later;
  later.OperId().SetValue(u"later");
  pg.Update(later);
  EXPECT_GT(later.UserInt().Value(), 5);
}

TEST_F(DBCopyTest, IntoADatabaseWithRecordsCopiesNothing) {
  om::TomPgDBEngine pg(fPgSchema.ConnInfo());
  pg.Connect();
  CreateDBSchema(pg);
  TomdbGlobalSetting mine;
  mine.SettingName().SetValue(u"mine");
  pg.Update(mine);
  EXPECT_THROW(CopyDatabase(Source(), pg), om::Exception);
  EXPECT_EQ(Scalar(pg, "select count(*) from GLOBALSETTINGS"), 1);
  EXPECT_EQ(Scalar(pg, "select count(*) from USERS"), 0);
}

TEST_F(DBCopyTest, AValueTheDestinationCannotHoldLeavesItUntouched) {
  Exec(Source(), "UPDATE CONTACTS SET NOTES = 'a' || char(0) || 'b' WHERE CONTACT_INT = 30");
  om::TomPgDBEngine pg(fPgSchema.ConnInfo());
  pg.Connect();
  EXPECT_THROW(CopyDatabase(Source(), pg), om::EConvertError);
  EXPECT_EQ(Scalar(pg, "select count(*) from information_schema.tables where table_schema = '" +
                           fPgSchema.Name() + "'"),
            0);  // not even the schema stayed
}

}  // namespace
