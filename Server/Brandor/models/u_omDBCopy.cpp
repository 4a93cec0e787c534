// Copying a database between engines through the record classes. Records are
// written by the destination engine as new objects, which gives each a key of the
// destination's choosing; one statement per record then moves it to the key it
// had, in ascending key order so that no key is ever taken twice (SQLite gives a
// new row the largest key plus one; PostgreSQL's identity is first moved past the
// largest key copied).
#include "u_omDBCopy.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "omProperties.h"
#include "omSqlEngine.h"
#include "u_omDBContact.h"
#include "u_omDBContactField.h"
#include "u_omDBSchema.h"
#include "u_omdbGlobalSetting.h"
#include "u_omdbUser.h"

namespace {

class TCopyCommand final : public om::IomDBCommand {
 public:
  explicit TCopyCommand(const std::string& aSql) : fSql(om::Utf8ToUtf16(aSql)) {}
  std::u16string GetCommand() const override { return fSql; }

 private:
  std::u16string fSql;
};

std::int64_t Scalar(om::IomDBEngine& aEngine, const std::string& aSql) {
  const TCopyCommand command(aSql);
  return aEngine.Count(&command);
}

void Execute(om::IomDBEngine& aEngine, const std::string& aSql) {
  const TCopyCommand command(aSql);
  aEngine.ExecuteCmd(&command);
}

struct TTableParts {
  std::string Table;  // as the class names it
  om::TomIntegerProperty* Key;
  om::TOmProperty* Guid;
};

TTableParts PartsOf(om::TOmObject& aObject) {
  auto& table = dynamic_cast<om::IOmDbTable&>(aObject);
  auto& dbObject = dynamic_cast<om::IomDBObject&>(aObject);
  auto& identity = dynamic_cast<om::IomObjectIdentity&>(aObject);
  return {om::Utf16ToUtf8(table.GetTableName()),
          &dynamic_cast<om::TomIntegerProperty&>(*dbObject.GetPrimaryInt()),
          identity.GetObjectId()};
}

// Every record of aClass in aSource, by ascending key.
std::unique_ptr<om::TomObjectSet> LoadAll(om::IomDBEngine& aSource, om::TomObjectClass aClass) {
  auto set = std::make_unique<om::TomObjectSet>(aClass);
  const TTableParts parts = PartsOf(*aClass.GetTemplate());
  aSource.Query(*set, nullptr, om::TomPropArray{parts.Key}, -1);
  return set;
}

// The first stored column whose values differ between aA and aB; empty when none.
std::string FirstDifference(const om::TOmObject& aA, const om::TOmObject& aB) {
  if (aA.PropertiesCount() != aB.PropertiesCount()) return "(the number of columns)";
  for (std::int32_t i = 0; i < aA.PropertiesCount(); ++i) {
    const om::TOmProperty& a = *aA.GetProperty(i);
    const om::TOmProperty& b = *aB.GetProperty(i);
    if (a.IsTransient()) continue;
    if (a.IsNull() && b.IsNull()) continue;  // Compare does not answer 0 for two nulls
    if (a.IsNull() != b.IsNull() || a.Compare(b) != 0) return std::string(a.FieldName());
  }
  return {};
}

class TCopier {
 public:
  TCopier(om::IomDBEngine& aSource, om::IomDBEngine& aDest, const TDBCopyProgress& aProgress)
      : fSource(aSource),
        fDest(aDest),
        fProgress(aProgress),
        fDestDialect(dynamic_cast<om::IomSqlDBEngine*>(&aDest)) {}

  // Writes every object of aSet into the destination under its own key;
  // aWrite inserts one object that looks new.
  std::int64_t CopySet(om::TomObjectSet& aSet, const std::function<void(om::TOmObject&)>& aWrite) {
    const std::int64_t total = aSet.Count();
    if (total == 0) return 0;
    const TTableParts first = PartsOf(*aSet.GetObject(0));
    if (fDestDialect != nullptr) {
      const auto& last = PartsOf(*aSet.GetObject(aSet.Count() - 1));
      const std::string sql = fDestDialect->Dialect().KeySequenceSql(
          first.Table, first.Key->FieldName(), std::int64_t{last.Key->Value()} + 1);
      if (!sql.empty()) Scalar(fDest, sql);
    }
    for (std::int32_t i = 0; i < aSet.Count(); ++i) {
      om::TOmObject& object = *aSet.GetObject(i);
      const TTableParts parts = PartsOf(object);
      const std::int32_t key = parts.Key->Value();
      parts.Key->SetValue(0);  // new to the destination
      aWrite(object);
      const std::int32_t given = parts.Key->Value();
      if (given != key) {
        Execute(fDest, "UPDATE " + parts.Table + " SET " + std::string(parts.Key->FieldName()) +
                           " = " + std::to_string(key) + " WHERE " +
                           std::string(parts.Key->FieldName()) + " = " + std::to_string(given));
        parts.Key->SetValue(key);
      }
      if (fProgress) fProgress(parts.Table, i + 1, total);
    }
    return total;
  }

  // Counts match, and the first, middle and last record reload equal.
  void Verify(om::TomObjectSet& aSet, om::TomObjectClass aClass) {
    const TTableParts parts = PartsOf(*aClass.GetTemplate());
    const std::int64_t stored = Scalar(fDest, "select count(*) from " + parts.Table);
    if (stored != aSet.Count())
      throw om::Exception("Copy check failed: " + parts.Table + " holds " + std::to_string(stored) +
                          " rows instead of " + std::to_string(aSet.Count()));
    if (aSet.Count() == 0) return;
    // The objects of aSet were reloaded from the destination by their inserts, so
    // the originals are read from the source afresh.
    for (std::int32_t i : {0, aSet.Count() / 2, aSet.Count() - 1}) {
      const auto& guid = dynamic_cast<om::TomGuidProperty&>(*PartsOf(*aSet.GetObject(i)).Guid);
      const std::unique_ptr<om::TOmObject> original = aClass.Create();
      fSource.Query(*original, guid.Value());
      const std::unique_ptr<om::TOmObject> copy = aClass.Create();
      fDest.Query(*copy, guid.Value());
      const std::string column = FirstDifference(*original, *copy);
      if (!column.empty())
        throw om::Exception("Copy check failed: " + parts.Table + " key " +
                            std::to_string(PartsOf(*original).Key->Value()) +
                            " reads back with another " + column);
    }
  }

 private:
  om::IomDBEngine& fSource;
  om::IomDBEngine& fDest;
  const TDBCopyProgress& fProgress;
  om::IomSqlDBEngine* fDestDialect;  // null for an engine that names no dialect
};

}  // namespace

TDBCopyCounts CopyDatabase(om::IomDBEngine& aSource, om::IomDBEngine& aDest,
                           const TDBCopyProgress& aProgress) {
  struct TResetContacts {
    ~TResetContacts() { TomDBContact::ResetTemplate(); }
  } resetContacts;
  TomDBContact::ResetTemplate();
  TomDBContact::LoadCustomFields(&aSource);

  const auto fields = LoadAll(aSource, TomDBContactField::Class());
  const auto users = LoadAll(aSource, TomDBUser::Class());
  const auto contacts = LoadAll(aSource, TomDBContact::Class());
  const auto settings = LoadAll(aSource, TomdbGlobalSetting::Class());

  TDBCopyCounts counts;
  aDest.RunInTransaction([&] {
    CreateDBSchema(aDest);
    for (const char* table : {"CONTACTFIELDS", "USERS", "CONTACTS", "GLOBALSETTINGS"}) {
      const std::int64_t held = Scalar(aDest, std::string("select count(*) from ") + table);
      if (held != 0)
        throw om::Exception("The destination database holds records already (" +
                            std::to_string(held) + " in " + table +
                            "); copy into an empty database");
    }
    TCopier copier(aSource, aDest, aProgress);
    counts.ContactFields = copier.CopySet(*fields, [&](om::TOmObject& aObject) {
      auto& field = static_cast<TomDBContactField&>(aObject);
      if (om::SameTextAscii(field.TableName().Value(), u"CONTACTS"))
        AddContactCustomField(aDest, field);  // its column, then its row
      else
        aDest.Update(field);
    });
    auto plain = [&](om::TOmObject& aObject) { aDest.Update(aObject); };
    counts.Users = copier.CopySet(*users, plain);
    counts.Contacts = copier.CopySet(*contacts, plain);
    counts.Settings = copier.CopySet(*settings, plain);
    copier.Verify(*fields, TomDBContactField::Class());
    copier.Verify(*users, TomDBUser::Class());
    copier.Verify(*contacts, TomDBContact::Class());
    copier.Verify(*settings, TomdbGlobalSetting::Class());
  });
  return counts;
}
