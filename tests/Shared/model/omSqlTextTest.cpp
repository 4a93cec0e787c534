// Tests of the SQL text of names and values: the identifier rule and the number
// texts, and criteria and relation conditions that use them, checked as text and
// against what the SQLite engine stored (odd column names, a German locale).
#include "omSqlText.h"

#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "omSqliteDatabaseEngine.h"
#include "Shared/sql/sqlite/omSqliteTestRecords.h"

namespace om {
namespace {

using namespace om::testrecords;

// Sets a locale for the life of the object; tests skip where it is missing.
class TLocaleScope {
 public:
  // The old name is copied into a string first, because setlocale returns a pointer to storage
  // that a later call may overwrite. Passing null just queries the locale; the second call changes
  // it and returns null if the locale is not installed.
  explicit TLocaleScope(const char* aName)
      : fPrevious(std::setlocale(LC_ALL, nullptr)), fSet(std::setlocale(LC_ALL, aName) != nullptr) {}
  // Runs when setting failed too, where it just sets the unchanged locale again. The locale
  // belongs to the whole process, so leaving it changed would affect later tests.
  ~TLocaleScope() { std::setlocale(LC_ALL, fPrevious.c_str()); }
  // A copy would restore the locale a second time, at the end of its own life.
  TLocaleScope(const TLocaleScope&) = delete;
  TLocaleScope& operator=(const TLocaleScope&) = delete;
  bool IsSet() const { return fSet; }

 private:
  // Must stay declared before fSet: members are initialized in the order of declaration, and the
  // old locale has to be read before the new one is set.
  std::string fPrevious;
  bool fSet;
};

// --- Names and numbers --------------------------------------------------------------

struct TNameCase {
  const char* Name;
  // Single-byte text, not UTF-8: the byte C9 in the accented case is expected to become U+00C9.
  std::string_view FieldName;
  std::u16string Expected;
  // As SQLite's schema writes it, when that differs: a keyword keeps its case.
  std::string_view Sqlite = {};
};

void PrintTo(const TNameCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class SqlNameTextTest : public ::testing::TestWithParam<TNameCase> {};

TEST_P(SqlNameTextTest, QuotesEveryNameThatIsNotPlain) {
  EXPECT_EQ(SqlNameText16(GetParam().FieldName), GetParam().Expected);
  // Without a spelling of its own for SQLite, a case expects the same text from both functions,
  // apart from the encoding.
  EXPECT_EQ(SqlFieldName(GetParam().FieldName), GetParam().Sqlite.empty()
                                                    ? Utf16ToUtf8(GetParam().Expected)
                                                    : std::string(GetParam().Sqlite));
}

// The quoted cases show the rule: a blank, an operator, a leading digit, a non-ASCII letter or a
// keyword needs quotes, and an inner quote is doubled, so A"B gives "A""B". Keywords are matched
// whole and in any case: Order is quoted, ORDERS is not.
INSTANTIATE_TEST_SUITE_P(
    Names, SqlNameTextTest,
    ::testing::Values(TNameCase{"Plain", "SETTING_INT", u"SETTING_INT"},
                      TNameCase{"Blank", "Support Level", u"\"Support Level\""},
                      TNameCase{"Condition", "1=1 or NOTES", u"\"1=1 or NOTES\""},
                      TNameCase{"InnerQuote", "A\"B", u"\"A\"\"B\""},
                      TNameCase{"LeadingDigit", "1ST", u"\"1ST\""},
                      TNameCase{"AnsiLetter", "R\xC9SUM\xC9", u"\"R\u00C9SUM\u00C9\""},
                      // Keywords of either engine, folded as PostgreSQL folds bare names.
                      TNameCase{"KeywordOfBoth", "Order", u"\"order\"", "\"Order\""},
                      TNameCase{"KeywordOfSqliteOnly", "TEMP", u"\"temp\"", "\"TEMP\""},
                      TNameCase{"KeywordOfPostgresOnly", "User", u"\"user\"", "\"User\""},
                      TNameCase{"KeywordWithUnderscore", "Current_Date", u"\"current_date\"",
                                "\"Current_Date\""},
                      TNameCase{"LongestKeyword", "current_timestamp", u"\"current_timestamp\"",
                                "\"current_timestamp\""},
                      TNameCase{"KeywordPrefix", "ORDERS", u"ORDERS"},
                      TNameCase{"NoKeywordInEither", "VALUE", u"VALUE"}),
    [](const ::testing::TestParamInfo<TNameCase>& aInfo) { return std::string(aInfo.param.Name); });

TEST(SqlNumberText, UsesAPointWhateverTheLocale) {
  // This locale writes a decimal comma, so number formatting that follows the C locale would give
  // 1,5 here.
  const TLocaleScope german("de_DE.UTF-8");
  if (!german.IsSet()) GTEST_SKIP() << "no German locale";
  EXPECT_EQ(SqlNumberText(1.5), "1.5");
  EXPECT_EQ(SqlNumberText(-0.1), "-0.1");
  EXPECT_EQ(SqlNumberText(3.0), "3");
  EXPECT_EQ(SqlNumberText(std::numeric_limits<double>::quiet_NaN()), "NULL");
  // SQL has no literal for infinity. The number -9e999 is beyond the range of a double, and SQLite
  // reads it as minus infinity.
  EXPECT_EQ(SqlNumberText(-std::numeric_limits<double>::infinity()), "-9e999");
  // The sum is not exactly 0.3, so a text rounded to a few digits would read back as another
  // double. from_chars ignores the locale and can parse the point here.
  const std::string text = SqlNumberText(0.1 + 0.2);
  double back = 0;
  std::from_chars(text.data(), text.data() + text.size(), back);
  EXPECT_EQ(back, 0.1 + 0.2) << "reads back the same double: " << text;
  // The scaled form counts ten-thousandths: 125000 / 10000 is 12.5, written without trailing
  // zeros.
  EXPECT_EQ(SqlAmountText(TCurrency::FromScaled(125000)), "12.5");
}

// --- Criteria through the engine ------------------------------------------------------

// Columns with names a "CONTACTFIELDS" row could give.
class TomOddNames : public TomClass<TomOddNames, "TomOddNames">,
                    public IOmDbTable,
                    public IomDBObject {
 public:
  static constexpr TOmPropertyDef kInt{"ODD_INT", "", {pfReadOnly, pfPrimaryKey}};
  static constexpr TOmPropertyDef kLevel{"Support Level", "", {}};
  // Without quotes, this name would put a condition that is true for every row in front of the
  // comparison.
  static constexpr TOmPropertyDef kTrap{"1=1 or NOTES", "", {}};
  static constexpr TOmPropertyDef kRatio{"RATIO", "", {}};
  static constexpr TOmPropertyDef kStamp{"STAMP", "", {}};
  TomOddNames() {
    Int = NewProperty<TomIntegerProperty>(kInt, -1);
    Level = NewProperty<TomStringProperty>(kLevel);
    Trap = NewProperty<TomStringProperty>(kTrap);
    Ratio = NewProperty<TomDoubleProperty>(kRatio);
    Stamp = NewProperty<TomDateTimeProperty>(kStamp);
  }
  std::u16string GetTableName() const override { return u"ODDNAMES"; }
  // Gives the engine the key property through the interface, without knowledge of the concrete
  // class.
  TOmProperty* GetPrimaryInt() override { return Int; }
  TomIntegerProperty* Int;
  TomStringProperty* Level;
  TomStringProperty* Trap;
  TomDoubleProperty* Ratio;
  TomDateTimeProperty* Stamp;
};

class SqlTextCriteriaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fEngine.Connect();
    // The odd column names are quoted by hand here and have to match the field names of
    // TomOddNames exactly.
    TCommand schema(
        u"create table ODDNAMES (ODD_INT integer primary key, \"Support Level\" text,"
        u" \"1=1 or NOTES\" text, RATIO real, STAMP text)");
    fEngine.ExecuteCmd(&schema);
    // Both rows fall on the same day but at different times, and this one has milliseconds. That
    // lets the tests tell a match of the full stamp from a match of the day.
    Add(u"gold", u"a", 1.5, MakeDateTime(2026, 5, 11, 15, 30, 7, 500));
    Add(u"silver", u"b", 2.25, MakeDateTime(2026, 5, 11, 9, 0));
  }
  void Add(std::u16string_view aLevel, std::u16string_view aTrap, double aRatio,
           TDateTime aStamp) {
    TomOddNames row;
    row.Level->SetValue(aLevel);
    row.Trap->SetValue(aTrap);
    row.Ratio->SetValue(aRatio);
    row.Stamp->SetValue(aStamp);
    // The key still has its initial -1 in both calls, and the engine stores each as a new row,
    // which the counts of 2 below rely on.
    fEngine.Update(row);
  }
  std::int32_t Count(const IOmDBCriteriaPtr& aCriteria) {
    // An empty record that tells the engine which table to count in; its values are not part of
    // the filter.
    TomOddNames probe;
    return fEngine.Count(probe, aCriteria);
  }

  // Declared before the engine, which takes its path from it. Destruction runs the other way
  // round, so the engine is gone before the temporary database is.
  TTempDatabase fDatabase;
  TomSqliteDBEngine fEngine{fDatabase.Path16()};
};

TEST_F(SqlTextCriteriaTest, NameWithABlankSelectsItsRows) {
  const TomOddNames& model = *TomOddNames::GetTypedTemplate();
  // A single value matches one row, and a list of values matches a row that has any of them, hence
  // 2 for gold and silver.
  EXPECT_EQ(Count(std::make_shared<TomPropertyIsValue>(*model.Level, u"gold")), 1);
  EXPECT_EQ(Count(std::make_shared<TomPropertyIsValue>(
                *model.Level, std::vector<std::u16string>{u"gold", u"silver"})),
            2);
}

TEST_F(SqlTextCriteriaTest, NameThatReadsAsAConditionCannotWidenTheFilter) {
  const TomOddNames& model = *TomOddNames::GetTypedTemplate();
  EXPECT_EQ(Count(std::make_shared<TomPropertyIsValue>(*model.Trap, u"a")), 1);
  // The telling case: no row holds this text, so a count above 0 would mean that part of the name
  // was read as a condition.
  EXPECT_EQ(Count(std::make_shared<TomPropertyIsValue>(*model.Trap, u"nothing")), 0);
  EXPECT_EQ(Count(std::make_shared<TomPropertyIsValue>(*model.Trap, true)), 0)
      << "a Boolean criteria reads the column, not a condition";
}

TEST_F(SqlTextCriteriaTest, DoubleValueIsWrittenWithAPointUnderAGermanLocale) {
  const TLocaleScope german("de_DE.UTF-8");
  if (!german.IsSet()) GTEST_SKIP() << "no German locale";
  const TomOddNames& model = *TomOddNames::GetTypedTemplate();
  // The property stands alone, with null in place of an owning record. It carries the value to
  // compare with, while the model's Ratio supplies the column.
  TomDoubleProperty value(nullptr, &TomOddNames::kRatio);
  value.SetValue(1.5);
  const auto criteria = std::make_shared<TomPropertyIsValue>(*model.Ratio, value);
  // The text is checked as well as the count, since a comma would change the SQL before the engine
  // compares anything.
  EXPECT_EQ(criteria->GetExpression(), u"RATIO=1.5");
  EXPECT_EQ(Count(criteria), 1);
}

TEST_F(SqlTextCriteriaTest, DateTimeCriteriaMatchesTheStoredText) {
  const TomOddNames& model = *TomOddNames::GetTypedTemplate();
  const TDateTime stamp = MakeDateTime(2026, 5, 11, 15, 30, 7, 500);
  TomDateTimeProperty value(nullptr, &TomOddNames::kStamp);
  value.SetValue(stamp);
  for (const char* locale : {"C", "de_DE.UTF-8", "en_US.UTF-8"}) {
    const TLocaleScope scope(locale);
    // Locales that are not installed are passed over instead of skipping the test, so the C locale
    // is still checked on such machines.
    if (!scope.IsSet()) continue;
    const auto criteria = std::make_shared<TomPropertyIsValue>(*model.Stamp, stamp, false);
    // The milliseconds must be written in full, as the column holds text and the comparison is
    // between strings.
    EXPECT_EQ(criteria->GetExpression(), u"STAMP='2026-05-11 15:30:07.500'") << locale;
    EXPECT_EQ(Count(criteria), 1) << locale;
    EXPECT_EQ(Count(std::make_shared<TomPropertyIsValue>(*model.Stamp, value)), 1) << locale;
    // The last argument selects by day: both 15:30:07.500 and 09:00 on 11 May match, so the count
    // rises from 1 to 2.
    EXPECT_EQ(Count(std::make_shared<TomPropertyIsValue>(*model.Stamp, stamp, true)), 2) << locale;
  }
}

// --- Relation conditions ----------------------------------------------------------------

class TomOddItem : public TomClass<TomOddItem, "TomOddItem">,
                   public IOmDbTable,
                   public IomDBObject {
 public:
  static constexpr TOmPropertyDef kInt{"ITEM_INT", "", {pfReadOnly, pfPrimaryKey}};
  static constexpr TOmPropertyDef kOwner{"Owner Key", "", {}};
  TomOddItem() {
    Int = NewProperty<TomIntegerProperty>(kInt, -1);
    // A double, to match the parent's Ratio, so that the relation's condition has a fraction to
    // write.
    Owner = NewProperty<TomDoubleProperty>(kOwner);
  }
  std::u16string GetTableName() const override { return u"ODDITEMS"; }
  TOmProperty* GetPrimaryInt() override { return Int; }
  TomIntegerProperty* Int;
  TomDoubleProperty* Owner;
};

TEST(SqlTextRelationTest, ConditionQuotesTheItemsNameAndWritesThePoint) {
  const TLocaleScope german("de_DE.UTF-8");
  if (!german.IsSet()) GTEST_SKIP() << "no German locale";
  // Static, so the definition whose address the relation receives has a lifetime beyond this
  // function.
  static constexpr TOmRelationDef kItems{"ITEMS", {}};
  TomOddNames parent;
  parent.Ratio->SetValue(2.5);
  // Owned by parent from here on, so the test does not delete it.
  auto* relation = new TomRelation(&parent, &kItems, parent.Ratio,
                                   TomOddItem::GetTypedTemplate()->Owner,
                                   std::make_unique<TomObjectSet>(TomOddItem::Class()), true);
  // One text covers both rules: the blank in the item's column name forces quotes, and 2.5 keeps
  // its point under the German locale.
  EXPECT_EQ(relation->DBQuery(), u"\"Owner Key\"=2.5");
}

}  // namespace
}  // namespace om
