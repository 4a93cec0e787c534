// The storage-engine contract, written once against IomDBEngine: what every
// engine must do with objects, sets, criteria, relations and commands. Each
// engine joins by adding a factory to the instantiation at the end; the SQL the
// tests write themselves is what both dialects read alike.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <latch>
#include <limits>
#include <memory>
#include <random>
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

// Makes engines of one kind. NewDatabase makes an empty database (aFile names a
// file for engines that keep one) and answers the text Open opens it by; empty
// when the engine's server is not there. Schema creates the test tables in the
// engine's dialect.
struct TEngineFactory {
  const char* Name;
  std::function<std::string(const TTempDatabase& aFile)> NewDatabase;
  std::function<std::unique_ptr<IomDBEngine>(const std::string& aTarget)> Open;
  const char16_t* Schema;
  const char16_t* KeywordsSchema;  // the table of TomKeywordNamed
  // Whether a second session can read the database while the first has written
  // to it (SQLite's exclusive locking keeps every other connection out).
  bool SharesTheDatabase;
  // Significant digits up to which an amount with a fraction is kept exactly; a
  // longer one is refused.
  int ExactFractionDigits;
};

void PrintTo(const TEngineFactory& aFactory, std::ostream* aOut) { *aOut << aFactory.Name; }

class IomDBEngineContract : public ::testing::TestWithParam<TEngineFactory> {
 protected:
  void SetUp() override {
    fTarget = GetParam().NewDatabase(fDatabase);
    if (fTarget.empty()) GTEST_SKIP() << testpg::kNoServer;
    fEngine = GetParam().Open(fTarget);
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
  std::string fTarget;  // what GetParam().Open opens the test's database by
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

// Only the columns changed since the read are written, so that a column the
// caller did not touch never undoes another session's change; afterwards they
// are clean, and the next update writes only what changes after it.
TEST_P(IomDBEngineContract, UpdateWritesOnlyChangedColumnsAndMarksThemClean) {
  auto object = StoredNoGuid(u"before", 1);
  object->NameProp->SetValue(u"after");
  object->Value->SetValue(2);
  object->Value->SetIsDirty(false);  // as if unchanged: not written
  fEngine->Update(*object);
  EXPECT_FALSE(object->NameProp->IsDirty());
  TomNoGuid loaded;
  fEngine->Query(loaded, std::int64_t{object->Int->Value()});
  EXPECT_EQ(loaded.NameProp->Value(), u"after");
  EXPECT_EQ(loaded.Value->Value(), 1);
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

// The engine keeps what it learnt of each class for its loads by key; loads of
// classes that hold their interfaces at different places, in turn, must each
// read through their own query or table and key.
TEST_P(IomDBEngineContract, LoadsByKeyOfClassesInTurnEachReadTheirOwnSource) {
  const auto hidden = StoredNoGuid(u"hidden", -1);  // not among the query's rows
  const auto visible = StoredNoGuid(u"visible", 1);
  const std::int64_t hiddenKey = hidden->Int->Value();
  const std::int64_t visibleKey = visible->Int->Value();
  TomAllKinds withGuid;
  withGuid.Name->SetValue(u"by guid");
  fEngine->Update(withGuid);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    TomNoGuid table;
    fEngine->Query(table, hiddenKey);
    EXPECT_EQ(table.NameProp->Value(), u"hidden");
    TomQueryAndTable both;
    EXPECT_THROW(fEngine->Query(both, hiddenKey), Exception);
    fEngine->Query(both, visibleKey);
    EXPECT_EQ(both.NameProp->Value(), u"visible");
    TomAllKinds byGuid;
    fEngine->Query(byGuid, withGuid.Id->Value());
    EXPECT_EQ(byGuid.Name->Value(), u"by guid");
    TomQueryOnly query;
    EXPECT_THROW(fEngine->Query(query, hiddenKey), Exception);
    fEngine->Query(query, visibleKey);
    EXPECT_EQ(query.Value->Value(), 1);
    TomAllKinds byKey;
    fEngine->Query(byKey, std::int64_t{withGuid.Int->Value()});
    EXPECT_EQ(byKey.Name->Value(), u"by guid");
  }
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

// A regression: outside a transaction unit, the INSERT of a row whose new key
// does not fit 32 bits committed before the DELETE that undid it. Meanwhile other
// sessions saw the row (and their loads of the table failed on it), and a
// program stopped in between kept it for good. Another session, asked before
// every statement that follows the insert, never sees the row; a trace that
// raises on the first of them stands for the program stopping there.
TEST_P(IomDBEngineContract, RowWithAKeyBeyond32BitsIsNeverSeenNorKept) {
  TCommand top(u"insert into NOGUID (NG_INT, NAME, VALUE) values (2147483647, 'top', 1)");
  fEngine->ExecuteCmd(&top);
  auto& engine = dynamic_cast<TomSqlEngine&>(*fEngine);
  const std::unique_ptr<IomDBEngine> other =
      GetParam().SharesTheDatabase ? GetParam().Open(fTarget) : nullptr;
  const auto rowsSeenByOther = [&] {
    TCommand count(u"select count(*) from NOGUID");
    return other->Count(&count);
  };

  bool inserted = false;
  std::vector<std::int64_t> seen;
  engine.SetTrace([&](const std::string& aSql) {
    if (inserted && other) seen.push_back(rowsSeenByOther());
    if (aSql.starts_with("INSERT")) inserted = true;
  });
  TomNoGuid next;
  next.NameProp->SetValue(u"next");
  EXPECT_THROW(fEngine->Update(next), EConvertError);
  engine.SetTrace({});
  EXPECT_TRUE(inserted);
  if (other) {
    EXPECT_FALSE(seen.empty());
    EXPECT_THAT(seen, ::testing::Each(1));
  }

  inserted = false;
  engine.SetTrace([&](const std::string& aSql) {
    if (inserted) throw std::runtime_error("stopped after the insert");
    if (aSql.starts_with("INSERT")) inserted = true;
  });
  EXPECT_ANY_THROW(fEngine->Update(next));
  engine.SetTrace({});
  EXPECT_TRUE(inserted);
  EXPECT_EQ(Scalar(u"select count(*) from NOGUID"), 1);
  if (other) {
    EXPECT_EQ(rowsSeenByOther(), 1);
  }
}

// "NOGUID"'s columns in a table whose VALUE column has a type of the case's
// choosing.
class TomLoose : public TomNoGuidBase<TomLoose, "TomLoose">, public IOmDbTable, public IomDBObject {
 public:
  std::u16string GetTableName() const override { return u"LOOSE"; }
  TOmProperty* GetPrimaryInt() override { return Int; }
};

// The same with a 64-bit VALUE.
class TomLooseWide : public TomClass<TomLooseWide, "TomLooseWide">,
                     public IOmDbTable,
                     public IomDBObject {
 public:
  TomLooseWide() {
    Int = NewProperty<TomIntegerProperty>(TNoGuidColumns::kInt, -1);
    Value = NewProperty<TomInt64Property>(TNoGuidColumns::kValue);
  }
  std::u16string GetTableName() const override { return u"LOOSE"; }
  TOmProperty* GetPrimaryInt() override { return Int; }
  TomIntegerProperty* Int;
  TomInt64Property* Value;
};

// A regression: a fraction in an integer column (1.9 stored as a REAL, '2.7' as
// text) was cut to its whole part when read, so the object held another value
// than the row and a check found every value readable. It is refused, naming
// the table, the key and the column; a whole number stored the same ways still
// reads.
TEST_P(IomDBEngineContract, FractionsInIntegerColumnsAreRefused) {
  struct TCase {
    const char* Type;    // of the VALUE column, in both dialects
    const char* Stored;  // VALUE as SQL
    bool Wide;           // read into a 64-bit property
    std::int64_t Read;   // the value loaded, or 0 when refused
  };
  const TCase cases[] = {
      {"real", "1.9", false, 0},       {"real", "-1.5", false, 0},
      {"text", "'2.7'", false, 0},     {"real", "1.9", true, 0},
      {"text", "'-2.7'", true, 0},     {"text", "'0.5'", true, 0},
      {"real", "2.0", false, 2},       {"text", "'-7'", false, -7},
      {"real", "5000000000.0", true, 5000000000},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Type) + " " + c.Stored + (c.Wide ? " wide" : ""));
    TCommand make(u"drop table if exists LOOSE; create table LOOSE (NG_INT integer primary key,"
                  u" NAME text, VALUE " +
                  Utf8ToUtf16(c.Type) + u"); insert into LOOSE (NG_INT, NAME, VALUE) values (7, 'x', " +
                  Utf8ToUtf16(c.Stored) + u")");
    fEngine->ExecuteCmd(&make);
    const auto load = [&](auto& aObject, auto& aSet) {
      fEngine->Query(aObject, std::int64_t{7});
      fEngine->Query(aSet, nullptr, TomPropArray{}, -1);
      return aObject.Value->Value();
    };
    const auto names = AllOf(HasSubstr("LOOSE"), HasSubstr("key 7"), HasSubstr("VALUE"));
    try {
      std::int64_t read = 0;
      if (c.Wide) {
        TomLooseWide object;
        TomObjectSet set(TomLooseWide::Class());
        read = load(object, set);
      } else {
        TomLoose object;
        TomObjectSet set(TomLoose::Class());
        read = load(object, set);
      }
      EXPECT_NE(c.Read, 0) << "loaded as " << read;
      EXPECT_EQ(read, c.Read);
    } catch (const EConvertError& e) {
      EXPECT_EQ(c.Read, 0) << e.Message();
      EXPECT_THAT(e.Message(), names);
    }
  }
}

// A load by key keeps where each property found its column, to run again for
// the next key; a table made again with its columns in another order must not
// be read by the old places (here they would swap NAME and VALUE silently).
TEST_P(IomDBEngineContract, ALoadByKeyAfterTheTableIsMadeAgainReadsColumnsByName) {
  const auto remake = [&](const std::u16string& aColumns, const std::u16string& aRow) {
    TCommand make(u"drop table if exists LOOSE; create table LOOSE (" + aColumns +
                  u"); insert into LOOSE values (" + aRow + u")");
    fEngine->ExecuteCmd(&make);
  };
  remake(u"NG_INT integer primary key, NAME text, VALUE text", u"7, 'x', '5'");
  TomLoose object;
  for (int i = 0; i < 2; ++i) fEngine->Query(object, std::int64_t{7});
  EXPECT_EQ(object.NameProp->Value(), u"x");
  EXPECT_EQ(object.Value->Value(), 5);

  remake(u"NG_INT integer primary key, VALUE text, NAME text", u"7, '8', '9'");
  TomLoose again;
  fEngine->Query(again, std::int64_t{7});
  EXPECT_EQ(again.NameProp->Value(), u"9");
  EXPECT_EQ(again.Value->Value(), 8);
  TomObjectSet set(TomLoose::Class());
  fEngine->Query(set, nullptr, TomPropArray{}, -1);
  ASSERT_EQ(set.Count(), 1);
  EXPECT_EQ(static_cast<TomLoose*>(set[0])->NameProp->Value(), u"9");
}

// A regression: a load plan knew a property's definition by its address alone,
// so a run-time definition made where a freed one had been was taken for it and
// read the old one's column. TomRunTimeColumn's second column and its key have
// run-time definitions, which the test replaces in place.
class TomRunTimeColumn : public TomClass<TomRunTimeColumn, "TomRunTimeColumn">,
                         public IOmDbTable,
                         public IomDBObject {
 public:
  // Where the definitions live; each is made and remade by Define.
  alignas(TOmPropertyDef) static inline unsigned char sKeyDef[sizeof(TOmPropertyDef)];
  alignas(TOmPropertyDef) static inline unsigned char sTextDef[sizeof(TOmPropertyDef)];
  static void Define(const char* aKeyField, const char* aTextField) {
    new (sKeyDef) TOmPropertyDef{TShortString<40>(std::string_view(aKeyField)), {}, {pfPrimaryKey},
                                 NewPropertyDefGeneration()};
    new (sTextDef) TOmPropertyDef{TShortString<40>(std::string_view(aTextField)), {}, {},
                                  NewPropertyDefGeneration()};
    ResetTemplate();
  }
  TomRunTimeColumn() {
    Key = NewProperty<TomIntegerProperty>(*std::launder(reinterpret_cast<TOmPropertyDef*>(sKeyDef)), -1);
    Text = NewProperty<TomStringProperty>(*std::launder(reinterpret_cast<TOmPropertyDef*>(sTextDef)));
  }
  std::u16string GetTableName() const override { return u"NOGUID"; }
  TOmProperty* GetPrimaryInt() override { return Key; }
  TomIntegerProperty* Key;
  TomStringProperty* Text;
};

TEST_P(IomDBEngineContract, ANewDefinitionAtAnOldOnesAddressIsNotTakenForIt) {
  TCommand rows(u"insert into NOGUID (NG_INT, NAME, VALUE) values (1, 'one', 7);"
                u"insert into NOGUID (NG_INT, NAME, VALUE) values (7, 'seven', 1)");
  fEngine->ExecuteCmd(&rows);
  const auto loadedTexts = [&](std::int64_t aKey) {
    TomRunTimeColumn object;
    fEngine->Query(object, aKey);
    TomObjectSet set(TomRunTimeColumn::Class());
    fEngine->Query(set, nullptr, TomPropArray{}, -1);
    std::vector<std::u16string> texts{object.Text->Value()};
    for (std::int32_t i = 0; i < set.Count(); ++i)
      texts.push_back(static_cast<TomRunTimeColumn*>(set[i])->Text->Value());
    return texts;
  };
  TomRunTimeColumn::Define("NG_INT", "NAME");
  EXPECT_EQ(loadedTexts(1), (std::vector<std::u16string>{u"one", u"one", u"seven"}));
  // The same addresses, other columns: the key is VALUE now, the text is VALUE's.
  TomRunTimeColumn::Define("VALUE", "VALUE");
  EXPECT_EQ(loadedTexts(1), (std::vector<std::u16string>{u"1", u"7", u"1"}));
  TomRunTimeColumn::Define("NG_INT", "NAME");
  EXPECT_EQ(loadedTexts(7), (std::vector<std::u16string>{u"seven", u"one", u"seven"}));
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

// Whether aCall raised the refusal of an update that would write over another
// session's change, and nothing else.
testing::AssertionResult RaisesChangedByAnotherSession(const std::function<void()>& aCall) {
  try {
    aCall();
  } catch (const Exception& e) {
    if (std::string_view(e.ClassName()) != "EChangedByAnotherSession")
      return testing::AssertionFailure() << e.ClassName() << ": " << e.Message();
    if (e.Message().find("changed by another session") == std::string::npos)
      return testing::AssertionFailure() << "message: " << e.Message();
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "the update reported success";
}

// A regression: an update wrote back every column as it was read, so a change
// another session made to another column in between was undone without a word
// (a revoke came undone when a password was set).
TEST_P(IomDBEngineContract, UpdateWritesOnlyTheColumnsItChanged) {
  TomAllKinds written;
  written.Name->SetValue(u"alice");
  written.Flag->SetValue(true);
  written.Count32->SetValue(1);
  fEngine->Update(written);
  const std::int64_t key = written.Int->Value();

  TomAllKinds first;
  TomAllKinds second;
  fEngine->Query(first, key);
  fEngine->Query(second, key);
  second.Flag->SetValue(false);
  fEngine->Update(second);
  first.Name->SetValue(u"alice2");
  fEngine->Update(first);

  TomAllKinds loaded;
  fEngine->Query(loaded, key);
  EXPECT_EQ(loaded.Name->Value(), u"alice2");
  EXPECT_FALSE(loaded.Flag->Value()) << "the other session's change was undone";
  EXPECT_EQ(loaded.Count32->Value(), 1);
}

// A column changed by another session since the read: the update writes
// nothing, also not its other columns, and says so.
TEST_P(IomDBEngineContract, UpdateOfAColumnChangedSinceTheReadWritesNothing) {
  TomAllKinds written;
  written.Name->SetValue(u"setting");
  written.Count32->SetValue(5);
  fEngine->Update(written);
  const std::int64_t key = written.Int->Value();

  TomAllKinds first;
  TomAllKinds second;
  fEngine->Query(first, key);
  fEngine->Query(second, key);
  second.Count32->SetValue(6);
  fEngine->Update(second);
  first.Count32->SetValue(6);
  first.Name->SetValue(u"lost");
  EXPECT_TRUE(RaisesChangedByAnotherSession([&] { fEngine->Update(first); }));

  TomAllKinds loaded;
  fEngine->Query(loaded, key);
  EXPECT_EQ(loaded.Count32->Value(), 6);
  EXPECT_EQ(loaded.Name->Value(), u"setting");
  // Read again, the same change goes through.
  fEngine->Query(first, key);
  first.Count32->SetValue(7);
  fEngine->Update(first);
  fEngine->Query(loaded, key);
  EXPECT_EQ(loaded.Count32->Value(), 7);
}

// Objects of a set load keep their row's texts in one block, and the memo of
// the row as read refers to them there: a text changed to one of the same
// length must leave the text as read in place, else the next update compares
// with the new text and is refused; and the text as read must still be
// compared, so that another session's change is seen.
TEST_P(IomDBEngineContract, TextsOfASetLoadedObjectAreComparedWithWhatWasRead) {
  TomAllKinds written;
  written.Name->SetValue(u"alice");
  written.Note->SetValue(u"plain note");
  fEngine->Update(written);
  const std::int64_t key = written.Int->Value();

  // Loaded twice: the engine sizes the block from the columns it has met, so
  // the first row of a statement's first load has none.
  TomObjectSet set(TomAllKinds::Class());
  fEngine->Query(set, nullptr, TomPropArray{}, -1);
  set.Clear(true);
  fEngine->Query(set, nullptr, TomPropArray{}, -1);
  ASSERT_EQ(set.Count(), 1);
  auto& first = *static_cast<TomAllKinds*>(set[0]);
  first.Name->SetValue(u"brian");  // the length as read
  fEngine->Update(first);
  first.Name->SetValue(u"alicia");  // checked against what the update wrote
  fEngine->Update(first);

  TomAllKinds other;
  fEngine->Query(other, key);
  other.Note->SetValue(u"changed elsewhere");
  fEngine->Update(other);
  first.Note->SetValue(u"other text");
  EXPECT_TRUE(RaisesChangedByAnotherSession([&] { fEngine->Update(first); }));

  TomAllKinds loaded;
  fEngine->Query(loaded, key);
  EXPECT_EQ(loaded.Name->Value(), u"alicia");
  EXPECT_EQ(loaded.Note->Value(), u"changed elsewhere");
}

// Every kind of column, with values that test the comparison with what was
// read (NULL, fractions, milliseconds, amounts with decimals): an update of a
// row nobody else changed goes through, a second one after it too, and a change
// by another session to any one of them is seen.
TEST_P(IomDBEngineContract, ChangedColumnsOfEveryKindAreComparedWithWhatWasRead) {
  const auto fill = [](TomAllKinds& aObject, int aRound) {
    aObject.Name->SetValue(u"Gr\u00FC\u00DFe 'q' " + IntToStr(aRound));
    if (aRound % 2 == 0)
      aObject.Note->SetIsNull(true);
    else
      aObject.Note->SetValue(u"note " + IntToStr(aRound));
    aObject.Count32->SetValue(INT32_MIN + aRound);
    aObject.Count32N->SetValue(aRound);
    aObject.Big->SetValue(INT64_MAX - aRound);
    aObject.Ratio->SetValue(-1.0 / (3.0 + aRound));
    aObject.Amount->SetValue(TCurrency::FromScaled(-999999999999999 + aRound));
    aObject.Flag->SetValue(aRound % 2 == 1);
    aObject.Stamp->SetValue(MakeDateTime(2026, 5, 11, 15, 30, aRound, 123 + aRound));
    aObject.Day->SetValue(MakeDateTime(1899, 12, 29 - aRound % 2));
    aObject.OtherId->SetValue(NewGuid());
  };
  TomAllKinds written;
  fill(written, 0);
  fEngine->Update(written);
  const std::int64_t key = written.Int->Value();

  TomAllKinds object;
  fEngine->Query(object, key);
  fill(object, 1);
  fEngine->Update(object);
  fill(object, 2);  // checked against what the first update wrote
  fEngine->Update(object);
  TomAllKinds loaded;
  fEngine->Query(loaded, key);
  EXPECT_EQ(loaded.Name->Value(), object.Name->Value());
  EXPECT_TRUE(loaded.Note->IsNull());
  EXPECT_EQ(loaded.Big->Value(), INT64_MAX - 2);

  int round = 3;
  for (const auto& property : loaded) {
    if (property->IsTransient() || property->IsReadOnly() || property->IsRecordGuid()) continue;
    SCOPED_TRACE(property->FieldName());
    TomAllKinds reader;
    TomAllKinds changer;
    fEngine->Query(reader, key);
    fEngine->Query(changer, key);
    fill(changer, round);  // only this column is written by the other session
    for (const auto& other : changer)
      if (other->Index() != property->Index()) other->SetIsDirty(false);
    fEngine->Update(changer);
    fill(reader, round);
    EXPECT_TRUE(RaisesChangedByAnotherSession([&] { fEngine->Update(reader); }));
    round += 2;
  }
}

// Two objects of one row in two threads, each adding one to a column again and
// again, reading again whenever the other came first: no addition is lost.
TEST_P(IomDBEngineContract, ConcurrentReadChangeWriteLosesNothing) {
  auto counter = StoredNoGuid(u"counter", 0);
  const std::int64_t key = counter->Int->Value();
  constexpr int kThreads = 2;
  constexpr int kAdds = 100;
  std::atomic<int> refused{0};
  std::latch start(kThreads);
  std::vector<std::future<void>> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.push_back(std::async(std::launch::async, [&] {
      start.arrive_and_wait();
      for (int i = 0; i < kAdds; ++i) {
        for (;;) {
          TomNoGuid object;
          fEngine->Query(object, key);
          object.Value->SetValue(object.Value->Value() + 1);
          try {
            fEngine->Update(object);
            break;
          } catch (const Exception& e) {
            if (std::string_view(e.ClassName()) != "EChangedByAnotherSession") throw;
            ++refused;
          }
        }
      }
    }));
  }
  for (auto& worker : workers) worker.get();
  TomNoGuid loaded;
  fEngine->Query(loaded, key);
  EXPECT_EQ(loaded.Value->Value(), kThreads * kAdds) << refused << " updates were refused";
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

// A regression: names that are keywords of either engine were written bare, so
// a criteria on "Current_Date" compared with today's date on SQLite, one on
// "User" with the session's user on PostgreSQL, and SQLite refused the UPDATE.
// Writing, criteria, ORDER BY, relations and deleting must all reach the columns.
TEST_P(IomDBEngineContract, ColumnsNamedByKeywordsAreReachedByEveryStatement) {
  TCommand keywords(GetParam().KeywordsSchema);
  fEngine->ExecuteCmd(&keywords);
  TomKeywordParent parent;
  parent.Name->SetValue(u"parent");
  fEngine->Update(parent);
  ASSERT_GT(parent.Int->Value(), 0);
  struct TRow {
    std::int32_t Order;
    const char16_t* Default;
    const char16_t* CurrentDate;
    const char16_t* User;
  };
  const TRow rows[] = {{3, u"c", u"2026-05-11", u"ann"},
                       {1, u"a", u"2026-05-12", u"bob"},
                       {2, u"b", u"2026-05-11", u"ann"}};
  std::vector<std::unique_ptr<TomKeywordNamed>> stored;
  for (const TRow& row : rows) {
    auto object = std::make_unique<TomKeywordNamed>();
    object->Order->SetValue(row.Order);
    object->Group->SetValue(parent.Int->Value());
    object->Default->SetValue(u"new");
    object->CurrentDate->SetValue(row.CurrentDate);
    object->User->SetValue(row.User);
    fEngine->Update(*object);  // INSERT
    object->Default->SetValue(row.Default);
    fEngine->Update(*object);  // UPDATE
    stored.push_back(std::move(object));
  }

  const TomKeywordNamed& columns = *TomKeywordNamed::GetTypedTemplate();
  TomKeywordNamed probe;
  EXPECT_EQ(fEngine->Count(
                probe, std::make_shared<TomPropertyIsValue>(*columns.CurrentDate, u"2026-05-11")),
            2);
  TomObjectSet set(TomKeywordNamed::Class());
  fEngine->Query(set, std::make_shared<TomPropertyIsValue>(*columns.User, u"ann"),
                 TomPropArray{columns.Order}, -1);
  ASSERT_EQ(set.Count(), 2);
  EXPECT_EQ(static_cast<TomKeywordNamed*>(set[0])->Order->Value(), 2);
  EXPECT_EQ(static_cast<TomKeywordNamed*>(set[0])->Default->Value(), u"b");
  EXPECT_EQ(static_cast<TomKeywordNamed*>(set[1])->Default->Value(), u"c");

  TomKeywordParent loaded;
  fEngine->Query(loaded, std::int64_t{parent.Int->Value()});
  EXPECT_EQ(loaded.Items->Items().Count(), 3);

  fEngine->Delete(*stored[1]);
  EXPECT_EQ(fEngine->Count(probe, nullptr), 2);
  EXPECT_EQ(fEngine->Count(probe, std::make_shared<TomPropertyIsValue>(*columns.User, u"bob")), 0);
}

// A regression: a criteria comparing a Boolean column with a Boolean property's
// value wrote F=1, which PostgreSQL refuses (no operator boolean = integer).
TEST_P(IomDBEngineContract, BooleanCriteriaMatchTheRightRows) {
  for (bool flag : {true, false, true}) {
    TomAllKinds object;
    object.Flag->SetValue(flag);
    fEngine->Update(object);
  }
  const TomAllKinds& columns = *TomAllKinds::GetTypedTemplate();
  TomAllKinds probe;
  for (bool value : {true, false}) {
    SCOPED_TRACE(value);
    const std::int32_t expected = value ? 2 : 1;
    TomAllKinds holder;
    holder.Flag->SetValue(value);
    EXPECT_EQ(
        fEngine->Count(probe, std::make_shared<TomPropertyIsValue>(*columns.Flag, *holder.Flag)),
        expected);
    EXPECT_EQ(fEngine->Count(probe, std::make_shared<TomPropertyIsValue>(*columns.Flag, value)),
              expected);
  }
}

// Amounts across the whole range, -922337203685477.5807 to
// 922337203685477.5807: the edges, a spread of every length drawn with a fixed
// seed, and many of the shape that a comma locale broke (twelve digits before
// the point and three after).
std::vector<std::int64_t> AmountSamples() {
  std::vector<std::int64_t> scaled = {0,
                                      1,
                                      -1,
                                      9999,
                                      -9999,
                                      10000,
                                      -10000,
                                      999999999999999,       // 99,999,999,999.9999
                                      -999999999999999,
                                      6247839411449190,      // 624,783,941,144.919
                                      123456789012345000,    // 12,345,678,901,234.5
                                      -123456789012345000,
                                      999999999999999000,    // 99,999,999,999,999.9
                                      9223372036854770000,   // 922,337,203,685,477
                                      -9223372036854770000,
                                      9223372036854775807,   // the largest
                                      -9223372036854775807}; // the lowest
  std::mt19937_64 random(20261218);
  std::int64_t power = 1;
  for (int digits = 1; digits <= 19; ++digits) {
    const std::int64_t high =
        digits == 19 ? std::numeric_limits<std::int64_t>::max() : power * 10 - 1;
    std::uniform_int_distribution<std::int64_t> draw(power, high);
    for (int i = 0; i < 40; ++i) scaled.push_back(i % 2 == 0 ? draw(random) : -draw(random));
    if (digits < 19) power *= 10;
  }
  std::uniform_int_distribution<std::int64_t> twelveAndThree(100000000000000, 999999999999999);
  for (int i = 0; i < 1000; ++i) scaled.push_back(twelveAndThree(random) * 10);
  return scaled;
}

// The significant digits of an amount written as a decimal, aScaled in
// ten-thousandths.
int SignificantDigits(std::int64_t aScaled) {
  std::string digits = std::to_string(aScaled);
  if (digits.front() == '-') digits.erase(0, 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  return static_cast<int>(digits.size());
}

// A regression: under a locale whose decimal separator is a comma, SQLite's
// REAL amounts were read through the locale's "%.15g", which the parse then
// refused, and the inexact binary scaling that followed changed 624783941144.919
// into 624783941144.9189 and about one amount in twelve of its shape. Every
// amount is written and read back in the C locale and in German: exactly, or
// (beyond the digits an engine keeps) refused when written.
TEST_P(IomDBEngineContract, EveryAmountOfTheRangeReadsBackExactlyInAnyLocale) {
  const std::vector<std::int64_t> samples = AmountSamples();
  std::vector<std::int64_t> kept;
  std::vector<std::int64_t> refused;
  for (const std::int64_t value : samples)
    (value % 10000 != 0 && SignificantDigits(value) > GetParam().ExactFractionDigits ? refused
                                                                                      : kept)
        .push_back(value);
  ASSERT_GT(kept.size(), 1500u);
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    SCOPED_TRACE(locale);
    const TLocaleScope scope(locale);
    if (!scope.Active()) GTEST_SKIP() << "no locale " << locale << " (scripts/install-deps.sh)";
    TCommand clear(u"delete from ALLKINDS");
    fEngine->ExecuteCmd(&clear);
    fEngine->RunInTransaction([&] {
      for (const std::int64_t value : kept) {
        TomAllKinds written;
        written.Amount->SetValue(TCurrency::FromScaled(value));
        fEngine->Update(written);
      }
    });
    TomObjectSet set(TomAllKinds::Class());
    fEngine->Query(set, nullptr, TomPropArray{TomAllKinds::GetTypedTemplate()->Int}, -1);
    ASSERT_EQ(set.Count(), static_cast<std::int32_t>(kept.size()));
    std::vector<std::string> wrong;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const std::int64_t read = static_cast<TomAllKinds*>(set[static_cast<std::int32_t>(i)])
                                    ->Amount->Value()
                                    .Scaled;
      if (read != kept[i]) wrong.push_back(std::to_string(kept[i]) + " as " + std::to_string(read));
    }
    EXPECT_THAT(wrong, ::testing::IsEmpty()) << wrong.size() << " amounts (in ten-thousandths) changed";
    // One by one as well, the way a single load reads its row.
    const auto at = std::find(kept.begin(), kept.end(), 6247839411449190) - kept.begin();
    TomAllKinds loaded;
    fEngine->Query(loaded, std::int64_t{static_cast<TomAllKinds*>(set[static_cast<std::int32_t>(at)])
                                            ->Int->Value()});
    EXPECT_EQ(loaded.Amount->Value().Scaled, 6247839411449190);

    for (const std::int64_t value : refused) {
      TomAllKinds written;
      written.Amount->SetValue(TCurrency::FromScaled(value));
      EXPECT_THROW(fEngine->Update(written), EConvertError) << value;
    }
    EXPECT_EQ(Scalar(u"select count(*) from ALLKINDS"), static_cast<std::int64_t>(kept.size()));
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

std::string NewSqliteDatabase(const TTempDatabase& aFile) { return aFile.Path(); }

std::unique_ptr<IomDBEngine> OpenSqliteEngine(const std::string& aPath) {
  auto engine = std::make_unique<TomSqliteDBEngine>(Utf8ToUtf16(aPath));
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

// kKeywordsSchema in PostgreSQL's types, the names folded as the server folds
// them.
constexpr char16_t kPgKeywordsSchema[] =
    u"create table KEYWORDS (K_INT bigint primary key default om_next_key('keywords', 'k_int'),"
    u" \"order\" bigint, \"group\" bigint, \"default\" text, \"current_date\" text,"
    u" \"user\" text)";

std::string NewPgDatabase(const TTempDatabase& /*aFile*/) {
  const testpg::TPgTestSchema schema;
  return schema.Available() ? schema.ConnInfo() : std::string();
}

std::unique_ptr<IomDBEngine> OpenPgEngine(const std::string& aConnInfo) {
  auto engine = std::make_unique<TomPgDBEngine>(aConnInfo);
  engine->Connect();
  return engine;
}

INSTANTIATE_TEST_SUITE_P(
    Engines, IomDBEngineContract,
    ::testing::Values(TEngineFactory{"Sqlite", &NewSqliteDatabase, &OpenSqliteEngine, kSchema,
                                     kKeywordsSchema, false, 15},
                      TEngineFactory{"Pg", &NewPgDatabase, &OpenPgEngine, kPgSchema,
                                     kPgKeywordsSchema, true, 19}),
    [](const ::testing::TestParamInfo<TEngineFactory>& aInfo) {
      return std::string(aInfo.param.Name);
    });

}  // namespace
}  // namespace om
