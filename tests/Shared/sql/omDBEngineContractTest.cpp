// The storage-engine contract, written once against IomDBEngine: what every
// engine must do with objects, sets, criteria, relations and commands. Each
// engine joins by adding a factory to the instantiation at the end; the SQL the
// tests write themselves is what both dialects read alike.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <latch>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Shared/sql/pg/omPgTestServer.h"
#include "Shared/sql/sqlite/omSqliteTestRecords.h"
#include "omPgDatabaseEngine.h"
#include "omSqliteDatabaseEngine.h"

namespace om {
namespace {

using namespace om::testrecords;
using ::testing::AllOf;
using ::testing::HasSubstr;

// Makes an engine on an empty database (aPath names a file for engines that keep
// one); null when the engine's server is not there. Schema creates the test
// tables in the engine's dialect.
struct TEngineFactory {
  const char* Name;
  std::function<std::unique_ptr<IomDBEngine>(const std::u16string& aPath)> Make;
  const char16_t* Schema;
};

void PrintTo(const TEngineFactory& aFactory, std::ostream* aOut) { *aOut << aFactory.Name; }

class IomDBEngineContract : public ::testing::TestWithParam<TEngineFactory> {
 protected:
  void SetUp() override {
    fEngine = GetParam().Make(fDatabase.Path16());
    if (!fEngine) GTEST_SKIP() << testpg::kNoServer;
    TCommand schema(GetParam().Schema);
    fEngine->ExecuteCmd(&schema);
  }

  std::int64_t Scalar(const std::u16string& aSql) {
    TCommand command(aSql);
    return fEngine->Count(&command);
  }

  std::unique_ptr<TomNoGuid> StoredNoGuid(std::u16string aName, std::int32_t aValue) {
    auto object = std::make_unique<TomNoGuid>();
    object->NameProp->SetValue(aName);
    object->Value->SetValue(aValue);
    fEngine->Update(*object);
    return object;
  }

  TTempDatabase fDatabase;
  std::unique_ptr<IomDBEngine> fEngine;
};

TEST_P(IomDBEngineContract, InsertWithRecordGuidReloadsTheRow) {
  TomAllKinds object;
  object.Name->SetValue(u"first");
  object.Temp->SetValue(u"kept");
  fEngine->Update(object);

  EXPECT_GT(object.Int->Value(), 0);
  EXPECT_EQ(object.Int->Value(), Scalar(u"select ALL_INT from ALLKINDS"));
  EXPECT_FALSE(object.Int->IsDirty());
  EXPECT_FALSE(object.Name->IsDirty());
  EXPECT_EQ(object.Temp->Value(), u"kept");  // transient: neither written nor reloaded
  EXPECT_TRUE(object.Temp->IsDirty());
}

TEST_P(IomDBEngineContract, EveryKindRoundTrips) {
  TomAllKinds written;
  written.Name->SetValue(u"Gr\u00FC\u00DFe \U0001F600 'quoted' \"double\"");
  written.Note->SetIsNull(false);  // holds the empty text, not NULL
  written.Count32->SetValue(INT32_MIN);
  written.Count32N->SetValue(7);
  written.Big->SetValue(INT64_MAX);
  written.Ratio->SetValue(-1.0 / 3.0);
  // The lowest amount stored exactly with every decimal (-99,999,999,999.9999).
  written.Amount->SetValue(TCurrency::FromScaled(-999999999999999));
  written.Flag->SetValue(true);
  written.Stamp->SetValue(MakeDateTime(2026, 5, 11, 15, 30, 0, 123));
  written.Day->SetValue(MakeDateTime(1899, 12, 29));
  written.OtherId->SetValue(NewGuid());
  fEngine->Update(written);
  EXPECT_EQ(Scalar(u"select count(*) from ALLKINDS where NOTE = ''"), 1);

  for (bool byGuid : {false, true}) {
    SCOPED_TRACE(byGuid ? "by GUID" : "by integer");
    TomAllKinds loaded;
    if (byGuid)
      fEngine->Query(loaded, written.Id->Value());
    else
      fEngine->Query(loaded, std::int64_t{written.Int->Value()});
    EXPECT_EQ(loaded.Int->Value(), written.Int->Value());
    EXPECT_EQ(loaded.Id->Value(), written.Id->Value());
    EXPECT_EQ(loaded.Name->Value(), written.Name->Value());
    // Stored as the empty text; a fresh property that already holds it stays null.
    EXPECT_EQ(loaded.Note->Value(), u"");
    EXPECT_EQ(loaded.Count32->Value(), INT32_MIN);
    EXPECT_EQ(loaded.Count32N->Value(), 7);
    EXPECT_EQ(loaded.Big->Value(), INT64_MAX);
    EXPECT_EQ(loaded.Ratio->Value(), -1.0 / 3.0);
    EXPECT_EQ(loaded.Amount->Value(), TCurrency::FromScaled(-999999999999999));
    EXPECT_TRUE(loaded.Flag->Value());
    EXPECT_EQ(loaded.Stamp->Compare(*written.Stamp), 0);
    EXPECT_EQ(loaded.Day->Compare(*written.Day), 0);
    EXPECT_EQ(loaded.OtherId->Value(), written.OtherId->Value());
    for (const auto& property : loaded)
      if (!property->IsTransient()) {
        EXPECT_FALSE(property->IsDirty()) << property->FieldName();
      }
  }
}

TEST_P(IomDBEngineContract, NullsAndNullReadings) {
  TomAllKinds written;  // NOTE and COUNT32N stay null
  fEngine->Update(written);
  EXPECT_EQ(Scalar(u"select count(*) from ALLKINDS where NOTE is null and COUNT32N is null"), 1);

  TomAllKinds loaded;
  loaded.Note->SetValue(u"to be cleared");
  fEngine->Query(loaded, std::int64_t{written.Int->Value()});
  EXPECT_TRUE(loaded.Note->IsNull());
  EXPECT_FALSE(loaded.Note->IsDirty());
  EXPECT_TRUE(loaded.Count32N->IsNull());
}

TEST_P(IomDBEngineContract, InsertWithoutRecordGuidTakesTheRowId) {
  auto first = StoredNoGuid(u"a", 1);
  auto second = StoredNoGuid(u"b", 2);
  EXPECT_EQ(second->Int->Value(), first->Int->Value() + 1);
  EXPECT_EQ(second->Int->Value(), Scalar(u"select NG_INT from NOGUID where NAME = 'b'"));
  EXPECT_TRUE(second->Int->IsDirty());  // assigned, not reloaded
}

TEST_P(IomDBEngineContract, UpdateWritesEveryColumnOfAStoredRow) {
  auto object = StoredNoGuid(u"before", 1);
  object->NameProp->SetValue(u"after");
  object->UpdateState(omComponentScope);  // clean, yet still written
  fEngine->Update(*object);
  TomNoGuid loaded;
  fEngine->Query(loaded, std::int64_t{object->Int->Value()});
  EXPECT_EQ(loaded.NameProp->Value(), u"after");
  EXPECT_EQ(Scalar(u"select count(*) from NOGUID"), 1);
}

TEST_P(IomDBEngineContract, DeleteRemovesTheRowAndLeavesTheObject) {
  auto object = StoredNoGuid(u"gone", 1);
  auto kept = StoredNoGuid(u"kept", 2);
  const auto key = object->Int->Value();
  fEngine->Delete(*object);
  EXPECT_EQ(object->Int->Value(), key);
  EXPECT_EQ(Scalar(u"select count(*) from NOGUID"), 1);
  TomNoGuid probe;
  EXPECT_THROW(fEngine->Query(probe, std::int64_t{key}), Exception);
}

TEST_P(IomDBEngineContract, CountsByObjectAndByCommand) {
  StoredNoGuid(u"a", 1);
  StoredNoGuid(u"b", -1);
  StoredNoGuid(u"c", 3);
  TomNoGuid table;
  TomQueryOnly query;
  EXPECT_EQ(fEngine->Count(table, nullptr), 3);
  EXPECT_EQ(fEngine->Count(table, Where(u"VALUE > 1")), 1);
  EXPECT_EQ(fEngine->Count(query, nullptr), 2);
  EXPECT_EQ(fEngine->Count(query, Where(u"VALUE = 1")), 1);
  EXPECT_EQ(Scalar(u"select count(*) from NOGUID"), 3);
  EXPECT_EQ(Scalar(u"select NAME from NOGUID where 1 = 0"), 0);  // no row
  EXPECT_EQ(Scalar(u"select VALUE from NOGUID"), 0);             // more than one row
}

TEST_P(IomDBEngineContract, ExecuteCmdAnswersRowsChanged) {
  StoredNoGuid(u"a", 1);
  StoredNoGuid(u"b", 1);
  StoredNoGuid(u"c", 1);
  TCommand update(u"update NOGUID set VALUE = 5");
  EXPECT_EQ(fEngine->ExecuteCmd(&update), 3);
  TCommand create(u"create table EXTRA (X integer)");
  EXPECT_EQ(fEngine->ExecuteCmd(&create), 0);
}

TEST_P(IomDBEngineContract, LoadByCriteriaNeedsExactlyOneRow) {
  StoredNoGuid(u"a", 1);
  StoredNoGuid(u"b", 1);
  TomNoGuid object;
  fEngine->Query(object, Where(u"NAME = 'b'"));
  EXPECT_EQ(object.NameProp->Value(), u"b");

  TomNoGuid untouched;
  untouched.NameProp->SetValue(u"mine");
  try {
    fEngine->Query(untouched, Where(u"VALUE = 1"));
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Multiple objects discovered (select * from NOGUID WHERE VALUE = 1)");
  }
  EXPECT_EQ(untouched.NameProp->Value(), u"mine");
  EXPECT_TRUE(untouched.NameProp->IsDirty());
}

TEST_P(IomDBEngineContract, SetLoadAppendsOrdersAndLimits) {
  StoredNoGuid(u"b", 2);
  StoredNoGuid(u"a", 3);
  StoredNoGuid(u"c", 1);
  TomObjectSet set(TomNoGuid::Class());
  set.Add();  // a stranger that must stay first
  const TomNoGuid* order = TomNoGuid::GetTypedTemplate();
  fEngine->Query(set, nullptr, TomPropArray{order->NameProp}, -1);
  ASSERT_EQ(set.Count(), 4);
  EXPECT_LE(static_cast<TomNoGuid*>(set[0])->Int->Value(), 0);
  EXPECT_EQ(static_cast<TomNoGuid*>(set[1])->NameProp->Value(), u"a");
  EXPECT_EQ(static_cast<TomNoGuid*>(set[3])->NameProp->Value(), u"c");
  EXPECT_FALSE(set[1]->IsDirty());

  TomObjectSet limited(TomNoGuid::Class());
  fEngine->Query(limited, Where(u"VALUE > 1"), TomPropArray{order->Value}, 1);
  ASSERT_EQ(limited.Count(), 1);
  EXPECT_EQ(static_cast<TomNoGuid*>(limited[0])->NameProp->Value(), u"b");

  TomObjectSet none(TomNoGuid::Class());
  fEngine->Query(none, nullptr, TomPropArray{}, 0);
  EXPECT_EQ(none.Count(), 0);
}

TEST_P(IomDBEngineContract, SetLoadOrdersDateTimesNewestFirst) {
  for (int day : {2, 3, 1}) {
    TomAllKinds object;
    object.Name->SetValue(u"same");
    object.Stamp->SetValue(MakeDateTime(2026, 1, day));
    fEngine->Update(object);
  }
  TomObjectSet set(TomAllKinds::Class());
  const TomAllKinds* order = TomAllKinds::GetTypedTemplate();
  fEngine->Query(set, nullptr, TomPropArray{order->Name, order->Stamp}, -1);
  ASSERT_EQ(set.Count(), 3);
  EXPECT_EQ(static_cast<TomAllKinds*>(set[0])->Stamp->Value(), MakeDateTime(2026, 1, 3));
  EXPECT_EQ(static_cast<TomAllKinds*>(set[2])->Stamp->Value(), MakeDateTime(2026, 1, 1));
}

TEST_P(IomDBEngineContract, SetLoadWithAQueryRunsItAsTheStatement) {
  StoredNoGuid(u"a", 1);
  StoredNoGuid(u"b", 2);
  TomObjectSet set(TomNeither::Class());  // the class itself has neither table nor query
  fEngine->Query(set, std::make_shared<TQueryCriteria>(u"select * from NOGUID"),
                 TomPropArray{TomNeither::GetTypedTemplate()->Value}, 1);
  ASSERT_EQ(set.Count(), 1);
  EXPECT_EQ(static_cast<TomNeither*>(set[0])->NameProp->Value(), u"a");
}

TEST_P(IomDBEngineContract, QueryAndTableReadsThroughQueryAndWritesToTable) {
  TomQueryAndTable hidden;
  hidden.NameProp->SetValue(u"hidden");
  hidden.Value->SetValue(-5);
  fEngine->Update(hidden);  // written to the table
  ASSERT_GT(hidden.Int->Value(), 0);
  EXPECT_EQ(Scalar(u"select count(*) from NOGUID"), 1);

  TomQueryAndTable probe;
  EXPECT_EQ(fEngine->Count(probe, nullptr), 0);  // but read through the query
  try {
    fEngine->Query(probe, std::int64_t{hidden.Int->Value()});
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unable to locate record");
  }
  hidden.Value->SetValue(5);
  fEngine->Update(hidden);
  fEngine->Query(probe, std::int64_t{hidden.Int->Value()});
  EXPECT_EQ(probe.NameProp->Value(), u"hidden");
  fEngine->Delete(probe);
  EXPECT_EQ(Scalar(u"select count(*) from NOGUID"), 0);
}

TEST_P(IomDBEngineContract, RelationItemsAreWrittenAndLoadedAfterTheParent) {
  TomParent parent;
  parent.Name->SetValue(u"parent");
  fEngine->Update(parent);
  ASSERT_GT(parent.Int->Value(), 0);
  for (const char16_t* name : {u"one", u"two"}) {
    auto child = std::make_unique<TomChild>();
    child->Name->SetValue(name);
    parent.Items->AddItem(child.release());
  }
  fEngine->Update(parent);  // a stored parent: UPDATE, then its two new items
  EXPECT_EQ(
      Scalar(u"select count(*) from CHILD where PARENT_INT = " + IntToStr(parent.Int->Value())), 2);
  EXPECT_GT(static_cast<TomChild*>(parent.Items->Items()[1])->Int->Value(), 0);

  TomParent loaded;
  fEngine->Query(loaded, parent.Id->Value());
  ASSERT_EQ(loaded.Items->Items().Count(), 2);
  EXPECT_EQ(static_cast<TomChild*>(loaded.Items->Items()[0])->Name->Value(), u"one");
  EXPECT_FALSE(loaded.IsDirty());
}

// A failure while a set loads keeps the objects before the failing one (with
// their items) and adds nothing after it: a bad row, or a bad item of a parent.
TEST_P(IomDBEngineContract, SetLoadFailureKeepsTheObjectsBeforeIt) {
  TCommand rows(
      u"insert into PARENT values (1, '{00000000-0000-4000-8000-000000000001}', 'a');"
      u"insert into PARENT values (2, '{00000000-0000-4000-8000-000000000002}', 'b');"
      u"insert into PARENT values (3, '{00000000-0000-4000-8000-000000000003}', 'c');"
      u"insert into CHILD (C_INT, C_ID, PARENT_INT, NAME) values"
      u" (1, '{00000000-0000-4000-8000-000000000011}', 1, 'x'),"
      u" (2, 'not a guid', 2, 'y'),"
      u" (3, '{00000000-0000-4000-8000-000000000013}', 3, 'z')");
  fEngine->ExecuteCmd(&rows);
  TomObjectSet parents(TomParent::Class());
  EXPECT_THROW(fEngine->Query(parents, nullptr, TomPropArray{}, -1), Exception);
  ASSERT_EQ(parents.Count(), 2) << "the parent whose item failed stays, later ones do not";
  EXPECT_EQ(static_cast<TomParent*>(parents[0])->Items->Items().Count(), 1);
  EXPECT_EQ(static_cast<TomParent*>(parents[1])->Name->Value(), u"b");

  TomObjectSet children(TomChild::Class());
  EXPECT_THROW(fEngine->Query(children, nullptr, TomPropArray{}, -1), Exception);
  ASSERT_EQ(children.Count(), 1);
  EXPECT_EQ(static_cast<TomChild*>(children[0])->Name->Value(), u"x");
  // The engine is usable afterwards.
  TomObjectSet again(TomChild::Class());
  fEngine->Query(again, std::make_shared<TomSimpleCriteria>(u"C_INT <> 2"), TomPropArray{}, -1);
  EXPECT_EQ(again.Count(), 2);
}

TEST_P(IomDBEngineContract, SetWriteStopsAtTheFirstFailure) {
  TomObjectSet set(TomNoGuid::Class());
  for (const char16_t* name : {u"a", u"b", u"a", u"d"}) {
    auto* object = static_cast<TomNoGuid*>(set.Add());
    object->NameProp->SetValue(name);
  }
  EXPECT_THROW(fEngine->Update(set), Exception);  // NAME is unique: the third fails
  EXPECT_EQ(Scalar(u"select count(*) from NOGUID"), 2);
  EXPECT_LE(static_cast<TomNoGuid*>(set[3])->Int->Value(), 0);

  set.Remove(std::int32_t{3}, true);
  set.Remove(std::int32_t{2}, true);
  fEngine->Delete(set);
  EXPECT_EQ(Scalar(u"select count(*) from NOGUID"), 0);
}

// A regression: a 64-bit value read into a 32-bit property kept only its low 32
// bits, so the object then named another row (Delete removed it, Update
// overwrote it). Each case stores one row and loads it by key and as a set.
TEST_P(IomDBEngineContract, IntegersBeyond32BitsAreRefusedOnLoad) {
  struct TCase {
    const char* Row;     // values of NG_INT, NAME, VALUE
    std::int64_t Key;    // NG_INT
    const char* Column;  // the column that does not fit
    const char* Value;
  };
  const TCase cases[] = {
      {"5000000000, 'big key', 1", 5000000000, "NG_INT", "5000000000"},
      {"-2147483649, 'low key', 1", -2147483649, "NG_INT", "-2147483649"},
      {"7, 'big value', 2147483648", 7, "VALUE", "2147483648"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Row);
    TCommand reset(u"delete from NOGUID; insert into NOGUID (NG_INT, NAME, VALUE) values (" +
                   Utf8ToUtf16(c.Row) + u")");
    fEngine->ExecuteCmd(&reset);
    const auto names = AllOf(HasSubstr("NOGUID"), HasSubstr(c.Column), HasSubstr(c.Value));
    TomNoGuid object;
    try {
      fEngine->Query(object, c.Key);
      ADD_FAILURE() << "loaded with key " << object.Int->Value();
    } catch (const EConvertError& e) {
      EXPECT_THAT(e.Message(), names);
    }
    TomObjectSet set(TomNoGuid::Class());
    try {
      fEngine->Query(set, nullptr, TomPropArray{}, -1);
      ADD_FAILURE() << "loaded into a set";
    } catch (const EConvertError& e) {
      EXPECT_THAT(e.Message(), names);
    }
    EXPECT_EQ(set.Count(), 0);
  }
}

// A regression: the row id of a new row above 2^31-1 was cut to 32 bits and
// assigned to the key, which then named another row. The insert is refused and
// leaves no row behind, with a record GUID (key from the reload) and without.
TEST_P(IomDBEngineContract, NewRowIdBeyond32BitsIsRefused) {
  TCommand top(
      u"insert into NOGUID (NG_INT, NAME, VALUE) values (2147483647, 'top', 1);"
      u"insert into ALLKINDS (ALL_INT, NAME) values (2147483647, 'top')");
  fEngine->ExecuteCmd(&top);

  TomNoGuid plain;
  plain.NameProp->SetValue(u"next");
  try {
    fEngine->Update(plain);
    FAIL() << "stored with key " << plain.Int->Value();
  } catch (const EConvertError& e) {
    EXPECT_THAT(e.Message(),
                AllOf(HasSubstr("NOGUID"), HasSubstr("NG_INT"), HasSubstr("2147483648")));
  }
  EXPECT_LE(plain.Int->Value(), 0);
  EXPECT_EQ(Scalar(u"select count(*) from NOGUID"), 1);

  TomAllKinds withGuid;
  try {
    fEngine->Update(withGuid);
    FAIL() << "stored with key " << withGuid.Int->Value();
  } catch (const EConvertError& e) {
    EXPECT_THAT(e.Message(),
                AllOf(HasSubstr("ALLKINDS"), HasSubstr("ALL_INT"), HasSubstr("2147483648")));
  }
  EXPECT_LE(withGuid.Int->Value(), 0);
  EXPECT_EQ(Scalar(u"select count(*) from ALLKINDS"), 1);
}

// A regression: the count of a command was read as 32 bits and widened, so
// "select 5000000000" gave 705032704.
TEST_P(IomDBEngineContract, CountOfACommandKeepsAll64Bits) {
  EXPECT_EQ(Scalar(u"select 5000000000"), 5000000000);
  EXPECT_EQ(Scalar(u"select -5000000000"), -5000000000);
  EXPECT_EQ(Scalar(u"select 9223372036854775807"), INT64_MAX);
}

// A regression: such values were committed as text no load could read, or as
// 30 December 1899; now they are refused before anything is written.
TEST_P(IomDBEngineContract, UnstorableValuesAreRefusedBeforeWriting) {
  struct TCase {
    const char* Name;
    std::function<void(TomAllKinds&)> Set;
    const char* Column;
    const char* Value;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const TCase cases[] = {
      {"RatioNaN", [&](TomAllKinds& o) { o.Ratio->SetValue(nan); }, "RATIO", "nan"},
      {"RatioInfinity", [&](TomAllKinds& o) { o.Ratio->SetValue(inf); }, "RATIO", "inf"},
      {"RatioMinusInfinity", [&](TomAllKinds& o) { o.Ratio->SetValue(-inf); }, "RATIO", "-inf"},
      {"StampNaN", [&](TomAllKinds& o) { o.Stamp->SetValue(nan); }, "STAMP", "nan"},
      {"StampInfinity", [&](TomAllKinds& o) { o.Stamp->SetValue(inf); }, "STAMP", "inf"},
      // 1 January 10000 and 31 December of year 0 (12:00).
      {"StampAfterYear9999", [](TomAllKinds& o) { o.Stamp->SetValue(2958466.0); }, "STAMP",
       "2958466"},
      {"DayBeforeYear1", [](TomAllKinds& o) { o.Day->SetValue(-693594.5); }, "DAY", "-693594.5"},
  };
  auto stored = std::make_unique<TomAllKinds>();
  stored->Name->SetValue(u"stored");
  fEngine->Update(*stored);
  for (const TCase& c : cases) {
    for (bool insert : {true, false}) {
      SCOPED_TRACE(std::string(c.Name) + (insert ? " insert" : " update"));
      TomAllKinds fresh;
      TomAllKinds& object = insert ? fresh : *stored;
      c.Set(object);
      try {
        fEngine->Update(object);
        ADD_FAILURE() << "written";
      } catch (const EConvertError& e) {
        EXPECT_THAT(e.Message(), AllOf(HasSubstr(c.Column), HasSubstr(c.Value)));
      }
      stored = std::make_unique<TomAllKinds>();
      fEngine->Query(*stored, std::int64_t{Scalar(u"select ALL_INT from ALLKINDS")});
      EXPECT_EQ(stored->Name->Value(), u"stored");
      EXPECT_EQ(stored->Ratio->Value(), 0.0);
      EXPECT_EQ(Scalar(u"select count(*) from ALLKINDS"), 1);
    }
  }
  // The ends of the range are stored.
  TomAllKinds ends;
  ends.Stamp->SetValue(MakeDateTime(9999, 12, 31, 23, 59, 59, 999));
  ends.Day->SetValue(MakeDateTime(1, 1, 1));
  ends.Ratio->SetValue(std::numeric_limits<double>::max());
  fEngine->Update(ends);
  TomAllKinds loaded;
  fEngine->Query(loaded, ends.Id->Value());
  EXPECT_EQ(loaded.Stamp->Compare(*ends.Stamp), 0);
  EXPECT_EQ(loaded.Day->Compare(*ends.Day), 0);
  EXPECT_EQ(loaded.Ratio->Value(), std::numeric_limits<double>::max());
}

// A regression: a new parent's items were written with its old key (-1) and
// lost on reload.
TEST_P(IomDBEngineContract, NewParentsKeyReachesItsNewItems) {
  TomParent parent;
  parent.Name->SetValue(u"parent");
  for (const char16_t* name : {u"one", u"two"}) {
    auto child = std::make_unique<TomChild>();
    child->Name->SetValue(name);
    parent.Items->AddItem(child.release());
  }
  fEngine->Update(parent);  // INSERT of the parent, then of its items
  ASSERT_GT(parent.Int->Value(), 0);
  ASSERT_EQ(parent.Items->Items().Count(), 2);
  EXPECT_EQ(static_cast<TomChild*>(parent.Items->Items()[1])->ParentInt->Value(),
            parent.Int->Value());

  TomParent loaded;
  fEngine->Query(loaded, parent.Id->Value());
  ASSERT_EQ(loaded.Items->Items().Count(), 2);
  EXPECT_EQ(static_cast<TomChild*>(loaded.Items->Items()[0])->Name->Value(), u"one");
  EXPECT_EQ(
      Scalar(u"select count(*) from CHILD where PARENT_INT <> " + IntToStr(parent.Int->Value())),
      0);
}

// A regression: an UPDATE that matched no row reported success.
TEST_P(IomDBEngineContract, UpdateOfAVanishedRowRaisesNamingTableAndKey) {
  auto object = StoredNoGuid(u"gone", 1);
  TCommand remove(u"delete from NOGUID");
  fEngine->ExecuteCmd(&remove);
  object->NameProp->SetValue(u"changed");
  try {
    fEngine->Update(*object);
    FAIL() << "reported success";
  } catch (const Exception& e) {
    EXPECT_THAT(e.Message(), AllOf(HasSubstr("NOGUID"),
                                   HasSubstr("NG_INT = " + std::to_string(object->Int->Value()))));
  }
  EXPECT_EQ(Scalar(u"select count(*) from NOGUID"), 0);
}

// A regression: amounts were stored as text, so SQL put 10 before 9.
TEST_P(IomDBEngineContract, AmountsCompareAndSortAsNumbersInSql) {
  for (std::int64_t scaled : {100000, 90000, 125000, -30000, 1000000, 1}) {
    TomAllKinds object;
    object.Amount->SetValue(TCurrency::FromScaled(scaled));
    fEngine->Update(object);
  }
  TomObjectSet set(TomAllKinds::Class());
  fEngine->Query(set, nullptr, TomPropArray{TomAllKinds::GetTypedTemplate()->Amount}, -1);
  std::vector<std::int64_t> order;
  for (std::int32_t i = 0; i < set.Count(); ++i)
    order.push_back(static_cast<TomAllKinds*>(set[i])->Amount->Value().Scaled);
  EXPECT_EQ(order, (std::vector<std::int64_t>{-30000, 1, 90000, 100000, 125000, 1000000}));
  EXPECT_EQ(Scalar(u"select count(*) from ALLKINDS where AMOUNT > 9.5"), 3);
  EXPECT_EQ(Scalar(u"select count(*) from ALLKINDS where AMOUNT = 12.5"), 1);
  EXPECT_EQ(Scalar(u"select count(*) from ALLKINDS where AMOUNT < 0.001"), 2);
}

// Every amount of the exact range reads back as it was written.
TEST_P(IomDBEngineContract, AmountsReadBackExactly) {
  const std::int64_t scaled[] = {0,
                                 1,
                                 -1,
                                 1000,
                                 12345678,
                                 999999999999999,       // 99,999,999,999.9999
                                 -999999999999999,      // its negative
                                 9223372036854770000,   // 922,337,203,685,477
                                 -9223372036854770000,  // its negative
                                 123456789012345000};   // 12,345,678,901,234.5
  for (std::int64_t value : scaled) {
    SCOPED_TRACE(value);
    TomAllKinds written;
    written.Amount->SetValue(TCurrency::FromScaled(value));
    fEngine->Update(written);
    TomAllKinds loaded;
    fEngine->Query(loaded, written.Id->Value());
    EXPECT_EQ(loaded.Amount->Value().Scaled, value);
  }
}

TEST_P(IomDBEngineContract, PragmaIsNotCarriedOut) {
  TomObjectSet set(TomNoGuid::Class());
  EXPECT_FALSE(fEngine->Pragma(u"table_info", u"NOGUID", set));
  EXPECT_EQ(set.Count(), 0);
}

// ---------------------------------------------------------------------------
// The transaction unit

// What a unit of work raises to fail; no exception class of the engine's own, so
// that any exception is seen to pass through unchanged.
struct TWorkFailed {};

TEST_P(IomDBEngineContract, TransactionCommitsWhenTheWorkReturns) {
  fEngine->RunInTransaction([&] {
    StoredNoGuid(u"a", 1);
    StoredNoGuid(u"b", 2);
    TCommand update(u"update NOGUID set VALUE = VALUE + 10");
    EXPECT_EQ(fEngine->ExecuteCmd(&update), 2);
    EXPECT_EQ(Scalar(u"select sum(VALUE) from NOGUID"), 23);  // its own writes, seen inside
  });
  EXPECT_EQ(Scalar(u"select sum(VALUE) from NOGUID"), 23);
}

TEST_P(IomDBEngineContract, TransactionRollsBackAndReraisesWhenTheWorkRaises) {
  StoredNoGuid(u"before", 1);
  EXPECT_THROW(fEngine->RunInTransaction([&] {
    StoredNoGuid(u"inside", 2);
    TCommand update(u"update NOGUID set VALUE = 99");
    fEngine->ExecuteCmd(&update);
    throw TWorkFailed{};
  }),
               TWorkFailed);
  EXPECT_EQ(Scalar(u"select count(*) from NOGUID"), 1);
  EXPECT_EQ(Scalar(u"select VALUE from NOGUID where NAME = 'before'"), 1);

  // Neither the engine nor the next unit is left inside the failed one.
  StoredNoGuid(u"after", 3);
  fEngine->RunInTransaction([&] { StoredNoGuid(u"next unit", 4); });
  EXPECT_EQ(Scalar(u"select count(*) from NOGUID"), 3);
}

TEST_P(IomDBEngineContract, TransactionRollsBackWhenAStatementFails) {
  EXPECT_THROW(fEngine->RunInTransaction([&] {
    StoredNoGuid(u"a", 1);
    StoredNoGuid(u"a", 2);  // NAME is unique
  }),
               Exception);
  EXPECT_EQ(Scalar(u"select count(*) from NOGUID"), 0);
}

TEST_P(IomDBEngineContract, NestedUnitJoinsTheRunningTransaction) {
  EXPECT_THROW(fEngine->RunInTransaction([&] {
    StoredNoGuid(u"outer", 1);
    fEngine->RunInTransaction([&] { StoredNoGuid(u"inner", 2); });
    EXPECT_EQ(Scalar(u"select count(*) from NOGUID"), 2);
    throw TWorkFailed{};
  }),
               TWorkFailed);
  EXPECT_EQ(Scalar(u"select count(*) from NOGUID"), 0);  // the inner unit went with it

  fEngine->RunInTransaction([&] {
    StoredNoGuid(u"outer", 1);
    fEngine->RunInTransaction([&] { StoredNoGuid(u"inner", 2); });
  });
  EXPECT_EQ(Scalar(u"select count(*) from NOGUID"), 2);
}

// A nested unit that fails rolls back its own work only, so that work its caller
// catches the failure of and goes on with is not committed half done.
TEST_P(IomDBEngineContract, FailedNestedUnitUndoesOnlyItsOwnWork) {
  fEngine->RunInTransaction([&] {
    StoredNoGuid(u"first", 1);
    EXPECT_THROW(fEngine->RunInTransaction([&] {
      StoredNoGuid(u"inner", 2);
      throw TWorkFailed{};
    }),
                 TWorkFailed);
    StoredNoGuid(u"last", 3);
  });
  EXPECT_EQ(Scalar(u"select count(*) from NOGUID"), 2);
  EXPECT_EQ(Scalar(u"select count(*) from NOGUID where NAME = 'inner'"), 0);
}

// A regression: when the ROLLBACK of a failed unit itself failed, the SQLite
// engine left its transaction open, so the unit's work stayed visible and later
// statements ran inside the transaction, uncommitted; the PostgreSQL engine
// rolled back without a word to the trace. A unit whose rollback fails now
// leaves nothing of its work, and an outer unit of a failed savepoint cannot
// commit it either. A trace that raises on ROLLBACK stands for the failure.
TEST_P(IomDBEngineContract, AUnitWhoseRollbackFailsLeavesNothingBehind) {
  auto& engine = dynamic_cast<TomSqlEngine&>(*fEngine);
  const auto failRollback = [](const std::string& aSql) {
    if (aSql.starts_with("ROLLBACK")) throw Exception("the rollback failed");
  };
  // A failure of another kind than the project's own went past the rollback's
  // handler and left the transaction open as well.
  const auto failRollbackOtherwise = [](const std::string& aSql) {
    if (aSql.starts_with("ROLLBACK")) throw std::runtime_error("the rollback failed");
  };
  std::int32_t value = 0;
  for (const auto& failure : {std::function<void(const std::string&)>(failRollback),
                              std::function<void(const std::string&)>(failRollbackOtherwise)}) {
    engine.SetTrace(failure);
    EXPECT_THROW(fEngine->RunInTransaction([&] {
      StoredNoGuid(u"unit", ++value);
      throw TWorkFailed{};
    }),
                 TWorkFailed);
    engine.SetTrace({});
    EXPECT_EQ(Scalar(u"select count(*) from NOGUID"), 0);
  }
  fEngine->RunInTransaction([&] { StoredNoGuid(u"after", 2); });
  EXPECT_EQ(Scalar(u"select count(*) from NOGUID"), 1);

  EXPECT_THROW(fEngine->RunInTransaction([&] {
    StoredNoGuid(u"outer", 3);
    engine.SetTrace(failRollback);
    EXPECT_THROW(fEngine->RunInTransaction([&] {
      StoredNoGuid(u"inner", 4);
      throw TWorkFailed{};
    }),
                 TWorkFailed);
    engine.SetTrace({});
    StoredNoGuid(u"last", 5);
  }),
               Exception);
  engine.SetTrace({});
  EXPECT_EQ(Scalar(u"select count(*) from NOGUID"), 1);
  EXPECT_EQ(Scalar(u"select count(*) from NOGUID where NAME = 'after'"), 1);
}

// A NOGUID record that tells when an engine first asks for its table, which it
// does while building its statement, before it waits for the statement lock.
class TomNoGuidTellingArrival : public TomNoGuid {
 public:
  explicit TomNoGuidTellingArrival(std::latch& aArrived) : fArrived(aArrived) {}
  std::u16string GetTableName() const override {
    if (!fTold.exchange(true)) fArrived.count_down();
    return TomNoGuid::GetTableName();
  }

 private:
  std::latch& fArrived;  // outlives the record
  mutable std::atomic<bool> fTold{false};
};

// Another thread's write waits for the unit instead of landing inside it, so the
// unit's rollback cannot take it along.
TEST_P(IomDBEngineContract, OtherThreadsWaitUntilTheUnitEnds) {
  TomNoGuid::GetTypedTemplate();  // made before the threads share it
  std::latch arrived(1);
  std::promise<void> written;
  std::future<void> writtenSeen = written.get_future();
  bool writtenWhileRunning = false;
  std::thread other;
  EXPECT_THROW(fEngine->RunInTransaction([&] {
    StoredNoGuid(u"unit", 1);
    other = std::thread([&] {
      TomNoGuidTellingArrival object(arrived);
      object.NameProp->SetValue(u"other");
      object.Value->SetValue(2);
      fEngine->Update(object);
      written.set_value();
    });
    // Only once the other thread is inside the engine does its absence mean
    // anything; then it is given time to get through, which it must not.
    arrived.wait();
    writtenWhileRunning =
        writtenSeen.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready;
    throw TWorkFailed{};
  }),
               TWorkFailed);
  other.join();
  EXPECT_FALSE(writtenWhileRunning);
  EXPECT_EQ(Scalar(u"select count(*) from NOGUID where NAME = 'other'"), 1);
  EXPECT_EQ(Scalar(u"select count(*) from NOGUID where NAME = 'unit'"), 0);
}

std::unique_ptr<IomDBEngine> MakeSqliteEngine(const std::u16string& aPath) {
  auto engine = std::make_unique<TomSqliteDBEngine>(aPath);
  engine->Connect();
  return engine;
}

// The tables of kSchema in PostgreSQL's types. A new row's key is one more than
// the largest, as SQLite's row ids are, so that the cases that place a row at the
// top of the 32-bit range mean the same on both engines.
constexpr char16_t kPgSchema[] =
    u"create function om_next_key(aTable text, aColumn text) returns bigint language plpgsql"
    u" as $$ declare k bigint; begin execute format('select coalesce(max(%I), 0) + 1 from %I',"
    u" aColumn, aTable) into k; return k; end $$;"
    u"create table ALLKINDS (ALL_INT bigint primary key default om_next_key('allkinds', 'all_int'),"
    u" ALL_ID text unique, NAME text, NOTE text, COUNT32 bigint, COUNT32N bigint, BIG bigint,"
    u" RATIO double precision, AMOUNT numeric(19,4), FLAG boolean, STAMP timestamp,"
    u" DAY timestamp, OTHER_ID text);"
    u"create table NOGUID (NG_INT bigint primary key default om_next_key('noguid', 'ng_int'),"
    u" NAME text unique, VALUE bigint);"
    u"create table PARENT (P_INT bigint primary key default om_next_key('parent', 'p_int'),"
    u" P_ID text unique, NAME text);"
    u"create table CHILD (C_INT bigint primary key default om_next_key('child', 'c_int'),"
    u" C_ID text unique, PARENT_INT bigint, NAME text);";

std::unique_ptr<IomDBEngine> MakePgEngine(const std::u16string& /*aPath*/) {
  testpg::TPgTestSchema schema;
  if (!schema.Available()) return nullptr;
  auto engine = std::make_unique<TomPgDBEngine>(schema.ConnInfo());
  engine->Connect();
  return engine;
}

INSTANTIATE_TEST_SUITE_P(Engines, IomDBEngineContract,
                         ::testing::Values(TEngineFactory{"Sqlite", &MakeSqliteEngine, kSchema},
                                           TEngineFactory{"Pg", &MakePgEngine, kPgSchema}),
                         [](const ::testing::TestParamInfo<TEngineFactory>& aInfo) {
                           return std::string(aInfo.param.Name);
                         });

}  // namespace
}  // namespace om
