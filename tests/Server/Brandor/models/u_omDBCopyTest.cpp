// Copying a database between engines: SQLite to PostgreSQL and back with every
// record, key and custom field kept, and nothing written when the copy cannot
// finish.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Shared/sql/pg/omPgTestServer.h"
#include "omLocale.h"
#include "omModelTestSupport.h"
#include "omPgDatabaseEngine.h"
#include "omRecordDump.h"
#include "omSqliteDatabaseEngine.h"
#include "omTestPlatform.h"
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

  const std::filesystem::path backPath =
      std::filesystem::temp_directory_path() /
      ("om_copy_back_" + std::to_string(om::test::ProcessId()) + ".db");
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

// Where a copy goes: from SQLite or PostgreSQL into SQLite or PostgreSQL.
struct TCopyRoute {
  const char* Name;
  bool FromPg;
  bool ToPg;
};
void PrintTo(const TCopyRoute& aRoute, std::ostream* aOut) { *aOut << aRoute.Name; }

class DBCopyRouteTest : public DBCopyTest, public testing::WithParamInterface<TCopyRoute> {
 protected:
  // A new empty SQLite file beside the test's source, removed with the test.
  om::TomSqliteDBEngine& NewFile() {
    const auto path = std::filesystem::temp_directory_path() /
                      ("om_copy_" + std::to_string(om::test::ProcessId()) + "_" +
                       std::to_string(fFiles.size()) + ".db");
    std::filesystem::remove(path);
    fPaths.push_back(path);
    fFiles.push_back(std::make_unique<om::TomSqliteDBEngine>(om::Utf8ToUtf16(path.string())));
    fFiles.back()->Connect();
    return *fFiles.back();
  }
  void TearDown() override {
    fFiles.clear();
    for (const auto& path : fPaths) std::filesystem::remove(path);
    DBCopyTest::TearDown();
  }

  std::vector<std::filesystem::path> fPaths;
  std::vector<std::unique_ptr<om::TomSqliteDBEngine>> fFiles;
};

// Regression: a stored 0 or empty text in a nullable column was read into a
// fresh property that held it already, so it stayed null and was written as
// NULL; the sample check read both sides the same way and passed.
TEST_P(DBCopyRouteTest, ZeroesAndEmptyTextsInNullableColumnsStayValues) {
  const TCopyRoute& route = GetParam();
  Exec(Source(),
       "UPDATE CONTACTS SET PRODUCT_INT = 0, EXTERNAL_ID = '', CATEGORY_INT = NULL,"
       " RENEWAL = '1899-12-30 00:00:00.000', TITLE = NULL, SEATS = NULL WHERE CONTACT_INT = 3");
  om::IomDBEngine* from = &Source();
  std::unique_ptr<om::TomPgDBEngine> pg;
  if (route.FromPg || route.ToPg) {
    pg = std::make_unique<om::TomPgDBEngine>(fPgSchema.ConnInfo());
    pg->Connect();
  }
  if (route.FromPg) {
    CopyDatabase(Source(), *pg);
    // Set on the server itself, so that only the copy out of it is judged.
    Exec(*pg,
         "UPDATE CONTACTS SET PRODUCT_INT = 0, EXTERNAL_ID = '', CATEGORY_INT = NULL,"
         " RENEWAL = '1899-12-30', TITLE = NULL, SEATS = NULL WHERE CONTACT_INT = 3");
    from = pg.get();
  }
  om::IomDBEngine& to = route.ToPg ? static_cast<om::IomDBEngine&>(*pg) : NewFile();
  CopyDatabase(*from, to);
  EXPECT_EQ(Scalar(to,
                   "select count(*) from CONTACTS where CONTACT_INT = 3 and PRODUCT_INT = 0"
                   " and EXTERNAL_ID = '' and CATEGORY_INT is null and RENEWAL is not null"
                   " and TITLE is null and SEATS is null"),
            1);
  // Where a column whose property cannot be null holds NULL, so does the copy.
  EXPECT_EQ(Scalar(to, "select count(*) from CONTACTS where TITLE = ''"), 34);
  EXPECT_EQ(Scalar(to, "select count(*) from CONTACTS where PRODUCT_INT is null"), 34);
}

// Regression: the check turned a SQLite amount into ten-thousandths through a
// double, which is inexact beyond 2^53 of them, so a sound copy of
// 624783941144.919 or of the lowest whole amount was refused.
TEST_P(DBCopyRouteTest, AmountsOfTheWholeRangeCopyAndPassTheCheck) {
  const TCopyRoute& route = GetParam();
  const char* amounts[] = {"624783941144.919", "12345678901234.5", "-922337203685477",
                           "922337203685477",  "-0.0001",          "99999999999.9999"};
  std::int32_t key = 1;
  for (const char* amount : amounts) {
    while (Scalar(Source(), "select count(*) from CONTACTS where CONTACT_INT = " +
                                std::to_string(key)) == 0)
      ++key;
    TomDBContact contact;
    Source().Query(contact, std::int64_t{key});
    contact.GetCustomField(3)->SetAsTValue(om::TValue(om::Utf8ToUtf16(amount)));
    Source().Update(contact);
    ++key;
  }
  std::unique_ptr<om::TomPgDBEngine> pg;
  if (route.FromPg || route.ToPg) {
    pg = std::make_unique<om::TomPgDBEngine>(fPgSchema.ConnInfo());
    pg->Connect();
  }
  om::IomDBEngine* from = &Source();
  if (route.FromPg) {
    CopyDatabase(Source(), *pg);
    from = pg.get();
  }
  om::IomDBEngine& to = route.ToPg ? static_cast<om::IomDBEngine&>(*pg) : NewFile();
  CopyDatabase(*from, to);
  TomDBContact::ResetTemplate();
  TomDBContact::LoadCustomFields(&to);
  EXPECT_EQ(Dump(to, TomDBContact::Class()), Dump(Source(), TomDBContact::Class()));
}

INSTANTIATE_TEST_SUITE_P(Routes, DBCopyRouteTest,
                         testing::Values(TCopyRoute{"SqliteToSqlite", false, false},
                                         TCopyRoute{"SqliteToPostgres", false, true},
                                         TCopyRoute{"PostgresToSqlite", true, false}),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

// Regression: the check compared the first, middle and last record only, read
// through the same readers as the copy; a row between them could differ.
TEST_F(DBCopyRouteTest, AnyChangedValueOfAnyRowFailsTheCheck) {
  om::TomSqliteDBEngine& dest = NewFile();
  CreateDBSchema(dest);
  // Stands for a copy that writes one value of one row wrong.
  Exec(dest,
       "CREATE TRIGGER SPOIL AFTER INSERT ON CONTACTS WHEN new.CONTACT_NAME = 'Contact \u00E9 10'"
       " BEGIN UPDATE CONTACTS SET TITLE = 'spoilt' WHERE CONTACT_INT = new.CONTACT_INT; END");
  try {
    CopyDatabase(Source(), dest);
    FAIL() << "the copy passed its check";
  } catch (const om::Exception& e) {
    EXPECT_NE(e.Message().find("CONTACTS"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("key 11"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("TITLE"), std::string::npos) << e.Message();
  }
  EXPECT_EQ(Scalar(dest, "select count(*) from CONTACTS"), 0);
}

// A text whose bytes are no UTF-8 is written as it reads (the bad byte as
// U+FFFD), and the check, comparing what both sides read, lets the copy pass.
TEST_F(DBCopyRouteTest, ATextThatIsNoUtf8CopiesAsItReads) {
  Exec(Source(), "UPDATE CONTACTS SET NOTES = 'a' || cast(x'ff' as text) || 'b'"
                 " WHERE CONTACT_INT = 11");
  om::TomSqliteDBEngine& dest = NewFile();
  EXPECT_EQ(CopyDatabase(Source(), dest).Contacts, 35);
  EXPECT_EQ(Scalar(dest, "select count(*) from CONTACTS where CONTACT_INT = 11"
                         " and NOTES = 'a' || char(65533) || 'b'"),
            1);
}

// One value of one row that a faulty copy writes otherwise: the SET of an
// UPDATE of that row, and the column the check must name.
struct TSpoilt {
  const char* Name;
  const char* Set;
  const char* Column;
};
void PrintTo(const TSpoilt& aSpoilt, std::ostream* aOut) { *aOut << aSpoilt.Name; }

class DBCopySpoiltValueTest : public DBCopyTest, public testing::WithParamInterface<TSpoilt> {};

// Each difference, however small, fails the check, which names the row and the
// column, and the copy leaves nothing behind.
TEST_P(DBCopySpoiltValueTest, FailsTheCheckNamingItsColumn) {
  const TSpoilt& spoilt = GetParam();
  const auto path = std::filesystem::temp_directory_path() /
                    ("om_copy_spoilt_" + std::to_string(om::test::ProcessId()) + ".db");
  std::filesystem::remove(path);
  {
    om::TomSqliteDBEngine dest(om::Utf8ToUtf16(path.string()));
    dest.Connect();
    // Made once the custom fields' columns are there, inside the copy's transaction.
    const std::string trigger =
        std::string("CREATE TRIGGER SPOIL AFTER INSERT ON CONTACTS WHEN new.CONTACT_NAME ="
                    " 'Contact \u00E9 10' BEGIN UPDATE CONTACTS SET ") +
        spoilt.Set + " WHERE CONTACT_INT = new.CONTACT_INT; END";
    const auto spoil = [&](std::string_view aTable, std::int64_t aDone, std::int64_t aTotal) {
      if (aTable == "CONTACTFIELDS" && aDone == aTotal) Exec(dest, trigger);
    };
    try {
      CopyDatabase(Source(), dest, spoil);
      ADD_FAILURE() << "the copy passed its check";
    } catch (const om::Exception& e) {
      EXPECT_NE(e.Message().find("CONTACTS key 11 reads back with another " +
                                 std::string(spoilt.Column)),
                std::string::npos)
          << e.Message();
    }
    EXPECT_EQ(Scalar(dest, "select count(*) from sqlite_master"), 0);  // not even the schema
  }
  std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(
    Differences, DBCopySpoiltValueTest,
    testing::Values(
        TSpoilt{"TextOfOtherLetterCase", "CONTACT_NAME = upper(CONTACT_NAME)", "CONTACT_NAME"},
        TSpoilt{"TextWithATrailingSpace", "CONTACT_NAME = CONTACT_NAME || ' '", "CONTACT_NAME"},
        TSpoilt{"TextWithATrailingNul", "CONTACT_NAME = CONTACT_NAME || char(0)", "CONTACT_NAME"},
        TSpoilt{"EmptyTextMadeNull", "TITLE = NULL", "TITLE"},
        TSpoilt{"NullMadeEmptyText", "RENEWAL = ''", "RENEWAL"},
        TSpoilt{"OtherInteger", "CREATED_BY = 6", "CREATED_BY"},
        TSpoilt{"OtherBoolean", "ON_HOLD = 1 - ON_HOLD", "ON_HOLD"},
        TSpoilt{"AmountOffByATenThousandth", "RATE = 12.3457", "RATE"},
        TSpoilt{"DateTimeOffByAMillisecond",
                "CREATED_ON = strftime('%Y-%m-%d %H:%M:%f', CREATED_ON, '+0.001 seconds')",
                "CREATED_ON"}),
    [](const auto& aInfo) { return std::string(aInfo.param.Name); });

}  // namespace
