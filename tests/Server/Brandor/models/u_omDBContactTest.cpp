// Tests of the contact record: fixed columns and interfaces, the custom fields
// read from "CONTACTFIELDS" (kinds, trimming, caching, reloads, the lifetime of
// definitions held by older contacts), and hostile field names through the engine.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "omModelTestSupport.h"
#include "u_omDBContact.h"
#include "u_omDBContactField.h"

namespace {

using omtest::Columns;
using omtest::TColumnCase;

// A database with "CONTACTFIELDS" and the class-wide definitions reset around
// each test.
class TContactDatabase {
 public:
  TContactDatabase() {
    TomDBContact::ResetTemplate();
    fDb.CreateTableFor(*TomDBContactField::GetTypedTemplate(), "CONTACTFIELDS");
  }
  ~TContactDatabase() { TomDBContact::ResetTemplate(); }
  TContactDatabase(const TContactDatabase&) = delete;
  TContactDatabase& operator=(const TContactDatabase&) = delete;

  const omtest::TTempDatabase& Db() const { return fDb; }

  // Writes a "CONTACTFIELDS" row through the engine.
  void AddField(std::u16string_view aFieldName, std::u16string_view aPrompt,
                std::u16string_view aType, std::u16string_view aTable = u"CONTACTS") const {
    TomDBContactField field;
    field.FieldName().SetValue(aFieldName);
    field.Prompt().SetValue(aPrompt);
    field.FieldType().SetValue(aType);
    field.TableName().SetValue(aTable);
    fDb.Engine().Update(field);
  }

  // Creates "CONTACTS" with the fixed columns and the given extra columns.
  void CreateContacts(std::initializer_list<std::string_view> aExtraColumns = {}) const {
    const TomDBContact contact;
    fDb.CreateTableFor(contact, "CONTACTS", aExtraColumns, TomDBContact::kFixedPropertyCount);
  }

 private:
  omtest::TTempDatabase fDb;
};

// --- Fixed columns -----------------------------------------------------------------

class TomDBContactColumnTest : public testing::TestWithParam<TColumnCase> {
 protected:
  TContactDatabase fDb;
};

TEST_P(TomDBContactColumnTest, MatchesTheTable) {
  const TomDBContact contact;
  omtest::ExpectColumn(contact, GetParam());
}

constexpr std::string_view kInt = "TomIntegerProperty";
constexpr std::string_view kStr = "TomStringProperty";
constexpr std::string_view kDateTime = "TomDateTimeProperty";

INSTANTIATE_TEST_SUITE_P(TomDBContact, TomDBContactColumnTest,
                         testing::ValuesIn(Columns({
                             {"CONTACT_INT", kInt, {om::pfReadOnly, om::pfPrimaryKey}, ""},
                             {"CONTACT_ID", "TomGuidProperty", {om::pfRecordGuid}, ""},
                             {"CONTACT_NAME", kStr, {}, ""},
                             {"COMPANY_NAME", kStr, {}, ""},
                             {"TITLE", kStr, {}, ""},
                             {"ADDRESS1", kStr, {}, ""},
                             {"ADDRESS2", kStr, {}, ""},
                             {"CITY", kStr, {}, ""},
                             {"STATE", kStr, {}, ""},
                             {"POSTALCODE", kStr, {}, ""},
                             {"COUNTRY", kStr, {}, ""},
                             {"PHONE", kStr, {}, ""},
                             {"FAX", kStr, {}, ""},
                             {"EMAIL", kStr, {}, ""},
                             {"EXTENSION", kStr, {}, ""},
                             {"PRODUCT_INT", kInt, {om::pfNullable}, ""},
                             {"CATEGORY_INT", kInt, {om::pfNullable}, ""},
                             {"FIRSTNAME", kStr, {}, ""},
                             {"LASTNAME", kStr, {}, ""},
                             {"CREATED_ON", kDateTime, {}, ""},
                             {"CREATED_BY", kInt, {}, ""},
                             {"MODIFIED_ON", kDateTime, {}, ""},
                             {"MODIFIED_BY", kInt, {}, ""},
                             {"NOTES", kStr, {}, ""},
                             {"EXTERNAL_ID", kStr, {om::pfNullable}, ""},
                         })),
                         omtest::ColumnCaseName);

// --- Custom fields -----------------------------------------------------------------

class TomDBContactTest : public testing::Test {
 protected:
  TContactDatabase fDb;
};

TEST_F(TomDBContactTest, InterfacesAnswerTheirProperties) {
  TomDBContact contact;
  om::TOmObject& object = contact;
  auto* identity = dynamic_cast<om::IomObjectIdentity*>(&object);
  auto* table = dynamic_cast<om::IOmDbTable*>(&object);
  auto* dbObject = dynamic_cast<om::IomDBObject*>(&object);
  ASSERT_TRUE(identity && table && dbObject);
  EXPECT_EQ(identity->GetObjectId(), &contact.ContactId());
  EXPECT_EQ(table->GetTableName(), u"CONTACTS");
  EXPECT_EQ(dbObject->GetPrimaryInt(), &contact.ContactInt());
  EXPECT_EQ(contact.PropertiesCount(), TomDBContact::kFixedPropertyCount);
  EXPECT_EQ(contact.GetCustomFieldCount(), 0);
}

TEST_F(TomDBContactTest, OneTypedPropertyPerFieldAfterTheFixedOnes) {
  fDb.AddField(u"VIP", u"Very important", u"YesNo");
  fDb.AddField(u"CREDIT", u"Credit", u"decimal");
  fDb.AddField(u"NICK", u"Nickname", u"Text");
  const TomDBContact contact;
  ASSERT_EQ(contact.PropertiesCount(), 28);
  ASSERT_EQ(contact.GetCustomFieldCount(), 3);
  EXPECT_EQ(contact.GetProperty(25)->ClassName(), "TomBooleanProperty");
  EXPECT_EQ(contact.GetProperty(26)->ClassName(), "TomCurrencyProperty");
  EXPECT_EQ(contact.GetProperty(27)->ClassName(), "TomStringProperty");
  EXPECT_EQ(contact.GetCustomField(0), contact.GetProperty(25));
  EXPECT_EQ(contact.GetCustomField(2)->FieldName(), "NICK");
  EXPECT_EQ(contact.GetCustomCaption(1), u"Credit");
  EXPECT_EQ(contact.FindProperty("credit"), contact.GetProperty(26));
}

struct TFieldTypeCase {
  const char* Name;
  std::u16string FieldType;
  std::string_view Kind;
  bool Nullable;
};

class TomDBContactFieldTypeTest : public testing::TestWithParam<TFieldTypeCase> {
 protected:
  TContactDatabase fDb;
};

TEST_P(TomDBContactFieldTypeTest, MakesTheKindTheTypeNames) {
  fDb.AddField(u"F", u"", GetParam().FieldType);
  const TomDBContact contact;
  const om::TOmProperty* field = contact.GetCustomField(0);
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->ClassName(), GetParam().Kind);
  EXPECT_EQ(field->IsNullable(), GetParam().Nullable);
  EXPECT_EQ(field->IsNull(), GetParam().Nullable);
  EXPECT_FALSE(field->IsDirty());
}

INSTANTIATE_TEST_SUITE_P(
    TomDBContact, TomDBContactFieldTypeTest,
    testing::Values(TFieldTypeCase{"Date", u"Date", "TomDateProperty", true},
                    TFieldTypeCase{"DateLowerCase", u"date", "TomDateProperty", true},
                    TFieldTypeCase{"Character", u"Character", "TomStringProperty", false},
                    TFieldTypeCase{"Memo", u"MEMO", "TomStringProperty", false},
                    TFieldTypeCase{"Number", u"Number", "TomIntegerProperty", false},
                    TFieldTypeCase{"PickList", u"picklist", "TomStringProperty", false},
                    TFieldTypeCase{"Decimal", u"Decimal", "TomCurrencyProperty", false},
                    TFieldTypeCase{"YesNo", u"YesNo", "TomBooleanProperty", false},
                    TFieldTypeCase{"Unknown", u"Blob", "TomStringProperty", false},
                    TFieldTypeCase{"Empty", u"", "TomStringProperty", false},
                    // The type name is not trimmed.
                    TFieldTypeCase{"Padded", u" Number", "TomStringProperty", false}),
    [](const testing::TestParamInfo<TFieldTypeCase>& aInfo) { return aInfo.param.Name; });

TEST_F(TomDBContactTest, NumberStartsAtZeroAndNotNull) {
  fDb.AddField(u"SEATS", u"Seats", u"Number");
  const TomDBContact contact;
  const auto* seats = dynamic_cast<const om::TomIntegerProperty*>(contact.GetCustomField(0));
  ASSERT_NE(seats, nullptr);
  EXPECT_FALSE(seats->IsNull());
  EXPECT_EQ(seats->Value(), 0);
}

TEST_F(TomDBContactTest, OnlyRowsForContactsInAnyCaseAreUsed) {
  fDb.AddField(u"A", u"", u"Text", u"contacts");
  fDb.AddField(u"B", u"", u"Text", u"USERS");
  fDb.AddField(u"C", u"", u"Text", u"CONTACTS2");
  const TomDBContact contact;
  ASSERT_EQ(contact.GetCustomFieldCount(), 1);
  EXPECT_EQ(contact.GetCustomField(0)->FieldName(), "A");
}

TEST_F(TomDBContactTest, NamesAndPromptsAreTrimmedAndCut) {
  fDb.AddField(u"  Region  ", u"\t Sales region \r\n", u"Text");
  fDb.AddField(std::u16string(45, u'N'), std::u16string(60, u'p'), u"Text");
  fDb.AddField(u"Stra\u00DFe", u"\u4E2D", u"Text");
  const TomDBContact contact;
  ASSERT_EQ(contact.GetCustomFieldCount(), 3);
  EXPECT_EQ(contact.GetCustomField(0)->FieldName(), "Region");
  EXPECT_EQ(contact.GetCustomCaption(0), u"Sales region");
  EXPECT_EQ(contact.GetCustomField(1)->FieldName(), std::string(40, 'N'));
  EXPECT_EQ(contact.GetCustomCaption(1), std::u16string(50, u'p'));
  // Single-byte texts: what the code page has survives, the rest becomes '?'.
  EXPECT_EQ(contact.GetCustomField(2)->FieldName(),
            "Stra\xDF"
            "e");
  EXPECT_EQ(contact.GetCustomCaption(2), u"?");
}

TEST_F(TomDBContactTest, IndexOutsideTheCustomFieldsGivesNothing) {
  fDb.AddField(u"X", u"Ex", u"Text");
  const TomDBContact contact;
  EXPECT_EQ(contact.GetCustomField(1), nullptr);
  EXPECT_EQ(contact.GetCustomCaption(1), u"");
  EXPECT_EQ(contact.GetCustomField(-1), nullptr);
  EXPECT_EQ(contact.GetCustomCaption(-1), u"");
}

// Regression: while "CONTACTFIELDS" had no row for "CONTACTS", every contact made
// asked again; each is a round trip on PostgreSQL.
TEST_F(TomDBContactTest, DefinitionsAreLoadedOnceWithOrWithoutFields) {
  int fieldQueries = 0;
  om::SqliteEngine->SetTrace([&](const std::string& aSql) {
    if (aSql.find("CONTACTFIELDS") != std::string::npos) ++fieldQueries;
  });
  { const TomDBContact first, second; }
  EXPECT_EQ(fieldQueries, 1) << "no rows";
  fDb.AddField(u"X", u"", u"Text");
  TomDBContact::ResetTemplate();
  fieldQueries = 0;
  { const TomDBContact third, fourth; }
  EXPECT_EQ(fieldQueries, 1) << "one row";
  om::SqliteEngine->SetTrace({});
}

TEST_F(TomDBContactTest, AThousandContactsLoadInTwoStatements) {
  fDb.CreateContacts();
  fDb.Db().Exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
      "INSERT INTO CONTACTS (CONTACT_INT, CONTACT_ID, CONTACT_NAME) SELECT i, "
      "printf('{%08X-0000-4000-8000-000000000000}', i), 'c' || i FROM n");
  std::vector<std::string> statements;
  om::SqliteEngine->SetTrace([&](const std::string& aSql) { statements.push_back(aSql); });
  om::TomObjectSet contacts(TomDBContact::Class());
  om::DBEngine->Query(contacts, nullptr, om::TomPropArray{}, -1);
  om::SqliteEngine->SetTrace({});
  EXPECT_EQ(contacts.Count(), 1000);
  // The definitions once (none are defined), then the rows.
  EXPECT_LE(statements.size(), 2u)
      << statements.size()
      << " statements, the first: " << (statements.empty() ? "" : statements.front());
}

TEST_F(TomDBContactTest, ResetTemplatePicksUpChangedDefinitions) {
  fDb.AddField(u"OLD", u"Old field", u"Number");
  TomDBContact* firstTemplate = TomDBContact::GetTypedTemplate();
  ASSERT_EQ(firstTemplate->GetCustomFieldCount(), 1);
  fDb.Db().Exec("DELETE FROM CONTACTFIELDS");
  fDb.AddField(u"NEW1", u"First", u"YesNo");
  fDb.AddField(u"NEW2", u"Second", u"Date");
  EXPECT_EQ(TomDBContact().GetCustomFieldCount(), 1) << "still the loaded definitions";

  TomDBContact::ResetTemplate();
  EXPECT_TRUE(TomDBContact::CustomFieldDefs()->empty());
  const TomDBContact fresh;
  ASSERT_EQ(fresh.GetCustomFieldCount(), 2);
  EXPECT_EQ(fresh.GetCustomField(1)->FieldName(), "NEW2");
  EXPECT_EQ(TomDBContact::GetTypedTemplate()->GetCustomFieldCount(), 2);
}

TEST_F(TomDBContactTest, OlderContactsKeepTheirDefinitionsAcrossReloads) {
  fDb.AddField(u"REGION", u"Region", u"Text");
  fDb.AddField(u"SEATS", u"Seats", u"Number");
  const TomDBContact older;
  fDb.Db().Exec("DELETE FROM CONTACTFIELDS");
  TomDBContact::LoadCustomFields(nullptr);
  TomDBContact::ResetTemplate();
  fDb.AddField(u"OTHER", u"Other", u"Text");
  TomDBContact::LoadCustomFields(nullptr);
  ASSERT_EQ(TomDBContact::CustomFieldDefs()->size(), 1u);
  // The old definitions are gone from the class but alive for the old contact.
  ASSERT_EQ(older.GetCustomFieldCount(), 2);
  EXPECT_EQ(older.GetCustomField(1)->FieldName(), "SEATS");
  EXPECT_EQ(older.GetCustomCaption(1), u"Seats");
  EXPECT_NE(older.FindProperty("REGION"), nullptr);
  // A clone has its source's columns, not the reloaded ones.
  dynamic_cast<om::TomIntegerProperty&>(*older.GetCustomField(1)).SetValue(12);
  const std::unique_ptr<om::TOmObject> copy = older.Clone();
  const auto& clone = dynamic_cast<const TomDBContact&>(*copy);
  ASSERT_EQ(clone.GetCustomFieldCount(), 2);
  EXPECT_EQ(clone.GetCustomCaption(0), u"Region");
  EXPECT_EQ(dynamic_cast<const om::TomIntegerProperty&>(*clone.GetCustomField(1)).Value(), 12);
}

// A load plan that knows a definition by its address must be able to tell a
// reloaded one made at the same address once the old block is freed.
TEST_F(TomDBContactTest, EveryLoadGivesDefinitionsAGenerationOfTheirOwn) {
  fDb.AddField(u"REGION", u"Region", u"Text");
  fDb.AddField(u"SEATS", u"Seats", u"Number");
  TomDBContact::LoadCustomFields(nullptr);
  const TContactCustomFieldDefsPtr first = TomDBContact::CustomFieldDefs();
  TomDBContact::LoadCustomFields(nullptr);
  const TContactCustomFieldDefsPtr second = TomDBContact::CustomFieldDefs();
  ASSERT_EQ(first->size(), 2u);
  ASSERT_EQ(second->size(), 2u);
  std::set<std::uint64_t> generations;
  for (const auto& defs : {first, second})
    for (const TContactCustomFieldRec& rec : *defs) generations.insert(rec.PropDef.Generation);
  EXPECT_EQ(generations.size(), 4u);
  EXPECT_EQ(generations.count(0), 0u);
  EXPECT_EQ(TomDBContact::kName.Generation, 0u);  // constants never move
}

TEST_F(TomDBContactTest, AnEngineGivenIsUsedWithoutTheGlobalOne) {
  fDb.AddField(u"X", u"", u"Text");
  om::IomDBEngine* engine = om::DBEngine;
  om::DBEngine = nullptr;
  TomDBContact::LoadCustomFields(engine);
  om::DBEngine = engine;
  EXPECT_EQ(TomDBContact::CustomFieldDefs()->size(), 1u);
}

TEST_F(TomDBContactTest, QueryErrorsPassThroughAndLeaveNoDefinitions) {
  fDb.AddField(u"X", u"", u"Text");
  TomDBContact::LoadCustomFields(nullptr);
  fDb.Db().Exec("DROP TABLE CONTACTFIELDS");
  EXPECT_THROW(TomDBContact::LoadCustomFields(nullptr), om::Exception);
  EXPECT_TRUE(TomDBContact::CustomFieldDefs()->empty());
  EXPECT_THROW(TomDBContact(), om::Exception);
}

TEST_F(TomDBContactTest, CustomValuesRoundTripThroughTheEngine) {
  fDb.AddField(u"VIP", u"", u"YesNo");
  fDb.AddField(u"CREDIT", u"", u"Decimal");
  fDb.AddField(u"BORN", u"", u"Date");
  fDb.CreateContacts({"VIP", "CREDIT", "BORN"});
  TomDBContact written;
  written.Name().SetValue(u"Ann");
  dynamic_cast<om::TomBooleanProperty&>(*written.GetCustomField(0)).SetValue(true);
  dynamic_cast<om::TomCurrencyProperty&>(*written.GetCustomField(1))
      .SetValue(om::TCurrency::FromScaled(1234567));
  fDb.Db().Engine().Update(written);
  ASSERT_GT(written.ContactInt().Value(), 0);

  TomDBContact read;
  fDb.Db().Engine().Query(read, written.ContactId().Value());
  EXPECT_EQ(read.Name().Value(), u"Ann");
  EXPECT_TRUE(dynamic_cast<om::TomBooleanProperty&>(*read.GetCustomField(0)).Value());
  EXPECT_EQ(dynamic_cast<om::TomCurrencyProperty&>(*read.GetCustomField(1)).Value(),
            om::TCurrency::FromScaled(1234567));
  EXPECT_TRUE(read.GetCustomField(2)->IsNull());
}

// --- Without an engine -------------------------------------------------------------

TEST(TomDBContactNoEngineTest, RaisesTheEngineAssertionAndMakesNoContact) {
  ASSERT_EQ(om::DBEngine, nullptr);
  TomDBContact::ResetTemplate();
  const std::string prefix = "Unable to locate database engine. (u_omDBContact, line ";
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      if (attempt == 0) {
        TomDBContact::LoadCustomFields(nullptr);
      } else {
        const TomDBContact contact;
      }
      FAIL() << "no assertion";
    } catch (const om::EAssertionFailed& e) {
      EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
    }
    EXPECT_TRUE(TomDBContact::CustomFieldDefs()->empty());
  }
}

// --- Hostile field names -----------------------------------------------------------

struct THostileNameCase {
  const char* Name;
  std::string FieldName;
};

class TomDBContactHostileNameTest : public testing::TestWithParam<THostileNameCase> {
 protected:
  TContactDatabase fDb;
};

TEST_P(TomDBContactHostileNameTest, CannotChangeWhatAStatementDoes) {
  const std::string name = GetParam().FieldName;
  fDb.Db().Exec("CREATE TABLE USERS (USER_INT INTEGER PRIMARY KEY, OPERID)");
  fDb.Db().Exec("INSERT INTO USERS (OPERID) VALUES ('admin')");
  fDb.AddField(om::AnsiToUtf16(name), u"Hostile", u"Text");
  fDb.CreateContacts({omtest::TTempDatabase::Quoted(name)});

  TomDBContact written;
  ASSERT_EQ(written.GetCustomFieldCount(), 1);
  ASSERT_EQ(written.GetCustomField(0)->FieldName(), name);
  written.Name().SetValue(u"Ann");
  dynamic_cast<om::TomStringProperty&>(*written.GetCustomField(0)).SetValue(u"it's 'quoted'");
  fDb.Db().Engine().Update(written);
  dynamic_cast<om::TomStringProperty&>(*written.GetCustomField(0)).SetValue(u"changed");
  written.Name().SetValue(u"Bob");
  fDb.Db().Engine().Update(written);

  TomDBContact read;
  fDb.Db().Engine().Query(read, written.ContactId().Value());
  EXPECT_EQ(read.Name().Value(), u"Bob");
  EXPECT_EQ(dynamic_cast<om::TomStringProperty&>(*read.GetCustomField(0)).Value(), u"changed");
  // Exactly one contact, every other table untouched.
  EXPECT_EQ(fDb.Db().Scalar("SELECT count(*) FROM CONTACTS"), 1);
  EXPECT_EQ(fDb.Db().Scalar("SELECT count(*) FROM USERS WHERE OPERID = 'admin'"), 1);
  EXPECT_EQ(fDb.Db().Scalar("SELECT count(*) FROM CONTACTS WHERE " +
                            omtest::TTempDatabase::Quoted(name) + " = 'changed'"),
            1);
  fDb.Db().Engine().Delete(read);
  EXPECT_EQ(fDb.Db().Scalar("SELECT count(*) FROM CONTACTS"), 0);
  EXPECT_EQ(fDb.Db().Scalar("SELECT count(*) FROM USERS"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    TomDBContact, TomDBContactHostileNameTest,
    testing::Values(THostileNameCase{"ClosesTheColumnList", "X\" TEXT); DROP TABLE USERS; --"},
                    THostileNameCase{"SetsAnotherColumn", "a\"=1,CONTACT_NAME=\"x"},
                    THostileNameCase{"LooksLikeAParameter", ":CONTACT_NAME"},
                    THostileNameCase{"Bracketed", "[x] ; DELETE FROM USERS"},
                    THostileNameCase{"SingleQuotes", "c' OR '1'='1"}),
    [](const testing::TestParamInfo<THostileNameCase>& aInfo) { return aInfo.param.Name; });

}  // namespace

// --- A custom field that repeats a fixed column ---------------------------------------

// Such a row, written by another program, used to blank the fixed column in every
// saved contact; it is refused when the fields are read.
struct TRepeatedColumnCase {
  const char* Name;
  std::u16string FieldName;
  std::string Shown;  // the name the error gives
};

void PrintTo(const TRepeatedColumnCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class TomDBContactRepeatedColumnTest : public testing::TestWithParam<TRepeatedColumnCase> {
 protected:
  TContactDatabase fDb;
};

TEST_P(TomDBContactRepeatedColumnTest, IsRefusedWithItsNameAndNoContactIsMade) {
  fDb.AddField(u"REGION", u"Region", u"Text");
  fDb.AddField(GetParam().FieldName, u"Repeat", u"Text");
  const std::string expected = "Custom field \"" + GetParam().Shown +
                               "\" of \"CONTACTS\" repeats a fixed column of the table";
  try {
    TomDBContact::LoadCustomFields(nullptr);
    FAIL() << "the definition was accepted";
  } catch (const om::Exception& e) {
    EXPECT_EQ(std::string(e.what()), expected);
  }
  EXPECT_TRUE(TomDBContact::CustomFieldDefs()->empty());
  EXPECT_THROW(TomDBContact(), om::Exception);
}

INSTANTIATE_TEST_SUITE_P(
    TomDBContact, TomDBContactRepeatedColumnTest,
    testing::Values(TRepeatedColumnCase{"SameCase", u"NOTES", "NOTES"},
                    TRepeatedColumnCase{"OtherCase", u"Contact_Name", "Contact_Name"},
                    TRepeatedColumnCase{"Padded", u"  EMAIL\t", "EMAIL"},
                    TRepeatedColumnCase{"Key", u"CONTACT_INT", "CONTACT_INT"}),
    [](const testing::TestParamInfo<TRepeatedColumnCase>& aInfo) { return aInfo.param.Name; });
