// Tests of the RAII layer over SQLite: errors carry SQLite's codes, text and
// statement; result sets keep every value kind; changes are counted per statement.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>

#include "omSqlText.h"
#include "omSqlite.h"
#include "omSqliteClient.h"
#include "Shared/sql/sqlite/omSqliteTestRecords.h"

namespace om {
namespace {

// Every test gets a newly constructed fixture, so tables made by one test are set up again
// wherever another needs them.
class TomSqliteConnectionTest : public ::testing::Test {
 protected:
  testrecords::TTempDatabase fDatabase;
  // Declared after fDatabase because members are built in order and destroyed in reverse: the path
  // exists before the open, and the connection closes before the database object goes.
  TomSqliteConnection fConnection{fDatabase.Path()};
};

TEST_F(TomSqliteConnectionTest, OpenFailureRaisesSqliteText) {
  try {
    // SQLite creates a missing file but not a missing directory, so this open fails on every run.
    TomSqliteConnection connection("/nonexistent-directory-for-om-tests/x.db");
    FAIL() << "opened a file in a missing directory";
  } catch (const ESQLiteNativeException& e) {
    EXPECT_EQ(e.ResultCode(), SQLITE_CANTOPEN);
    EXPECT_EQ(e.Message(), "unable to open database file");
    EXPECT_STREQ(e.ClassName(), "ESQLiteNativeException");
  }
}

// The SQLite library is built with Debian's options on every platform, so that
// both builds accept the same statements on one file. Regression (Windows): a
// build whose parser was generated without them refused DELETE ... LIMIT.
struct TLibraryFeatureCase {
  // Becomes the suffix of the test's name, so it must be unique and hold only characters
  // GoogleTest accepts there.
  const char* fName;
  const char* fSql;  // succeeds only with the feature in place
};

class TomSqliteLibraryTest : public TomSqliteConnectionTest,
                             public ::testing::WithParamInterface<TLibraryFeatureCase> {};

TEST_P(TomSqliteLibraryTest, AcceptsTheStatement) {
  // Gives each case the table T with rows 1, 2 and 3, which the DELETE and UPDATE cases refer to.
  fConnection.Execute("create table T (X); insert into T values (1), (2), (3)");
  EXPECT_NO_THROW(fConnection.Execute(GetParam().fSql)) << GetParam().fSql;
}

// Only acceptance is checked, not results: a feature missing from the library shows up as an
// exception while the text is prepared or run.
INSTANTIATE_TEST_SUITE_P(
    Features, TomSqliteLibraryTest,
    ::testing::Values(
        TLibraryFeatureCase{"DeleteWithLimit", "delete from T where X > 0 order by X limit 1"},
        TLibraryFeatureCase{"UpdateWithLimit", "update T set X = 0 where X > 0 limit 1"},
        TLibraryFeatureCase{"Fts4", "create virtual table F4 using fts4(A)"},
        TLibraryFeatureCase{"Fts5", "create virtual table F5 using fts5(A)"},
        TLibraryFeatureCase{"Rtree", "create virtual table R using rtree(I, X0, X1)"},
        TLibraryFeatureCase{"MathFunctions", "select sqrt(16), pi()"},
        TLibraryFeatureCase{"Json", "select json_extract('{\"a\": 1}', '$.a')"},
        TLibraryFeatureCase{"Soundex", "select soundex('Robert')"},
        TLibraryFeatureCase{"DbstatTable", "select count(*) from dbstat"}),
    [](const ::testing::TestParamInfo<TLibraryFeatureCase>& aInfo) {
      return std::string(aInfo.param.fName);
    });

TEST_F(TomSqliteConnectionTest, PrepareFailureCarriesStatement) {
  // Kept in a variable so that the text given to the constructor and the text expected in the
  // exception are the same.
  const std::string sql = "select * from MISSING";
  try {
    TomSqliteStatement statement(fConnection, sql);
    FAIL() << "prepared a statement on a missing table";
  } catch (const ESQLiteNativeException& e) {
    EXPECT_EQ(e.ResultCode(), SQLITE_ERROR);
    EXPECT_EQ(e.Message(), "no such table: MISSING");
    EXPECT_EQ(e.Sql(), sql);
  }
}

TEST_F(TomSqliteConnectionTest, ConstraintFailureCarriesExtendedCode) {
  fConnection.Execute("create table T (A integer unique); insert into T values (1);");
  TomSqliteStatement statement(fConnection, "insert into T values (:A)");
  // The name is looked up with its colon, as SQLite stores it; the value 1 repeats the row
  // inserted above and so breaks the unique rule.
  statement.BindInt64(statement.ParameterIndex(":A"), 1);
  try {
    statement.Execute();
    FAIL() << "inserted a duplicate";
  } catch (const ESQLiteNativeException& e) {
    EXPECT_EQ(e.ResultCode(), SQLITE_CONSTRAINT);
    // The extended code holds the primary one in its low byte: 2067 is 19 + 8 * 256, where 19 is
    // SQLITE_CONSTRAINT. Both must be carried, since only the extended code tells a UNIQUE failure
    // from other constraints.
    EXPECT_EQ(e.ExtendedResultCode(), SQLITE_CONSTRAINT_UNIQUE);
    EXPECT_EQ(e.Message(), "UNIQUE constraint failed: T.A");
    EXPECT_EQ(e.Sql(), "insert into T values (:A)");
  }
}

TEST_F(TomSqliteConnectionTest, EmptyStatementIsRefused) {
  // SQLite reports success for text holding only a comment and hands back a null statement, so the
  // refusal cannot rely on its result code.
  EXPECT_THROW(TomSqliteStatement(fConnection, "  -- nothing"), ESQLiteNativeException);
}

TEST_F(TomSqliteConnectionTest, ChangesCountOnlyRowsChangedByTheText) {
  fConnection.Execute("create table T (A integer)");
  // The sum runs over the whole text: 1 row, then 2 rows, then an update touching all 3, which
  // makes 6. T then holds 2, 3 and 4, so the delete below matches one row.
  EXPECT_EQ(fConnection.ExecuteCountingChanges(
                "insert into T values (1); insert into T values (2), (3); update T set A = A + 1"),
            6);
  // A DDL statement after DML must not report the DML's count again.
  EXPECT_EQ(fConnection.ExecuteCountingChanges("delete from T where A = 2; create table U (B)"), 1);
  // A SELECT leaves SQLite's own change counter as it was, so reading that counter without further
  // checks would repeat an earlier count here.
  EXPECT_EQ(fConnection.ExecuteCountingChanges("select * from T"), 0);
}

TEST_F(TomSqliteConnectionTest, ResultSetKeepsEveryKind) {
  // The columns have no declared type, so SQLite applies no affinity and stores each value in the
  // kind it was written as.
  fConnection.Execute(
      "create table T (I, F, S, B, N);"
      "insert into T values (-7, 2.5, 'gr\xC3\xBC\xC3\x9F' || char(0) || 'x', x'00FF', NULL);"
      "insert into T values (9223372036854775807, -0.0, '', x'', NULL);");
  TomSqliteStatement statement(fConnection, "select * from T");
  const TomSqliteResultSet result = statement.FetchAll();
  ASSERT_EQ(result.RowCount(), 2u);
  ASSERT_EQ(result.ColumnCount(), 5);
  EXPECT_EQ(result.ColumnName(2), "S");

  EXPECT_EQ(result.Value(0, 0).Type, TomSqliteType::Integer);
  EXPECT_EQ(result.Value(0, 0).Integer, -7);
  EXPECT_EQ(result.Value(0, 1).Type, TomSqliteType::Float);
  EXPECT_EQ(result.Value(0, 1).Float, 2.5);
  EXPECT_EQ(result.Value(0, 2).Type, TomSqliteType::Text);
  // The length is given because the text holds a zero byte: 2 ASCII letters, two 2-byte letters,
  // the zero and the x make 8 bytes. Reading up to the terminator would lose the last two.
  EXPECT_EQ(result.Value(0, 2).Text, std::string("gr\xC3\xBC\xC3\x9F\0x", 8));
  EXPECT_EQ(result.Value(0, 3).Type, TomSqliteType::Blob);
  EXPECT_EQ(result.Value(0, 3).Text, std::string("\0\xFF", 2));
  EXPECT_EQ(result.Value(0, 4).Type, TomSqliteType::Null);

  EXPECT_EQ(result.Value(1, 0).Integer, INT64_MAX);
  // Empty text and the empty blob below must keep their kinds. SQLite returns a null pointer for a
  // zero-length blob, so the kind cannot be judged from the pointer.
  EXPECT_EQ(result.Value(1, 2).Type, TomSqliteType::Text);
  EXPECT_TRUE(result.Value(1, 2).Text.empty());
  EXPECT_EQ(result.Value(1, 3).Type, TomSqliteType::Blob);
}

TEST_F(TomSqliteConnectionTest, ColumnIndexIgnoresAsciiCaseOnly) {
  fConnection.Execute("create table T (\"Name\", \"\xC3\x84rger\")");
  TomSqliteStatement statement(fConnection, "select * from T");
  const TomSqliteResultSet result = statement.FetchAll();
  EXPECT_EQ(result.ColumnIndex("NAME"), 0);
  // The second argument does not limit the search: starting from 1, the match at column 0 is still
  // found.
  EXPECT_EQ(result.ColumnIndex("name", 1), 0);
  // The two bytes of the first letter equal the stored ones and only the ASCII letters differ in
  // case. The next check changes that letter's second byte from 84 to A4, its lower-case form, and
  // must find nothing.
  EXPECT_EQ(result.ColumnIndex("\xC3\x84RGER"), 1);
  EXPECT_EQ(result.ColumnIndex("\xC3\xA4rger"), -1);
  EXPECT_EQ(result.ColumnIndex("Nam"), -1);
  // No row was inserted, so the names above were found from the statement's columns alone.
  EXPECT_EQ(result.RowCount(), 0u);
}

TEST_F(TomSqliteConnectionTest, EmptyTextBindsAsTextNotNull) {
  TomSqliteStatement statement(fConnection, "select typeof(:A), length(:A)");
  // A default string_view has a null data pointer, which sqlite3_bind_text would take as NULL.
  // Both uses of :A are one parameter, so a single bind at position 1 serves them.
  statement.BindText(1, std::string_view());
  const TomSqliteResultSet result = statement.FetchAll();
  EXPECT_EQ(result.Value(0, 0).Text, "text");
  EXPECT_EQ(result.Value(0, 1).Integer, 0);
}

TEST_F(TomSqliteConnectionTest, BindToMissingPositionRaises) {
  TomSqliteStatement statement(fConnection, "select :A");
  // SQLite numbers parameters from 1, so 0 can stand for an unknown name. Position 2 is out of
  // range because the statement has one parameter.
  EXPECT_EQ(statement.ParameterIndex(":B"), 0);
  EXPECT_THROW(statement.BindInt64(2, 1), ESQLiteNativeException);
}

// ---------------------------------------------------------------------------
// Reading row by row and the statement cache

TEST_F(TomSqliteConnectionTest, StepReadsEveryKindOfTheCurrentRow) {
  fConnection.Execute("create table T (I, F, S, B, N); insert into T values (7, 1.5, 'ab', x'0001', NULL)");
  TomSqliteStatement statement(fConnection, "select * from T");
  ASSERT_TRUE(statement.Step());
  EXPECT_EQ(statement.ColumnCount(), 5);
  EXPECT_EQ(statement.ColumnIndex("s", 0), 2);
  EXPECT_EQ(statement.Column(0).Integer, 7);
  EXPECT_EQ(statement.Column(1).Float, 1.5);
  EXPECT_EQ(statement.Column(2).Text, "ab");
  EXPECT_EQ(statement.Column(3).Type, TomSqliteType::Blob);
  // The explicit length matters, since the first byte is zero and a view built from the bare
  // literal would be empty.
  EXPECT_EQ(statement.Column(3).Text, std::string_view("\0\1", 2));
  EXPECT_EQ(statement.Column(4).Type, TomSqliteType::Null);
  EXPECT_FALSE(statement.Step());
}

TEST_F(TomSqliteConnectionTest, CachedStatementIsReusedRewoundAndUnbound) {
  fConnection.Execute("create table T (A); insert into T values (1), (2)");
  // Declared before the leases, so that they end first and hand their statements back to a cache
  // that still exists.
  TomSqliteStatementCache cache(4);
  const std::string sql = "select count(*) from T where A >= :A";
  sqlite3_stmt* first = nullptr;
  {
    const auto lease = cache.Acquire(fConnection, sql);
    first = lease->Handle();
    lease->BindInt64(lease->ParameterIndex(":A"), 2);
    ASSERT_TRUE(lease->Step());
    // With 2 bound, only the row 2 of the rows 1 and 2 passes the comparison.
    EXPECT_EQ(lease->Column(0).Integer, 1);
  }
  const auto again = cache.Acquire(fConnection, sql);
  EXPECT_EQ(again->Handle(), first);
  // Yields a row only if the statement was rewound; the first lease had already read the query's
  // single row.
  ASSERT_TRUE(again->Step());
  EXPECT_EQ(again->Column(0).Integer, 0) << "the old binding must be gone (NULL compares false)";
}

TEST_F(TomSqliteConnectionTest, StatementInUseIsNotLentTwice) {
  fConnection.Execute("create table T (A); insert into T values (1), (2)");
  TomSqliteStatementCache cache(4);
  const auto outer = cache.Acquire(fConnection, "select A from T");
  ASSERT_TRUE(outer->Step());
  {
    const auto inner = cache.Acquire(fConnection, "select A from T");
    // Sharing one handle would let the inner loop move the outer one's position, so the same text
    // gets a second statement while the first is lent.
    EXPECT_NE(inner->Handle(), outer->Handle());
    ASSERT_TRUE(inner->Step());
    EXPECT_EQ(inner->Column(0).Integer, 1);
  }
  EXPECT_EQ(outer->Column(0).Integer, 1);
  // The outer statement goes on to row 2 although the inner one read row 1 in between.
  ASSERT_TRUE(outer->Step());
  EXPECT_EQ(outer->Column(0).Integer, 2);
  // Two statements existed for this text, yet the cache counts one entry once the inner lease has
  // ended.
  EXPECT_EQ(cache.Size(), 1u);
}

TEST_F(TomSqliteConnectionTest, CacheKeepsAtMostItsCapacityAndDropsTheOldest) {
  TomSqliteStatementCache cache(2);
  // Use order after the blocks below: 1, then 1 2, then 2 1, then 1 3. The second "select 1"
  // refreshes its entry, so a cache dropping by insertion order would lose it.
  sqlite3_stmt* one = nullptr;
  { one = cache.Acquire(fConnection, "select 1")->Handle(); }
  { const auto lease = cache.Acquire(fConnection, "select 2"); }
  { const auto lease = cache.Acquire(fConnection, "select 1"); }  // now the newest
  { const auto lease = cache.Acquire(fConnection, "select 3"); }  // "select 2" goes
  EXPECT_EQ(cache.Size(), 2u);
  EXPECT_EQ(cache.Acquire(fConnection, "select 1")->Handle(), one);
  cache.Clear();
  EXPECT_EQ(cache.Size(), 0u);
}

// The engine's row copy over SQLite's client: what it copied stays readable
// after the statement has moved on to the next row.
TEST(TomSqlRowCopyTest, OutlivesTheNextStep) {
  testrecords::TTempDatabase database;
  const std::unique_ptr<IomSqlClient> client = NewSqliteClient(database.Path());
  const std::unique_ptr<IomSqlConnection> connection = client->Open();
  connection->ExecuteScript(
      "create table T (A, B, C, D);"
      "insert into T values (1, 'first text', 2.5, NULL);"
      "insert into T values (2, 'second', 3.5, 'x')");
  // The statement comes as a reference rather than a lease, so it has to be returned by hand with
  // GiveBack.
  IomSqlStatement& statement = connection->Acquire("select * from T order by A");
  ASSERT_TRUE(statement.Step());
  const TomSqlRowCopy first(statement);
  // Row 2 differs from row 1 in every column, so a copy that still pointed into the statement
  // would show up in the checks below.
  ASSERT_TRUE(statement.Step());
  ASSERT_FALSE(statement.Step());
  connection->GiveBack(statement);
  ASSERT_EQ(first.ColumnCount(), 4);
  EXPECT_EQ(first.Column(0).Integer, 1);
  EXPECT_EQ(first.Column(1).Type, TomSqlType::Text);
  EXPECT_EQ(first.Column(1).Text, "first text");
  EXPECT_EQ(first.Column(2).Real, 2.5);
  EXPECT_EQ(first.Column(3).Type, TomSqlType::Null);
}

// A memo of the statement's user stays with a cached statement; a statement
// lent out meanwhile gives the second user a statement and a memo of its own.
TEST_F(TomSqliteConnectionTest, MemoStaysWithTheCachedStatement) {
  struct TMemo : TomSqliteStatementMemo {
    int Value = 0;
  };
  TomSqliteStatementCache cache(2);
  {
    const auto lease = cache.Acquire(fConnection, "select 1");
    auto memo = std::make_unique<TMemo>();
    memo->Value = 7;
    // Memo gives access to the owning pointer itself, even through a const lease, so the memo
    // passes to the cached statement and outlives this block.
    lease.Memo() = std::move(memo);
    const auto nested = cache.Acquire(fConnection, "select 1");
    EXPECT_TRUE(nested.Memo() == nullptr);
  }
  const auto lease = cache.Acquire(fConnection, "select 1");
  // The cast gives null both for a lost memo and for one of another type; the assertion stops the
  // test before it is used.
  const auto* memo = dynamic_cast<const TMemo*>(lease.Memo().get());
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(memo->Value, 7);
}

TEST_F(TomSqliteConnectionTest, ReprepareCountGrowsWithASchemaChange) {
  fConnection.Execute("create table T (A); insert into T values (1)");
  TomSqliteStatementCache cache(2);
  int before = 0;
  {
    const auto lease = cache.Acquire(fConnection, "select * from T");
    ASSERT_TRUE(lease->Step());
    // Read as a baseline, since the test relies on growth and not on an exact count.
    before = lease->Reprepares();
  }
  fConnection.Execute("alter table T add column B default 5");
  const auto lease = cache.Acquire(fConnection, "select * from T");
  ASSERT_TRUE(lease->Step());
  // The count belongs to the prepared statement, so it can exceed the baseline only if the cache
  // lent the same one again and SQLite recompiled it during the step.
  EXPECT_GT(lease->Reprepares(), before);
}

TEST_F(TomSqliteConnectionTest, CachedStatementSeesSchemaChanges) {
  fConnection.Execute("create table T (A); insert into T values (1)");
  TomSqliteStatementCache cache(2);
  { const auto lease = cache.Acquire(fConnection, "select * from T"); }
  fConnection.Execute("alter table T add column B default 5");
  const auto lease = cache.Acquire(fConnection, "select * from T");
  // The step must come before the column count: SQLite notices the changed schema when stepping
  // and recompiles then. The existing row reads B as its default, 5.
  ASSERT_TRUE(lease->Step());
  ASSERT_EQ(lease->ColumnCount(), 2);
  EXPECT_EQ(lease->Column(1).Integer, 5);
}

// The engines' identifier rule quotes every keyword this SQLite knows, so that
// no column name is ever read as one.
TEST(SqliteKeywords, EveryKeywordIsQuotedByTheIdentifierRule) {
  const int count = sqlite3_keyword_count();
  // Guards against a library that reports few or no keywords, with which the loop would pass while
  // checking next to nothing.
  ASSERT_GT(count, 100);
  for (int i = 0; i < count; ++i) {
    const char* name = nullptr;
    int length = 0;
    ASSERT_EQ(sqlite3_keyword_name(i, &name, &length), SQLITE_OK);
    // SQLite does not end the keyword's text with a zero byte, so the view must be built from the
    // returned length.
    const std::string_view keyword(name, static_cast<std::size_t>(length));
    EXPECT_TRUE(IsSqlKeyword(keyword)) << keyword;
    EXPECT_EQ(SqlNameText(keyword).front(), '"') << keyword;
  }
}

}  // namespace
}  // namespace om
