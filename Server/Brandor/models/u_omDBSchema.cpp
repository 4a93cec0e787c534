// Schema statements built from the record classes' column definitions, so the
// tables and the classes cannot drift apart. Names go through the engine's
// identifier rule, which also covers custom field names read from the database.
#include "u_omDBSchema.h"

#include <map>
#include <memory>
#include <utility>

#include "omProperties.h"
#include "omPropertyKinds.h"
#include "omSqlDialects.h"
#include "omSqlEngine.h"
#include "u_omDBContact.h"
#include "u_omDBContactField.h"
#include "u_omdbGlobalSetting.h"
#include "u_omdbUser.h"

namespace {

// A statement handed to the engine as a command.
class TSchemaCommand final : public om::IomDBCommand {
 public:
  explicit TSchemaCommand(std::string aSql) : fSql(om::Utf8ToUtf16(aSql)) {}
  std::u16string GetCommand() const override { return fSql; }

 private:
  std::u16string fSql;
};

void Execute(om::IomDBEngine& aEngine, std::string aSql) {
  TSchemaCommand command(std::move(aSql));
  aEngine.ExecuteCmd(&command);
}

// The dialect aEngine writes SQL in; SQLite's for an engine that does not say.
const om::TomSqlDialect& DialectOf(om::IomDBEngine& aEngine) {
  if (auto* sql = dynamic_cast<om::IomSqlDBEngine*>(&aEngine)) return sql->Dialect();
  return om::SqliteDialect();
}

// The row of aProperty's kind. Raises om::Exception for a property of no kind,
// which no engine can store.
const om::TomPropertyKindFacts& KindFactsFor(const om::TOmProperty& aProperty) {
  const om::TomPropertyKind kind = om::KindOf(aProperty);
  if (kind == om::TomPropertyKind::Other)
    throw om::Exception("No column type for property " + std::string(aProperty.FieldName()) +
                        " of class " + std::string(aProperty.ClassName()));
  return om::PropertyKindFacts(kind);
}

std::string ColumnDefinition(const om::TOmProperty& aProperty, const om::TomSqlDialect& aDialect) {
  std::string sql = om::DialectFieldName(aDialect, aProperty.FieldName());
  // PostgreSQL's identity is BY DEFAULT, so that a copy from another database
  // keeps its keys.
  if (aProperty.IsPrimaryKey()) return sql + aDialect.KeyColumnDefinition;
  return sql + " " + DBSchemaColumnType(aProperty, aDialect);
}

// CREATE TABLE for the first aCount stored columns of aRecord, and the UNIQUE
// index on its record-GUID column.
void AppendTableStatements(std::vector<std::string>& aStatements, const om::TOmObject& aRecord,
                           std::int32_t aCount, const om::TomSqlDialect& aDialect) {
  const auto* table = dynamic_cast<const om::IOmDbTable*>(&aRecord);
  const std::u16string tableName = table->GetTableName();
  const std::string tableSql = om::DialectTableName(aDialect, tableName);
  std::string sql = "CREATE TABLE IF NOT EXISTS " + tableSql + " (";
  bool first = true;
  for (std::int32_t i = 0; i < aCount; ++i) {
    const om::TOmProperty& property = *aRecord.GetProperty(i);
    if (property.IsTransient()) continue;
    if (!first) sql += ", ";
    sql += ColumnDefinition(property, aDialect);
    first = false;
  }
  sql += ")";
  aStatements.push_back(std::move(sql));

  if (const om::TOmProperty* guid = aRecord.RecordGuid()) {
    const std::string indexName =
        om::Utf16ToUtf8(tableName) + "_" + std::string(guid->FieldName()) + "_UNIQUE";
    aStatements.push_back("CREATE UNIQUE INDEX IF NOT EXISTS " +
                          om::DialectTableName(aDialect, om::Utf8ToUtf16(indexName)) + " ON " +
                          tableSql + " (" + om::DialectFieldName(aDialect, guid->FieldName()) +
                          ")");
  }
}

// A rule that no two rows of a table share a value of one column.
struct TUniqueRule {
  const char* IndexName;        // without the table's prefix
  om::TomObjectClass Class;     // whose table and column
  const om::TOmPropertyDef* Field;
  bool AsciiCaseBlind;          // a-z taken as A-Z, as the password hash takes a login
  const char* What;             // as messages name the value
};

std::vector<TUniqueRule> UniqueRules() {
  return {{"LOGIN_UNIQUE", TomDBUser::Class(), &TomDBUser::kOperId, true,
           "login (letter case ignored)"},
          {"SETTING_NAME_UNIQUE", TomdbGlobalSetting::Class(), &TomdbGlobalSetting::kSettingName,
           false, "setting name"}};
}

std::u16string TableOf(const TUniqueRule& aRule) {
  return dynamic_cast<const om::IOmDbTable&>(*aRule.Class.GetTemplate()).GetTableName();
}

std::string UniqueIndexStatement(const TUniqueRule& aRule, const om::TomSqlDialect& aDialect) {
  const std::u16string table = TableOf(aRule);
  const std::string column = om::DialectFieldName(aDialect, aRule.Field->FieldName);
  return "CREATE UNIQUE INDEX IF NOT EXISTS " +
         om::DialectTableName(aDialect, table + u"_" + om::Utf8ToUtf16(aRule.IndexName)) + " ON " +
         om::DialectTableName(aDialect, table) + " (" +
         (aRule.AsciiCaseBlind ? aDialect.AsciiUpperSql(column) : column) + ")";
}

// One line per value of aRule's column that rows share.
std::vector<std::string> DuplicatesOf(om::IomDBEngine& aEngine, const TUniqueRule& aRule) {
  om::TomObjectSet rows(aRule.Class);
  aEngine.Query(rows, nullptr, om::TomPropArray{}, -1);
  std::map<std::u16string, std::vector<std::string>> keys;  // value -> keys, in key order
  std::map<std::u16string, std::u16string> shown;          // value -> as the first row holds it
  for (const om::TOmObject* row : rows) {
    const om::TOmProperty* field = row->FindProperty(aRule.Field->FieldName);
    const om::TOmProperty* key = row->PrimaryKey();
    if (field == nullptr || key == nullptr) continue;
    const std::u16string text = field->ToString();
    const std::u16string value = aRule.AsciiCaseBlind ? om::AsciiUpperCase(text) : text;
    keys[value].push_back(om::Utf16ToUtf8(key->ToString()));
    shown.emplace(value, text);
  }
  std::vector<std::string> lines;
  for (const auto& [value, rowKeys] : keys) {
    if (rowKeys.size() < 2) continue;
    std::string list;
    for (const std::string& key : rowKeys) list += (list.empty() ? "" : ", ") + key;
    lines.push_back(om::Utf16ToUtf8(TableOf(aRule)) + " rows " + list + " share the " + aRule.What +
                    " \"" + om::Utf16ToUtf8(shown[value]) + "\"");
  }
  return lines;
}

}  // namespace

std::vector<std::string> DBUniqueIndexStatements(const om::TomSqlDialect& aDialect) {
  std::vector<std::string> statements;
  for (const TUniqueRule& rule : UniqueRules())
    statements.push_back(UniqueIndexStatement(rule, aDialect));
  return statements;
}

std::vector<std::string> DBDuplicateRows(om::IomDBEngine& aEngine) {
  std::vector<std::string> lines;
  for (const TUniqueRule& rule : UniqueRules()) {
    std::vector<std::string> found = DuplicatesOf(aEngine, rule);
    lines.insert(lines.end(), found.begin(), found.end());
  }
  return lines;
}

std::string DBSchemaColumnType(const om::TOmProperty& aProperty, const om::TomSqlDialect& aDialect) {
  return std::string(KindFactsFor(aProperty).*aDialect.ColumnType);
}

std::vector<std::string> DBSchemaStatements(const om::TomSqlDialect& aDialect) {
  std::vector<std::string> statements;
  const TomDBContactField& field = *TomDBContactField::GetTypedTemplate();
  AppendTableStatements(statements, field, field.PropertiesCount(), aDialect);
  const TomDBUser& user = *TomDBUser::GetTypedTemplate();
  AppendTableStatements(statements, user, user.PropertiesCount(), aDialect);
  // Only the fixed columns: custom ones are added with their definitions.
  const std::unique_ptr<TomDBContact> contact = TomDBContact::CreateWithoutCustomFields();
  AppendTableStatements(statements, *contact, TomDBContact::kFixedPropertyCount, aDialect);
  const TomdbGlobalSetting& setting = *TomdbGlobalSetting::GetTypedTemplate();
  AppendTableStatements(statements, setting, setting.PropertiesCount(), aDialect);
  return statements;
}

std::string DBSchemaColumnType(const om::TOmProperty& aProperty) {
  return DBSchemaColumnType(aProperty, om::SqliteDialect());
}

std::vector<std::string> DBSchemaStatements() { return DBSchemaStatements(om::SqliteDialect()); }

std::string DBSchemaColumnTypePg(const om::TOmProperty& aProperty) {
  return DBSchemaColumnType(aProperty, om::PgDialect());
}

std::vector<std::string> DBSchemaStatementsPg() { return DBSchemaStatements(om::PgDialect()); }

std::vector<std::string> CreateDBSchema(om::IomDBEngine& aEngine) {
  const om::TomSqlDialect& dialect = DialectOf(aEngine);
  const std::vector<std::string> statements = DBSchemaStatements(dialect);
  std::vector<std::string> blocked;
  aEngine.RunInTransaction([&] {
    blocked.clear();
    for (const std::string& sql : statements) Execute(aEngine, sql);
    // An index that rows break would fail and take the whole schema with it;
    // it is left out, and the rows named, so that they can be mended first.
    for (const TUniqueRule& rule : UniqueRules()) {
      const std::vector<std::string> duplicates = DuplicatesOf(aEngine, rule);
      if (duplicates.empty()) {
        Execute(aEngine, UniqueIndexStatement(rule, dialect));
        continue;
      }
      std::string line = "The unique index " + om::Utf16ToUtf8(TableOf(rule)) + "_" +
                         rule.IndexName + " was not created: ";
      for (std::size_t i = 0; i < duplicates.size(); ++i)
        line += (i == 0 ? "" : "; ") + duplicates[i];
      blocked.push_back(std::move(line));
    }
  });
  return blocked;
}

void AddContactCustomField(om::IomDBEngine& aEngine, TomDBContactField& aField) {
  if (aField.ContactFieldInt().Value() > 0) {
    throw om::Exception("The custom field is stored already");
  }
  if (!om::SameTextAscii(aField.TableName().Value(), u"CONTACTS")) {
    throw om::Exception("A custom contact field must name table CONTACTS");
  }
  const TContactCustomFieldRec rec = TomDBContact::CustomFieldRec(aField);
  if (rec.PropDef.FieldName.IsEmpty()) throw om::Exception("The custom field has no FIELD_NAME");
  const std::unique_ptr<om::TOmProperty> column = rec.PropClass.Create(&rec.PropDef);

  const std::int32_t keyBefore = aField.ContactFieldInt().RawValue();
  const bool keyWasNull = aField.ContactFieldInt().IsNull();
  const bool keyWasDirty = aField.ContactFieldInt().IsDirty();
  try {
    aEngine.RunInTransaction([&] {
      Execute(aEngine,
              "ALTER TABLE CONTACTS ADD COLUMN " + ColumnDefinition(*column, DialectOf(aEngine)));
      aEngine.Update(aField);
    });
  } catch (...) {
    // The row is gone with the rollback, so the field must look new again.
    aField.ContactFieldInt().LoadValue(keyWasNull, om::TValue(keyBefore));
    aField.ContactFieldInt().SetIsDirty(keyWasDirty);
    throw;
  }
}
