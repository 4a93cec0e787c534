// Tests of what is particular to the SQLite engine: the statements it generates,
// its refusals word for word, names that are not plain identifiers, the
// connection's settings, opening and moving, and how stored values are read back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#ifdef _WIN32
#include <winerror.h>
#endif

#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "omSqliteDatabaseEngine.h"
#include "Shared/sql/sqlite/omSqliteTestRecords.h"

namespace om {
namespace {

using namespace om::testrecords;

// Rows of "NOGUID" twice over, so that a load by key finds two rows.
class TomDoubled : public TomNoGuidBase<TomDoubled, "TomDoubled">,
                   public IOmDbQuery,
                   public IomDBObject {
 public:
  std::u16string GetQuery() const override {
    return u"select * from NOGUID union all select * from NOGUID";
  }
  TOmProperty* GetPrimaryInt() override { return Int; }
};

// Only a read-only key and a transient column: nothing to write.
class TomOnlyKey : public TomClass<TomOnlyKey, "TomOnlyKey">,
                   public IOmDbTable,
                   public IomDBObject {
 public:
  static constexpr TOmPropertyDef kTemp{"TEMP", "", {pfTransient}};
  TomOnlyKey() {
    Int = NewProperty<TomIntegerProperty>(TNoGuidColumns::kInt, -1);
    NewProperty<TomStringProperty>(kTemp);
  }
  std::u16string GetTableName() const override { return u"NOGUID"; }
  TOmProperty* GetPrimaryInt() override { return Int; }
  TomIntegerProperty* Int;
};

// A fresh engine on a file holding the test schema; records every statement.
class TomSqliteDBEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fEngine.Connect();
    Execute(kSchema);
    fEngine.SetTrace([this](const std::string& aSql) { fStatements.push_back(aSql); });
  }

  void Execute(const std::u16string& aSql) {
    TCommand command(aSql);
    fEngine.ExecuteCmd(&command);
  }
  std::int64_t Scalar(const std::u16string& aSql) {
    TCommand command(aSql);
    return fEngine.Count(&command);
  }

  TTempDatabase fDatabase;
  TomSqliteDBEngine fEngine{fDatabase.Path16()};
  std::vector<std::string> fStatements;
};

// ---------------------------------------------------------------------------
// Generated statements

struct TSqlCase {
  const char* Name;
  std::function<void(IomDBEngine&)> Action;  // failures of the database are ignored
  std::vector<std::string> Expected;
};

void PrintTo(const TSqlCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class TomSqliteDBEngineSqlTest : public TomSqliteDBEngineTest,
                                 public ::testing::WithParamInterface<TSqlCase> {};

TEST_P(TomSqliteDBEngineSqlTest, GeneratesTheStatements) {
  try {
    GetParam().Action(fEngine);
  } catch (const Exception&) {
    // Loads of missing rows fail; only the statements matter here.
  }
  EXPECT_EQ(fStatements, GetParam().Expected);
}

template <class T>
T* Stored(T* aObject, std::int32_t aKey) {
  aObject->Int->SetValue(aKey);
  return aObject;
}

const TSqlCase kSqlCases[] = {
    {"CountAll",
     [](IomDBEngine& e) {
       TomNoGuid o;
       e.Count(o, nullptr);
     },
     {"select count(*) from NOGUID"}},
    {"CountQueryObject",
     [](IomDBEngine& e) {
       TomQueryOnly o;
       e.Count(o, Where(u"VALUE = 1"));
     },
     {"select count(*) from (select * from NOGUID where VALUE >= 0) WHERE VALUE = 1"}},
    {"LoadByInteger",
     [](IomDBEngine& e) {
       TomNoGuid o;
       e.Query(o, std::int64_t{12});
     },
     {"select * from NOGUID WHERE NG_INT = 12"}},
    {"LoadByGuid",
     [](IomDBEngine& e) {
       TomAllKinds o;
       e.Query(o, TGUID{});
     },
     {"select * from ALLKINDS WHERE ALL_ID = '{00000000-0000-0000-0000-000000000000}'"}},
    {"LoadQueryObjectByInteger",
     [](IomDBEngine& e) {
       TomQueryOnly o;
       e.Query(o, std::int64_t{3});
     },
     {"select * from (select * from NOGUID where VALUE >= 0) A WHERE NG_INT = 3"}},
    {"LoadByCriteria",
     [](IomDBEngine& e) {
       TomNoGuid o;
       e.Query(o, Where(u"NAME like 'x'"));
     },
     {"select * from NOGUID WHERE NAME like 'x'"}},
    {"LoadByNullCriteria",
     [](IomDBEngine& e) {
       TomNoGuid o;
       e.Query(o, IOmDBCriteriaPtr{});
     },
     {"select * from NOGUID"}},
    {"SetOrderByTextThenDate",
     [](IomDBEngine& e) {
       TomObjectSet s(TomAllKinds::Class());
       const auto* t = TomAllKinds::GetTypedTemplate();
       e.Query(s, nullptr, TomPropArray{t->Name, t->Stamp}, -1);
     },
     {"select * from ALLKINDS ORDER BY NAME, STAMP desc "}},
    {"SetOrderByDateThenText",
     [](IomDBEngine& e) {
       TomObjectSet s(TomAllKinds::Class());
       const auto* t = TomAllKinds::GetTypedTemplate();
       e.Query(s, nullptr, TomPropArray{t->Day, t->Name}, -1);
     },
     {"select * from ALLKINDS ORDER BY DAY desc , NAME"}},
    {"SetCriteriaAndLimit",
     [](IomDBEngine& e) {
       TomObjectSet s(TomNoGuid::Class());
       e.Query(s, Where(u"VALUE > 1"), TomPropArray{}, 5);
     },
     {"select * from NOGUID WHERE VALUE > 1 LIMIT 5"}},
    {"SetQueryCriteria",
     [](IomDBEngine& e) {
       TomObjectSet s(TomAllKinds::Class());
       e.Query(s, std::make_shared<TQueryCriteria>(u"select * from NOGUID"),
               TomPropArray{TomNoGuid::GetTypedTemplate()->Value}, 2);
     },
     {"select * from NOGUID ORDER BY VALUE LIMIT 2"}},
    {"InsertWithoutRecordGuid",
     [](IomDBEngine& e) {
       TomNoGuid o;
       e.Update(o);
     },
     // In a transaction of its own, in which a new key that does not fit 32 bits
     // would be undone.
     {"BEGIN IMMEDIATE", "INSERT INTO NOGUID ([NAME], [VALUE]) VALUES (:NAME, :VALUE)",
      "COMMIT"}},
    {"InsertOfNothingFailsInTheDatabase",
     [](IomDBEngine& e) {
       TomOnlyKey o;
       e.Update(o);
     },
     {"BEGIN IMMEDIATE", "INSERT INTO NOGUID () VALUES ()", "ROLLBACK"}},
    {"UpdateStoredWritesOnlyChangedColumns",
     [](IomDBEngine& e) {
       TomNoGuid o;
       Stored(&o, 7)->Value->SetValue(3);
       e.Update(o);
     },
     {"UPDATE NOGUID SET VALUE=:VALUE WHERE NG_INT = 7"}},
    {"UpdateStoredWithNothingChangedRunsNothing",
     [](IomDBEngine& e) {
       TomNoGuid o;
       e.Update(*Stored(&o, 7));
     },
     {}},
    {"UpdateStoredWithNothingToWriteRunsNothing",
     [](IomDBEngine& e) {
       TomOnlyKey o;
       e.Update(*Stored(&o, 7));
     },
     {}},
    {"Delete",
     [](IomDBEngine& e) {
       TomNoGuid o;
       e.Delete(*Stored(&o, 7));
     },
     {"DELETE FROM NOGUID WHERE NG_INT = 7"}},
};

INSTANTIATE_TEST_SUITE_P(Statements, TomSqliteDBEngineSqlTest, ::testing::ValuesIn(kSqlCases),
                         [](const ::testing::TestParamInfo<TSqlCase>& aInfo) {
                           return std::string(aInfo.param.Name);
                         });

TEST_F(TomSqliteDBEngineTest, InsertWritesNullLiteralsThenReloadsByGuid) {
  TomAllKinds object;
  fEngine.Update(object);
  const std::string guid = Utf16ToUtf8(GuidToText(object.Id->Value()));
  EXPECT_EQ(fStatements,
            (std::vector<std::string>{
                "BEGIN IMMEDIATE",
                "INSERT INTO ALLKINDS ([ALL_ID], [NAME], [NOTE], [COUNT32], [COUNT32N], [BIG], "
                "[RATIO], [AMOUNT], [FLAG], [STAMP], [DAY], [OTHER_ID]) VALUES (:ALL_ID, :NAME, "
                "NULL, :COUNT32, NULL, :BIG, :RATIO, :AMOUNT, :FLAG, :STAMP, :DAY, :OTHER_ID)",
                "COMMIT", "select * from ALLKINDS WHERE ALL_ID = '" + guid + "'"}));
}

// ---------------------------------------------------------------------------
// Refusals

struct TRefusalCase {
  const char* Name;
  std::function<void(IomDBEngine&)> Action;
  const char* ClassName;
  const char* Message;     // nullptr: the class is enough
  std::size_t Statements;  // statements run before the refusal
};

void PrintTo(const TRefusalCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class TomSqliteDBEngineRefusalTest : public TomSqliteDBEngineTest,
                                     public ::testing::WithParamInterface<TRefusalCase> {
 protected:
  void SetUp() override {
    TomSqliteDBEngineTest::SetUp();
    Execute(
        u"insert into NOGUID values (1, 'one', 1);"
        u"insert into ALLKINDS (ALL_INT, ALL_ID) values (1, NULL)");
    fStatements.clear();
  }
};

TEST_P(TomSqliteDBEngineRefusalTest, RaisesItsMessage) {
  const TRefusalCase& refusal = GetParam();
  try {
    refusal.Action(fEngine);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), refusal.ClassName);
    if (refusal.Message != nullptr) {
      EXPECT_EQ(e.Message(), refusal.Message);
    }
  }
  EXPECT_EQ(fStatements.size(), refusal.Statements);
}

constexpr const char* kNotImplemented = "Unable to execute command, not implemented";
constexpr const char* kNoPrimaryInt =
    "Unable to query individual objects missing a primaryint method";
constexpr const char* kNotQueryable =
    "Unable to query non database objects using the database engine";

const TRefusalCase kRefusals[] = {
    {"CountNeither",
     [](IomDBEngine& e) {
       TomNeither o;
       e.Count(o, nullptr);
     },
     "Exception", "Unable to count non database objects using the database engine", 0},
    {"CountNullCommand", [](IomDBEngine& e) { e.Count(static_cast<const IomDBCommand*>(nullptr)); },
     "Exception", kNotImplemented, 0},
    {"CountEmptyCommand",
     [](IomDBEngine& e) {
       TCommand c(u"");
       e.Count(&c);
     },
     "Exception", kNotImplemented, 0},
    {"ExecuteNullCommand", [](IomDBEngine& e) { e.ExecuteCmd(nullptr); }, "Exception",
     kNotImplemented, 0},
    {"ExecuteEmptyCommand",
     [](IomDBEngine& e) {
       TCommand c(u"");
       e.ExecuteCmd(&c);
     },
     "Exception", kNotImplemented, 0},
    {"LoadByIntegerWithoutKey",
     [](IomDBEngine& e) {
       TomNoPrimary o;
       e.Query(o, std::int64_t{1});
     },
     "Exception", kNoPrimaryInt, 0},
    {"LoadByGuidWithoutIdentity",
     [](IomDBEngine& e) {
       TomNoGuid o;
       e.Query(o, TGUID{});
     },
     "Exception", "Unable to query individual objects missing a object identity method", 0},
    {"LoadByIntegerNeither",
     [](IomDBEngine& e) {
       TomNeither o;
       e.Query(o, std::int64_t{1});
     },
     "Exception", kNotQueryable, 0},
    {"LoadByCriteriaNeither",
     [](IomDBEngine& e) {
       TomNeither o;
       e.Query(o, IOmDBCriteriaPtr{});
     },
     "Exception", kNotQueryable, 0},
    {"SetLoadNeither",
     [](IomDBEngine& e) {
       TomObjectSet s(TomNeither::Class());
       e.Query(s, Where(u"1"), TomPropArray{}, -1);
     },
     "Exception", kNotQueryable, 0},
    {"SetLoadUnusableCriteria",
     [](IomDBEngine& e) {
       TomObjectSet s(TomNoGuid::Class());
       e.Query(s, std::make_shared<TCommand>(u"select 1"), TomPropArray{}, -1);
     },
     "EomDBException", "Unable to fetch criteria for query", 0},
    {"LoadByIntegerNoRow",
     [](IomDBEngine& e) {
       TomNoGuid o;
       e.Query(o, std::int64_t{99});
     },
     "Exception", "Unable to locate record", 1},
    {"LoadByGuidNoRow",
     [](IomDBEngine& e) {
       TomAllKinds o;
       e.Query(o, NewGuid());
     },
     "Exception", "Unable to locate record", 1},
    {"LoadByCriteriaNoRow",
     [](IomDBEngine& e) {
       TomNoGuid o;
       e.Query(o, Where(u"NAME like 'x'"));
     },
     "Exception", "Unable to locate record (select * from NOGUID WHERE NAME like 'x')", 1},
    {"LoadByIntegerTwoRows",
     [](IomDBEngine& e) {
       TomDoubled o;
       e.Query(o, std::int64_t{1});
     },
     "Exception", "Multiple objects discovered", 1},
    {"UpdateWithoutKey",
     [](IomDBEngine& e) {
       TomNoPrimary o;
       e.Update(o);
     },
     "Exception", kNoPrimaryInt, 0},
    {"UpdateQueryObject",
     [](IomDBEngine& e) {
       TomQueryOnly o;
       e.Update(o);
     },
     "Exception", "Unable to update database objects defined by a query", 0},
    {"UpdateNeither",
     [](IomDBEngine& e) {
       TomNeither o;
       e.Update(o);
     },
     "Exception", "Unable to update non database objects using the database engine", 0},
    {"DeleteWithoutKey",
     [](IomDBEngine& e) {
       TomNoPrimary o;
       e.Delete(o);
     },
     "Exception", kNoPrimaryInt, 0},
    {"DeleteQueryObject",
     [](IomDBEngine& e) {
       TomQueryOnly o;
       e.Delete(o);
     },
     "Exception", "Unable to delete database objects defined by a query", 0},
    {"DeleteNeither",
     [](IomDBEngine& e) {
       TomNeither o;
       e.Delete(o);
     },
     "Exception", "Unable to delete non database objects using the database engine", 0},
    {"DeleteKeyZero",
     [](IomDBEngine& e) {
       TomNoGuid o;
       e.Delete(*Stored(&o, 0));
     },
     "Exception", "Must have a valid primary integer to delete", 0},
    {"InsertUnknownKind",
     [](IomDBEngine& e) {
       TomWithOdd o;
       e.Update(o);
     },
     "Exception", "Missing datatype conversion in update routine. (TomOddProperty)", 0},
    {"UpdateUnknownKind",
     [](IomDBEngine& e) {
       TomWithOdd o;
       o.Odd->SetIsDirty(true);  // changed: only changed columns are written
       e.Update(*Stored(&o, 1));
     },
     "Exception", "Missing datatype conversion in update routine.", 0},
    {"UpdateTextKey",
     [](IomDBEngine& e) {
       TomTextKey o;
       e.Update(o);
     },
     "EInvalidCast", kInvalidClassTypecast, 0},
    {"DeleteTextKey",
     [](IomDBEngine& e) {
       TomTextKey o;
       e.Delete(o);
     },
     "EInvalidCast", kInvalidClassTypecast, 0},
    {"LoadMissingColumn",
     [](IomDBEngine& e) {
       TomWithOdd o;
       e.Query(o, std::int64_t{1});
     },
     "EDatabaseError", "Field 'ODD' not found", 1},
    {"LoadNullIntoGuid",
     [](IomDBEngine& e) {
       TomAllKinds o;
       e.Query(o, std::int64_t{1});
     },
     "EConvertError", nullptr, 1},
    {"DatabaseError",
     [](IomDBEngine& e) {
       TCommand c(u"select * from NOWHERE");
       e.Count(&c);
     },
     "ESQLiteNativeException", "no such table: NOWHERE", 1},
    {"InsertNaN",
     [](IomDBEngine& e) {
       TomAllKinds o;
       o.Ratio->SetValue(std::numeric_limits<double>::quiet_NaN());
       e.Update(o);
     },
     "EConvertError", "Unable to store nan in column RATIO of table ALLKINDS: not a finite number",
     0},
    {"UpdateDateAfterYear9999",
     [](IomDBEngine& e) {
       TomAllKinds o;
       o.Stamp->SetValue(2958466.0);
       e.Update(*Stored(&o, 1));
     },
     "EConvertError",
     "Unable to store 2958466 in column STAMP of table ALLKINDS: not a date-time from year 1 to "
     "9999",
     0},
    {"InsertAmountBeyondExactRange",
     [](IomDBEngine& e) {
       TomAllKinds o;
       o.Amount->SetValue(TCurrency::FromScaled(INT64_MIN + 1));
       e.Update(o);
     },
     "EConvertError",
     "Unable to store -922337203685477.5807 in column AMOUNT of table ALLKINDS: an amount with a "
     "fraction is stored exactly only up to 15 significant digits",
     0},
    {"UpdateVanishedRow",
     [](IomDBEngine& e) {
       TomNoGuid o;
       Stored(&o, 99)->Value->SetValue(1);
       e.Update(o);
     },
     "Exception", "Unable to update record: table NOGUID has no row with NG_INT = 99", 1},
    {"LoadKeyBeyond32Bits",
     [](IomDBEngine& e) {
       TCommand c(u"update NOGUID set NG_INT = 4294967297");
       e.ExecuteCmd(&c);
       TomNoGuid o;
       e.Query(o, std::int64_t{4294967297});
     },
     "EConvertError",
     "'4294967297' is out of range for a 32-bit integer (table NOGUID, key 4294967297, column "
     "NG_INT)",
     2},
};

INSTANTIATE_TEST_SUITE_P(Refusals, TomSqliteDBEngineRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<TRefusalCase>& aInfo) {
                           return std::string(aInfo.param.Name);
                         });

// A regression: the clean-up of a new row whose key does not fit 32 bits deleted
// "WHERE rowid = N", and a column of the table named ROWID (a custom field, say)
// hides SQLite's row id, so another row went and the new one stayed. The
// clean-up deletes by the key column.
TEST_F(TomSqliteDBEngineTest, TheCleanUpOfAKeyBeyond32BitsDeletesByTheKeyColumn) {
  Execute(
      u"drop table NOGUID;"
      u"create table NOGUID (NG_INT integer primary key, NAME text unique, VALUE integer,"
      u" ROWID integer);"
      u"insert into NOGUID (NG_INT, NAME, VALUE, ROWID) values (5, 'victim', 1, 2147483648);"
      u"insert into NOGUID (NG_INT, NAME, VALUE) values (2147483647, 'top', 2)");
  TomNoGuid object;
  object.NameProp->SetValue(u"next");
  EXPECT_THROW(fEngine.Update(object), EConvertError);
  EXPECT_EQ(Scalar(u"select count(*) from NOGUID where NAME = 'victim'"), 1);
  EXPECT_EQ(Scalar(u"select count(*) from NOGUID where NG_INT = 2147483648"), 0);
}

TEST_F(TomSqliteDBEngineTest, FailedLoadLeavesTheObjectAndEarlierProperties) {
  Execute(u"insert into NOGUID values (1, 'one', 1)");
  TomWithOdd object;
  object.NameProp->SetValue(u"mine");
  object.Value->SetValue(5);
  EXPECT_THROW(fEngine.Query(object, std::int64_t{2}), Exception);  // no row: untouched
  EXPECT_EQ(object.NameProp->Value(), u"mine");
  EXPECT_THROW(fEngine.Query(object, std::int64_t{1}), EDatabaseError);  // ODD is missing
  EXPECT_EQ(object.NameProp->Value(), u"one");  // loaded before the missing column
  EXPECT_EQ(object.Value->Value(), 1);
}

TEST_F(TomSqliteDBEngineTest, SecondRowLeavesTheObjectUntouched) {
  // The first row is read before the second is found; none of it may reach
  // the object.
  Execute(u"insert into NOGUID values (1, 'one', 1)");
  TomDoubled doubled;
  doubled.NameProp->SetValue(u"mine");
  EXPECT_THROW(fEngine.Query(doubled, std::int64_t{1}), Exception);
  EXPECT_EQ(doubled.NameProp->Value(), u"mine");
  EXPECT_EQ(doubled.Value->Value(), 0);
  Execute(u"insert into NOGUID values (2, 'two', 1)");
  TomNoGuid object;
  object.NameProp->SetValue(u"mine");
  EXPECT_THROW(fEngine.Query(object, Where(u"VALUE = 1")), Exception);
  EXPECT_EQ(object.NameProp->Value(), u"mine");
}

// A statement kept for reuse is prepared again by SQLite when the schema
// changes; the columns its loads read must follow, not stay where they were.
TEST_F(TomSqliteDBEngineTest, LoadsFollowAReorderedTable) {
  Execute(u"insert into NOGUID values (1, 'one', 10); insert into NOGUID values (2, 'two', 20)");
  TomNoGuid object;
  fEngine.Query(object, std::int64_t{1});
  TomObjectSet before(TomNoGuid::Class());
  fEngine.Query(before, nullptr, TomPropArray{}, -1);
  Execute(
      u"create table NEWORDER (VALUE integer, NG_INT integer primary key, NAME text unique);"
      u"insert into NEWORDER (NG_INT, NAME, VALUE) select NG_INT, NAME, VALUE from NOGUID;"
      u"drop table NOGUID; alter table NEWORDER rename to NOGUID");
  fEngine.Query(object, std::int64_t{2});
  EXPECT_EQ(object.Int->Value(), 2);
  EXPECT_EQ(object.NameProp->Value(), u"two");
  EXPECT_EQ(object.Value->Value(), 20);
  TomObjectSet after(TomNoGuid::Class());
  fEngine.Query(after, nullptr, TomPropArray{object.Int}, -1);
  ASSERT_EQ(after.Count(), 2);
  const auto& first = static_cast<const TomNoGuid&>(*after.GetObject(0));
  EXPECT_EQ(first.NameProp->Value(), u"one");
  EXPECT_EQ(first.Value->Value(), 10);
}

// Rows of the table each object names, which need not be the same for every
// object of the class.
class TomNamedTable : public TomNoGuidBase<TomNamedTable, "TomNamedTable">,
                      public IOmDbTable,
                      public IomDBObject {
 public:
  std::u16string GetTableName() const override { return Table; }
  TOmProperty* GetPrimaryInt() override { return Int; }
  std::u16string Table = u"NOGUID";
};

TEST_F(TomSqliteDBEngineTest, LoadByKeyReadsTheTableEachObjectNames) {
  Execute(
      u"create table OTHER (NG_INT integer primary key, NAME text, VALUE integer);"
      u"insert into NOGUID values (1, 'here', 1); insert into OTHER values (1, 'there', 2)");
  TomNamedTable here;
  TomNamedTable there;
  there.Table = u"OTHER";
  fStatements.clear();
  fEngine.Query(here, std::int64_t{1});
  fEngine.Query(there, std::int64_t{1});
  fEngine.Query(here, std::int64_t{1});
  EXPECT_EQ(here.NameProp->Value(), u"here");
  EXPECT_EQ(there.NameProp->Value(), u"there");
  EXPECT_EQ(there.Value->Value(), 2);
  EXPECT_EQ(fStatements, (std::vector<std::string>{"select * from NOGUID WHERE NG_INT = 1",
                                                   "select * from OTHER WHERE NG_INT = 1",
                                                   "select * from NOGUID WHERE NG_INT = 1"}));
}

TEST_F(TomSqliteDBEngineTest, LockIsReleasedWhenAStatementFails) {
  TCommand bad(u"select * from NOWHERE");
  EXPECT_THROW(fEngine.ExecuteCmd(&bad), ESQLiteNativeException);
  EXPECT_THROW(fEngine.Count(&bad), ESQLiteNativeException);
  TomNoGuid object;
  EXPECT_THROW(fEngine.Query(object, std::int64_t{1}), Exception);
  auto other = std::async(std::launch::async, [this] {
    TomNoGuid probe;
    return fEngine.Count(probe, nullptr);
  });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(other.get(), 0);
}

// ---------------------------------------------------------------------------
// Names that are not plain identifiers

constexpr char kHostileField[] = "NA\"ME]); DROP TABLE VICTIM; --";
constexpr char kColonField[] = "VAL:UE";
constexpr char kAnsiField[] = "GR\xD6SSE";  // Windows-1252 O with diaeresis

class TomHostile : public TomClass<TomHostile, "TomHostile">,
                   public IOmDbTable,
                   public IomDBObject {
 public:
  static constexpr TOmPropertyDef kInt{"H_INT", "", {pfReadOnly, pfPrimaryKey}};
  static constexpr TOmPropertyDef kName{kHostileField, "", {}};
  static constexpr TOmPropertyDef kValue{kColonField, "", {}};
  static constexpr TOmPropertyDef kSize{kAnsiField, "", {pfNullable}};
  TomHostile() {
    Int = NewProperty<TomIntegerProperty>(kInt, -1);
    Name = NewProperty<TomStringProperty>(kName);
    Value = NewProperty<TomIntegerProperty>(kValue);
    Size = NewProperty<TomDoubleProperty>(kSize);
  }
  std::u16string GetTableName() const override { return u"odd \"table\"; DROP TABLE VICTIM; --"; }
  TOmProperty* GetPrimaryInt() override { return Int; }
  TomIntegerProperty* Int;
  TomStringProperty* Name;
  TomIntegerProperty* Value;
  TomDoubleProperty* Size;
};

TEST_F(TomSqliteDBEngineTest, HostileNamesCannotChangeAStatement) {
  Execute(
      u"create table VICTIM (X);"
      u"create table \"odd \"\"table\"\"; DROP TABLE VICTIM; --\" (H_INT integer primary key,"
      u" \"NA\"\"ME]); DROP TABLE VICTIM; --\" text, \"VAL:UE\" integer, \"GR\u00D6SSE\" real)");
  fStatements.clear();

  TomHostile object;
  object.Name->SetValue(u"x'); DROP TABLE VICTIM; --");
  object.Value->SetValue(3);
  object.Size->SetValue(1.5);
  fEngine.Update(object);
  ASSERT_EQ(fStatements.size(), 3u);  // BEGIN IMMEDIATE, the insert, COMMIT
  EXPECT_EQ(fStatements[1],
            "INSERT INTO \"odd \"\"table\"\"; DROP TABLE VICTIM; --\" (\"NA\"\"ME]); DROP TABLE "
            "VICTIM; --\", \"VAL:UE\", \"GR\xC3\x96SSE\") VALUES (:om$1, :om$2, :om$3)");
  ASSERT_GT(object.Int->Value(), 0);

  object.Value->SetValue(4);
  object.Size->SetIsNull(true);
  fEngine.Update(object);
  EXPECT_EQ(fStatements.back(),
            "UPDATE \"odd \"\"table\"\"; DROP TABLE VICTIM; --\" SET \"NA\"\"ME]); DROP TABLE "
            "VICTIM; --\"=:om$1, \"VAL:UE\"=:om$2, \"GR\xC3\x96SSE\"=NULL WHERE H_INT = " +
                std::to_string(object.Int->Value()));

  TomHostile loaded;
  fEngine.Query(loaded, std::int64_t{object.Int->Value()});
  EXPECT_EQ(loaded.Name->Value(), u"x'); DROP TABLE VICTIM; --");
  EXPECT_EQ(loaded.Value->Value(), 4);
  EXPECT_TRUE(loaded.Size->IsNull());

  TomObjectSet set(TomHostile::Class());
  fEngine.Query(set, nullptr, TomPropArray{loaded.Name, loaded.Value}, -1);
  EXPECT_EQ(set.Count(), 1);
  EXPECT_EQ(fEngine.Count(loaded, Where(u"\"VAL:UE\" = 4")), 1);
  fEngine.Delete(loaded);
  EXPECT_EQ(fEngine.Count(loaded, nullptr), 0);
  EXPECT_EQ(Scalar(u"select count(*) from sqlite_master where name = 'VICTIM'"), 1);
}

struct TNameCase {
  const char* Name;
  const char* Input;  // ANSI column name; as UTF-16 for the table form
  const char* Sql;
};

void PrintTo(const TNameCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class SqlNameTest : public ::testing::TestWithParam<TNameCase> {};

TEST_P(SqlNameTest, WritesPlainNamesAsTheyStandAndQuotesTheRest) {
  EXPECT_EQ(SqlFieldName(GetParam().Input), GetParam().Sql);
  EXPECT_EQ(SqlTableName(AnsiToUtf16(GetParam().Input)), GetParam().Sql);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SqlNameTest,
    ::testing::Values(TNameCase{"Plain", "USER_INT", "USER_INT"},
                      TNameCase{"LeadingUnderscore", "_x1", "_x1"},
                      TNameCase{"LeadingDigit", "1ABC", "\"1ABC\""},
                      TNameCase{"InnerQuote", "NA\"ME", "\"NA\"\"ME\""},
                      TNameCase{"Blank", "A B", "\"A B\""},
                      TNameCase{"Dotted", "main.T", "\"main.T\""}, TNameCase{"Empty", "", "\"\""},
                      TNameCase{"AnsiLetter", "GR\xD6SSE", "\"GR\xC3\x96SSE\""}),
    [](const ::testing::TestParamInfo<TNameCase>& aInfo) { return std::string(aInfo.param.Name); });

// ---------------------------------------------------------------------------
// Connection settings

TEST_F(TomSqliteDBEngineTest, ConnectionSettingsReadBack) {
  EXPECT_EQ(Scalar(u"PRAGMA synchronous"), 2);  // FULL
  EXPECT_EQ(Scalar(u"PRAGMA cache_size"), 10000);
  EXPECT_EQ(Scalar(u"PRAGMA busy_timeout"), 10000);
}

TEST_F(TomSqliteDBEngineTest, LockingModeIsExclusiveAndEncodingUtf8) {
  TomObjectSet texts(TomTextRow::Class());
  fEngine.Query(
      texts,
      std::make_shared<TQueryCriteria>(u"select locking_mode as VALUE from pragma_locking_mode"),
      TomPropArray{}, -1);
  fEngine.Query(texts,
                std::make_shared<TQueryCriteria>(u"select encoding as VALUE from pragma_encoding"),
                TomPropArray{}, -1);
  ASSERT_EQ(texts.Count(), 2);
  EXPECT_EQ(static_cast<TomTextRow*>(texts[0])->Value->Value(), u"exclusive");
  EXPECT_EQ(static_cast<TomTextRow*>(texts[1])->Value->Value(), u"UTF-8");
}

TEST_F(TomSqliteDBEngineTest, OtherConnectionsAreLockedOutAfterAWrite) {
  Execute(u"insert into NOGUID values (1, 'one', 1)");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(fDatabase.Path().c_str(), &other, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  const int rc = sqlite3_exec(other, "select * from NOGUID", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(rc, SQLITE_BUSY);
}

// ---------------------------------------------------------------------------
// Transaction units

const TSqlCase kUnitCases[] = {
    {"Commits",
     [](IomDBEngine& e) {
       e.RunInTransaction([&] {
         TomNoGuid o;
         e.Delete(*Stored(&o, 7));
       });
     },
     {"BEGIN IMMEDIATE", "DELETE FROM NOGUID WHERE NG_INT = 7", "COMMIT"}},
    {"RollsBack",
     [](IomDBEngine& e) {
       e.RunInTransaction([&] {
         TomNoGuid o;
         e.Delete(*Stored(&o, 7));
         throw Exception("stop");
       });
     },
     {"BEGIN IMMEDIATE", "DELETE FROM NOGUID WHERE NG_INT = 7", "ROLLBACK"}},
    {"NestedUnitIsASavepoint",
     [](IomDBEngine& e) {
       e.RunInTransaction([&] {
         TomNoGuid o;
         e.Delete(*Stored(&o, 7));
         e.RunInTransaction([&] { e.Delete(*Stored(&o, 8)); });
       });
     },
     {"BEGIN IMMEDIATE", "DELETE FROM NOGUID WHERE NG_INT = 7", "SAVEPOINT om_unit_1",
      "DELETE FROM NOGUID WHERE NG_INT = 8", "RELEASE om_unit_1", "COMMIT"}},
    {"FailedNestedUnitRollsBackToItsSavepoint",
     [](IomDBEngine& e) {
       e.RunInTransaction([&] {
         try {
           e.RunInTransaction([&] {
             TomNoGuid o;
             e.Delete(*Stored(&o, 8));
             throw Exception("stop");
           });
         } catch (const Exception&) {
           // the outer unit goes on
         }
       });
     },
     {"BEGIN IMMEDIATE", "SAVEPOINT om_unit_1", "DELETE FROM NOGUID WHERE NG_INT = 8",
      "ROLLBACK TO om_unit_1; RELEASE om_unit_1", "COMMIT"}},
};

INSTANTIATE_TEST_SUITE_P(Units, TomSqliteDBEngineSqlTest, ::testing::ValuesIn(kUnitCases),
                         [](const ::testing::TestParamInfo<TSqlCase>& aInfo) {
                           return std::string(aInfo.param.Name);
                         });

// Work that ends the transaction itself would otherwise go on committing each of
// its later statements alone, and a failure after them would undo nothing.
TEST_F(TomSqliteDBEngineTest, UnitWhoseWorkEndsTheTransactionStops) {
  try {
    fEngine.RunInTransaction([&] {
      Execute(u"insert into NOGUID values (1, 'one', 1)");
      Execute(u"COMMIT");
      Execute(u"insert into NOGUID values (2, 'two', 2)");
    });
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), kTransactionEnded);
  }
  EXPECT_EQ(Scalar(u"select count(*) from NOGUID where NG_INT = 2"), 0);
  Execute(u"insert into NOGUID values (3, 'three', 3)");  // the engine is out of the unit
  EXPECT_EQ(Scalar(u"select count(*) from NOGUID"), 2);
}

TEST_F(TomSqliteDBEngineTest, MoveInsideAUnitIsRefused) {
  fEngine.RunInTransaction([&] {
    Execute(u"insert into NOGUID values (1, 'one', 1)");
    EXPECT_THROW(fEngine.MoveDatabase(fDatabase.Path16() + u".copy", true), Exception);
    EXPECT_TRUE(fEngine.Connected());
  });
  EXPECT_EQ(Scalar(u"select count(*) from NOGUID"), 1);
  EXPECT_FALSE(std::filesystem::exists(fDatabase.Path() + ".copy"));
}

// ---------------------------------------------------------------------------
// Opening, the global engine, moving

class OpenSqliteDBEngineTest : public ::testing::Test {
 protected:
  void TearDown() override { SqliteEngine.reset(); }
  TTempDatabase fFirst;
  TTempDatabase fSecond;
};

TEST_F(OpenSqliteDBEngineTest, OpenCreatesTheFileAndPublishesTheEngine) {
  TomSqliteDBEngine& engine = OpenSqliteDBEngine(fFirst.Path16());
  EXPECT_TRUE(std::filesystem::exists(fFirst.Path()));
  EXPECT_EQ(SqliteEngine.get(), &engine);
  EXPECT_EQ(DBEngine, static_cast<IomDBEngine*>(&engine));
  TomNoGuid object;
  try {
    DBEngine->Count(object, nullptr);
    FAIL();
  } catch (const ESQLiteNativeException& e) {
    EXPECT_EQ(e.Message(), "no such table: NOGUID");
    EXPECT_EQ(e.Sql(), "select count(*) from NOGUID");
  }
}

TEST_F(OpenSqliteDBEngineTest, SecondOpenReplacesTheFirst) {
  OpenSqliteDBEngine(fFirst.Path16());
  TomSqliteDBEngine& second = OpenSqliteDBEngine(fSecond.Path16());
  EXPECT_EQ(DBEngine, static_cast<IomDBEngine*>(&second));
  EXPECT_EQ(second.DBFileName(), fSecond.Path16());
  SqliteEngine.reset();
  EXPECT_EQ(DBEngine, nullptr);
}

TEST_F(OpenSqliteDBEngineTest, FailedOpenKeepsAClosedEngine) {
  OpenSqliteDBEngine(fFirst.Path16());
  EXPECT_THROW(OpenSqliteDBEngine(u"/nonexistent-directory-for-om-tests/x.db"),
               ESQLiteNativeException);
  ASSERT_NE(SqliteEngine, nullptr);
  EXPECT_FALSE(SqliteEngine->Connected());
  EXPECT_EQ(DBEngine, nullptr);
}

TEST_F(TomSqliteDBEngineTest, MoveWithoutCopyOnlyCloses) {
  Execute(u"insert into NOGUID values (1, 'one', 1)");
  EXPECT_TRUE(fEngine.MoveDatabase(u"/nonexistent-directory-for-om-tests/x.db", false));
  EXPECT_FALSE(fEngine.Connected());
  TomNoGuid object;
  EXPECT_EQ(fEngine.Count(object, nullptr), 1);  // reconnected to the same file
  EXPECT_TRUE(fEngine.Connected());
}

std::string FileBytes(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(TomSqliteDBEngineTest, MoveWithCopyReplacesTheTarget) {
  Execute(u"insert into NOGUID values (1, 'one', 1)");
  const std::string target = fDatabase.Path() + ".copy";
  std::ofstream(target) << "not a database";
  EXPECT_TRUE(fEngine.MoveDatabase(Utf8ToUtf16(target), true));
  EXPECT_EQ(FileBytes(target), FileBytes(fDatabase.Path()));
  EXPECT_EQ(Scalar(u"select count(*) from NOGUID"), 1);
}

TEST_F(TomSqliteDBEngineTest, FailedCopyRaisesTheSystemsMessage) {
  try {
    fEngine.MoveDatabase(u"/nonexistent-directory-for-om-tests/x.db", true);
    FAIL();
  } catch (const EInOutError& e) {
#ifdef _WIN32
    // CopyFileW's own code, in the system's words.
    EXPECT_EQ(e.Message(), std::system_category().message(ERROR_PATH_NOT_FOUND));
#else
    EXPECT_EQ(e.Message(), std::make_error_code(std::errc::no_such_file_or_directory).message());
#endif
  }
}

// ---------------------------------------------------------------------------
// Stored texts of date-times and amounts

struct TDateTimeTextCase {
  const char* Name;
  TDateTime Value;
  const char* Text;
};

void PrintTo(const TDateTimeTextCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class SqliteDateTimeTextTest : public ::testing::TestWithParam<TDateTimeTextCase> {};

TEST_P(SqliteDateTimeTextTest, WritesAndReadsTheText) {
  EXPECT_EQ(SqliteDateTimeText(GetParam().Value), GetParam().Text);
  const std::optional<TDateTime> back = TrySqliteTextToDateTime(GetParam().Text);
  ASSERT_TRUE(back.has_value());
  EXPECT_NEAR(*back, GetParam().Value, 1e-8);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SqliteDateTimeTextTest,
    ::testing::Values(TDateTimeTextCase{"AfternoonWithMilliseconds",
                                        MakeDateTime(2026, 5, 11, 15, 30, 0, 0),
                                        "2026-05-11 15:30:00.000"},
                      TDateTimeTextCase{"Midnight", MakeDateTime(2026, 5, 11), "2026-05-11"},
                      TDateTimeTextCase{"OneMillisecondPastMidnight",
                                        MakeDateTime(2026, 5, 11, 0, 0, 0, 1),
                                        "2026-05-11 00:00:00.001"},
                      TDateTimeTextCase{"DayZero", 0.0, "1899-12-30"},
                      TDateTimeTextCase{"BeforeDayZero", -1.25, "1899-12-29 06:00:00.000"}),
    [](const ::testing::TestParamInfo<TDateTimeTextCase>& aInfo) {
      return std::string(aInfo.param.Name);
    });

struct TDateTimeParseCase {
  const char* Text;
  std::optional<TDateTime> Expected;
};

void PrintTo(const TDateTimeParseCase& aCase, std::ostream* aOut) { *aOut << aCase.Text; }

class TrySqliteTextToDateTimeTest : public ::testing::TestWithParam<TDateTimeParseCase> {};

TEST_P(TrySqliteTextToDateTimeTest, AcceptsStoredFormsOnly) {
  const auto parsed = TrySqliteTextToDateTime(GetParam().Text);
  ASSERT_EQ(parsed.has_value(), GetParam().Expected.has_value()) << GetParam().Text;
  if (parsed) {
    EXPECT_NEAR(*parsed, *GetParam().Expected, 1e-8);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, TrySqliteTextToDateTimeTest,
    ::testing::Values(TDateTimeParseCase{"2026-05-11 15:30", MakeDateTime(2026, 5, 11, 15, 30)},
                      TDateTimeParseCase{"2026-05-11T15:30:07.5",
                                         MakeDateTime(2026, 5, 11, 15, 30, 7, 500)},
                      TDateTimeParseCase{"46153.25", 46153.25},
                      TDateTimeParseCase{"2026-02-30", std::nullopt},
                      TDateTimeParseCase{"2026-05-11 24:00", std::nullopt},
                      TDateTimeParseCase{"11.05.2026", std::nullopt},
                      TDateTimeParseCase{"2026-05-11 15:30:00.", std::nullopt},
                      TDateTimeParseCase{"", std::nullopt}),
    [](const ::testing::TestParamInfo<TDateTimeParseCase>& aInfo) {
      std::string name = *aInfo.param.Text == 0 ? "Empty" : aInfo.param.Text;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

struct TCurrencyTextCase {
  std::int64_t Scaled;
  const char* Text;
};

void PrintTo(const TCurrencyTextCase& aCase, std::ostream* aOut) { *aOut << aCase.Text; }

class SqliteCurrencyTextTest : public ::testing::TestWithParam<TCurrencyTextCase> {};

TEST_P(SqliteCurrencyTextTest, IsTheExactDecimal) {
  EXPECT_EQ(SqliteCurrencyText(TCurrency::FromScaled(GetParam().Scaled)), GetParam().Text);
}

INSTANTIATE_TEST_SUITE_P(Amounts, SqliteCurrencyTextTest,
                         ::testing::Values(TCurrencyTextCase{0, "0"},
                                           TCurrencyTextCase{125000, "12.5"},
                                           TCurrencyTextCase{-1, "-0.0001"},
                                           TCurrencyTextCase{10000, "1"},
                                           TCurrencyTextCase{INT64_MIN, "-922337203685477.5808"},
                                           TCurrencyTextCase{INT64_MAX, "922337203685477.5807"}),
                         [](const ::testing::TestParamInfo<TCurrencyTextCase>& aInfo) {
                           const std::int64_t scaled = aInfo.param.Scaled;
                           // The magnitude of INT64_MIN only fits unsigned.
                           const std::uint64_t magnitude =
                               scaled < 0 ? 0 - static_cast<std::uint64_t>(scaled)
                                          : static_cast<std::uint64_t>(scaled);
                           return (scaled < 0 ? "ScaledMinus" : "Scaled") +
                                  std::to_string(magnitude);
                         });

// ---------------------------------------------------------------------------
// Reading what other writers stored

struct TReadCase {
  const char* Name;
  const char* Column;
  const char* Literal;  // SQL literal stored in the column
  std::function<void(const TomAllKinds&)> Check;
};

void PrintTo(const TReadCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class TomSqliteDBEngineReadTest : public TomSqliteDBEngineTest,
                                  public ::testing::WithParamInterface<TReadCase> {};

TEST_P(TomSqliteDBEngineReadTest, LoadsTheStoredValue) {
  Execute(u"insert into ALLKINDS (ALL_INT, ALL_ID, OTHER_ID, " + Utf8ToUtf16(GetParam().Column) +
          u") values (1, '{00000000-0000-0000-0000-000000000001}', '" + GuidToText(TGUID{}) +
          u"', " + Utf8ToUtf16(GetParam().Literal) + u")");
  TomAllKinds object;
  fEngine.Query(object, std::int64_t{1});
  GetParam().Check(object);
}

auto FlagIs(bool aValue) {
  return [aValue](const TomAllKinds& o) { EXPECT_EQ(o.Flag->Value(), aValue); };
}
auto AmountIs(std::int64_t aScaled) {
  return [aScaled](const TomAllKinds& o) { EXPECT_EQ(o.Amount->Value().Scaled, aScaled); };
}

const TReadCase kReadCases[] = {
    {"BooleanOne", "FLAG", "1", FlagIs(true)},
    {"BooleanMinusOne", "FLAG", "-1", FlagIs(true)},
    {"BooleanTextTrue", "FLAG", "'TRUE'", FlagIs(true)},
    {"BooleanHalf", "FLAG", "0.5", FlagIs(true)},
    {"BooleanZero", "FLAG", "0", FlagIs(false)},
    {"BooleanTextNo", "FLAG", "'no'", FlagIs(false)},
    {"BooleanEmptyText", "FLAG", "''", FlagIs(false)},
    {"BooleanNull", "FLAG", "NULL", FlagIs(false)},
    {"DateTextAtMidnight", "STAMP", "'2026-05-11'",
     [](const TomAllKinds& o) { EXPECT_EQ(o.Stamp->Value(), MakeDateTime(2026, 5, 11)); }},
    {"DateTimeAsDays", "STAMP", "45000.5",
     [](const TomAllKinds& o) { EXPECT_EQ(o.Stamp->Value(), 45000.5); }},
    {"AmountFromInteger", "AMOUNT", "3", AmountIs(30000)},
    {"AmountFromReal", "AMOUNT", "1.25", AmountIs(12500)},
    {"AmountTextRoundsAwayFromZero", "AMOUNT", "'-0.00005'", AmountIs(-1)},
    {"AmountTextOfTheWholeRange", "AMOUNT", "'-922337203685477.5808'", AmountIs(INT64_MIN)},
    // A regression: a REAL was scaled in binary, which is inexact above 2^37.
    {"AmountFromLargeReal", "AMOUNT", "12345678901234.5", AmountIs(123456789012345000)},
    {"AmountFromTinyReal", "AMOUNT", "0.00005", AmountIs(1)},
    {"TextFromInteger", "NAME", "42",
     [](const TomAllKinds& o) { EXPECT_EQ(o.Name->Value(), u"42"); }},
    {"TextFromReal", "NAME", "1.5",
     [](const TomAllKinds& o) { EXPECT_EQ(o.Name->Value(), u"1.5"); }},
    {"TextNullIsEmpty", "NAME", "NULL",
     [](const TomAllKinds& o) { EXPECT_EQ(o.Name->Value(), u""); }},
    {"InvalidUtf8BecomesReplacement", "NAME", "x'41FF42'",
     [](const TomAllKinds& o) { EXPECT_EQ(o.Name->Value(), u"A\uFFFDB"); }},
    {"IntegerFromText", "COUNT32", "'12'",
     [](const TomAllKinds& o) { EXPECT_EQ(o.Count32->Value(), 12); }},
    {"IntegerNullIsZero", "COUNT32", "NULL",
     [](const TomAllKinds& o) { EXPECT_EQ(o.Count32->Value(), 0); }},
    {"NullableZeroOnFreshPropertyStaysNull", "COUNT32N", "0",
     [](const TomAllKinds& o) {
       EXPECT_TRUE(o.Count32N->IsNull());
       EXPECT_FALSE(o.Count32N->IsDirty());
     }},
};

INSTANTIATE_TEST_SUITE_P(Stored, TomSqliteDBEngineReadTest, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<TReadCase>& aInfo) {
                           return std::string(aInfo.param.Name);
                         });

struct TUnreadableCase {
  const char* Column;
  const char* Literal;  // SQL literal stored in the column
  const char* Reason;   // the start of the message
};

void PrintTo(const TUnreadableCase& aCase, std::ostream* aOut) { *aOut << aCase.Column; }

class TomSqliteDBEngineUnreadableTest : public TomSqliteDBEngineTest,
                                        public ::testing::WithParamInterface<TUnreadableCase> {};

// A stored value that cannot be read names where it sits, so that one bad row of
// a large table can be found.
TEST_P(TomSqliteDBEngineUnreadableTest, NamesTableKeyAndColumn) {
  const TUnreadableCase& c = GetParam();
  Execute(u"insert into ALLKINDS (ALL_INT, ALL_ID, OTHER_ID, " + Utf8ToUtf16(c.Column) +
          u") values (7, '{00000000-0000-0000-0000-000000000001}', '" + GuidToText(TGUID{}) +
          u"', " + Utf8ToUtf16(c.Literal) + u")");
  const std::string where = std::string(" (table ALLKINDS, key 7, column ") + c.Column + ")";
  TomAllKinds object;
  try {
    fEngine.Query(object, std::int64_t{7});
    FAIL() << "loaded";
  } catch (const EConvertError& e) {
    EXPECT_THAT(e.Message(), ::testing::StartsWith(c.Reason));
    EXPECT_THAT(e.Message(), ::testing::EndsWith(where));
  }
  TomObjectSet set(TomAllKinds::Class());
  EXPECT_THROW(fEngine.Query(set, nullptr, TomPropArray{}, -1), EConvertError);
  EXPECT_EQ(set.Count(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Stored, TomSqliteDBEngineUnreadableTest,
    ::testing::Values(TUnreadableCase{"STAMP", "'soon'", "'soon' is not a valid date and time"},
                      TUnreadableCase{"COUNT32", "'many'", "'many' is not a valid integer value"},
                      TUnreadableCase{"COUNT32", "3000000000",
                                      "'3000000000' is out of range for a 32-bit integer"},
                      TUnreadableCase{"BIG", "'huge'", "'huge' is not a valid integer value"},
                      TUnreadableCase{"RATIO", "'x'", "'x' is not a valid floating point value"},
                      TUnreadableCase{"AMOUNT", "'lots'", "'lots' is not a valid currency value"},
                      TUnreadableCase{"DAY", "'2026-13-01'",
                                      "'2026-13-01' is not a valid date and time"}),
    [](const ::testing::TestParamInfo<TUnreadableCase>& aInfo) {
      return std::string(aInfo.param.Column) + "_" + std::to_string(aInfo.index);
    });

// A stored GUID is read from its text: either letter case of the digits, and
// nothing that merely has the right length and braces.
struct TGuidTextCase {
  const char* Name;
  const char* Literal;   // SQL literal stored in OTHER_ID
  const char16_t* Read;  // the GUID read, or nullptr: refused with the text
};

void PrintTo(const TGuidTextCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class TomSqliteDBEngineGuidTextTest : public TomSqliteDBEngineTest,
                                      public ::testing::WithParamInterface<TGuidTextCase> {};

TEST_P(TomSqliteDBEngineGuidTextTest, ReadsOnlyBracedGuids) {
  const TGuidTextCase& c = GetParam();
  Execute(u"insert into ALLKINDS (ALL_INT, ALL_ID, OTHER_ID) values (1, "
          u"'{00000000-0000-0000-0000-000000000001}', " +
          Utf8ToUtf16(c.Literal) + u")");
  TomAllKinds object;
  if (c.Read != nullptr) {
    fEngine.Query(object, std::int64_t{1});
    EXPECT_EQ(GuidToText(object.OtherId->Value()), c.Read);
    return;
  }
  const std::string literal(c.Literal);
  const std::string text = literal.substr(1, literal.size() - 2);  // without the quotes
  try {
    fEngine.Query(object, std::int64_t{1});
    FAIL() << "loaded";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(),
              "'" + text + "' is not a valid GUID value (table ALLKINDS, key 1, column OTHER_ID)");
  }
}

const TGuidTextCase kGuidTextCases[] = {
    {"UpperCase", "'{0123ABCD-4567-89EF-0123-456789ABCDEF}'",
     u"{0123ABCD-4567-89EF-0123-456789ABCDEF}"},
    {"LowerCase", "'{0123abcd-4567-89ef-0123-456789abcdef}'",
     u"{0123ABCD-4567-89EF-0123-456789ABCDEF}"},
    {"HyphenForADigit", "'{-0123ABC-4567-89EF-0123-456789ABCDEF}'", nullptr},
    {"LetterBeyondF", "'{0123ABCD-4567-89EF-0123-456789ABCDEG}'", nullptr},
    {"HyphenMisplaced", "'{0123ABCD4-567-89EF-0123-456789ABCDEF}'", nullptr},
    {"WithoutBraces", "'0123ABCD-4567-89EF-0123-456789ABCDEF'", nullptr},
    // 38 bytes, but 37 characters.
    {"NonAscii", "'{0123ABCD-4567-89EF-0123-456789ABCD\u00c9}'", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Stored, TomSqliteDBEngineGuidTextTest, ::testing::ValuesIn(kGuidTextCases),
                         [](const ::testing::TestParamInfo<TGuidTextCase>& aInfo) {
                           return std::string(aInfo.param.Name);
                         });

// ---------------------------------------------------------------------------
// The stored form of amounts

// What a writer finds in the column: a whole amount as an INTEGER, any other as
// a REAL, so that SQL compares and sorts them as numbers.
TEST_F(TomSqliteDBEngineTest, AmountsAreStoredAsSqlNumbers) {
  for (std::int64_t scaled : {100000, 125000, -1}) {
    TomAllKinds object;
    object.Amount->SetValue(TCurrency::FromScaled(scaled));
    fEngine.Update(object);
  }
  EXPECT_EQ(
      Scalar(u"select count(*) from ALLKINDS where typeof(AMOUNT) = 'integer' and AMOUNT = 10"), 1);
  EXPECT_EQ(
      Scalar(u"select count(*) from ALLKINDS where typeof(AMOUNT) = 'real' and AMOUNT = 12.5"), 1);
  EXPECT_EQ(
      Scalar(u"select count(*) from ALLKINDS where typeof(AMOUNT) = 'real' and AMOUNT = -0.0001"),
      1);
}

// The amount column of each declared type an existing or new file may have (a
// new schema declares NUMERIC; older files declared TEXT, which SQLite keeps as
// the number's text, still read back exactly but sorted as text), read in the C
// locale and in one whose decimal separator is a comma.
struct TAmountColumnCase {
  const char* Declared;  // the column's declared type
  const char* Locale;
};

class TomSqliteDBEngineAmountColumnTest
    : public TomSqliteDBEngineTest,
      public ::testing::WithParamInterface<std::tuple<const char*, const char*>> {
 protected:
  void SetUp() override {
    TomSqliteDBEngineTest::SetUp();
    std::u16string schema = kSchema;
    const std::u16string untyped = u" AMOUNT,";
    const auto at = schema.find(untyped);
    ASSERT_NE(at, std::u16string::npos);
    schema.replace(at, untyped.size(), u" AMOUNT " + Utf8ToUtf16(Declared()) + u",");
    Execute(u"drop table ALLKINDS; drop table NOGUID; drop table PARENT; drop table CHILD;" +
            schema);
    if (!fLocale.Active()) GTEST_SKIP() << "no locale " << Locale() << " (scripts/install-deps.sh)";
  }
  const char* Declared() const { return std::get<0>(GetParam()); }
  const char* Locale() const { return std::get<1>(GetParam()); }

  const TLocaleScope fLocale{Locale()};
};

// Every amount SQLite keeps exactly: whole ones over the whole range, others up
// to 15 significant digits, at every magnitude. A regression among them: under a
// comma locale a REAL was read through the locale's "%.15g", and 624783941144.919
// came back as 624783941144.9189, 12345678901234.5 as 12345678901234.4992.
TEST_P(TomSqliteDBEngineAmountColumnTest, ReadsBackEveryAmountOfTheRangeExactly) {
  const std::int64_t scaled[] = {10000,
                                 90000,
                                 -1,
                                 1,
                                 9999,
                                 1234567,
                                 999999999999999,       // 99,999,999,999.9999
                                 -999999999999999,
                                 6247839411449190,      // 624,783,941,144.919
                                 -6247839411449190,
                                 123456789012345000,    // 12,345,678,901,234.5
                                 -123456789012345000,
                                 999999999999999000,    // 99,999,999,999,999.9
                                 111111111111111000,    // 11,111,111,111,111.1
                                 100000000000001,       // 10,000,000,000.0001
                                 1000000000000010,      // 100,000,000,000.001
                                 9223372036854770000,   // 922,337,203,685,477
                                 -9223372036854770000,
                                 9223372036854760000,   // 922,337,203,685,476
                                 4503599627370490000};  // 450,359,962,737,049
  for (std::int64_t value : scaled) {
    SCOPED_TRACE(value);
    TomAllKinds written;
    written.Amount->SetValue(TCurrency::FromScaled(value));
    fEngine.Update(written);
    TomAllKinds loaded;
    fEngine.Query(loaded, written.Id->Value());
    EXPECT_EQ(loaded.Amount->Value().Scaled, value);
  }
  if (std::string_view(Declared()) != "text") {
    TomObjectSet set(TomAllKinds::Class());
    fEngine.Query(set, nullptr, TomPropArray{TomAllKinds::GetTypedTemplate()->Amount}, 3);
    ASSERT_EQ(set.Count(), 3);
    EXPECT_EQ(static_cast<TomAllKinds*>(set[0])->Amount->Value().Scaled, -9223372036854770000);
    EXPECT_EQ(static_cast<TomAllKinds*>(set[1])->Amount->Value().Scaled, -123456789012345000);
    EXPECT_EQ(static_cast<TomAllKinds*>(set[2])->Amount->Value().Scaled, -6247839411449190);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Declared, TomSqliteDBEngineAmountColumnTest,
    ::testing::Combine(::testing::Values("", "numeric", "real", "text"),
                       ::testing::Values("C", "de_DE.UTF-8")),
    [](const ::testing::TestParamInfo<std::tuple<const char*, const char*>>& aInfo) {
      const char* declared = std::get<0>(aInfo.param);
      const std::string_view locale = std::get<1>(aInfo.param);
      return (*declared == '\0' ? std::string("none") : std::string(declared)) +
             (locale == "C" ? "_C" : "_German");
    });

}  // namespace
}  // namespace om
