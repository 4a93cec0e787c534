// Schema statements built from the record classes' column definitions, so the
// tables and the classes cannot drift apart. Names go through the engine's
// identifier rule, which also covers custom field names read from the database.
#include "u_omDBSchema.h"

#include <memory>
#include <utility>

#include "omProperties.h"
#include "omSqliteDatabaseEngine.h"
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

std::string ColumnDefinition(const om::TOmProperty& aProperty) {
  std::string sql = om::SqlFieldName(aProperty.FieldName());
  if (aProperty.IsPrimaryKey()) return sql + " INTEGER PRIMARY KEY";
  return sql + " " + DBSchemaColumnType(aProperty);
}

// CREATE TABLE for the first aCount stored columns of aRecord, and the UNIQUE
// index on its record-GUID column.
void AppendTableStatements(std::vector<std::string>& aStatements, const om::TOmObject& aRecord,
                           std::int32_t aCount) {
  const auto* table = dynamic_cast<const om::IOmDbTable*>(&aRecord);
  const std::u16string tableName = table->GetTableName();
  std::string sql = "CREATE TABLE IF NOT EXISTS " + om::SqlTableName(tableName) + " (";
  bool first = true;
  for (std::int32_t i = 0; i < aCount; ++i) {
    const om::TOmProperty& property = *aRecord.GetProperty(i);
    if (property.IsTransient()) continue;
    if (!first) sql += ", ";
    sql += ColumnDefinition(property);
    first = false;
  }
  sql += ")";
  aStatements.push_back(std::move(sql));

  if (const om::TOmProperty* guid = aRecord.RecordGuid()) {
    const std::string indexName =
        om::Utf16ToUtf8(tableName) + "_" + std::string(guid->FieldName()) + "_UNIQUE";
    aStatements.push_back("CREATE UNIQUE INDEX IF NOT EXISTS " +
                          om::SqlTableName(om::Utf8ToUtf16(indexName)) + " ON " +
                          om::SqlTableName(tableName) + " (" +
                          om::SqlFieldName(guid->FieldName()) + ")");
  }
}

}  // namespace

std::string DBSchemaColumnType(const om::TOmProperty& aProperty) {
  using namespace om;
  if (dynamic_cast<const TomIntegerProperty*>(&aProperty) ||
      dynamic_cast<const TomInt64Property*>(&aProperty) ||
      dynamic_cast<const TomBooleanProperty*>(&aProperty)) {
    return "INTEGER";
  }
  if (dynamic_cast<const TomDoubleProperty*>(&aProperty)) return "REAL";
  // Amounts are SQL numbers, so that SQL compares and sorts them by value.
  if (dynamic_cast<const TomCurrencyProperty*>(&aProperty)) return "NUMERIC";
  if (dynamic_cast<const TomStringProperty*>(&aProperty) ||
      dynamic_cast<const TomGuidProperty*>(&aProperty) ||
      dynamic_cast<const TomDateTimeProperty*>(&aProperty)) {
    return "TEXT";
  }
  throw Exception("No column type for property " + std::string(aProperty.FieldName()) +
                  " of class " + std::string(aProperty.ClassName()));
}

std::vector<std::string> DBSchemaStatements() {
  std::vector<std::string> statements;
  const TomDBContactField& field = *TomDBContactField::GetTypedTemplate();
  AppendTableStatements(statements, field, field.PropertiesCount());
  const TomDBUser& user = *TomDBUser::GetTypedTemplate();
  AppendTableStatements(statements, user, user.PropertiesCount());
  // Only the fixed columns: custom ones are added with their definitions.
  const std::unique_ptr<TomDBContact> contact = TomDBContact::CreateWithoutCustomFields();
  AppendTableStatements(statements, *contact, TomDBContact::kFixedPropertyCount);
  const TomdbGlobalSetting& setting = *TomdbGlobalSetting::GetTypedTemplate();
  AppendTableStatements(statements, setting, setting.PropertiesCount());
  return statements;
}

void CreateDBSchema(om::IomDBEngine& aEngine) {
  const std::vector<std::string> statements = DBSchemaStatements();
  aEngine.RunInTransaction([&] {
    for (const std::string& sql : statements) Execute(aEngine, sql);
  });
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
      Execute(aEngine, "ALTER TABLE CONTACTS ADD COLUMN " + ColumnDefinition(*column));
      aEngine.Update(aField);
    });
  } catch (...) {
    // The row is gone with the rollback, so the field must look new again.
    aField.ContactFieldInt().LoadValue(keyWasNull, om::TValue(keyBefore));
    aField.ContactFieldInt().SetIsDirty(keyWasDirty);
    throw;
  }
}
