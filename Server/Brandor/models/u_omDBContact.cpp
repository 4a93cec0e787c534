// The contact record: its fixed columns and the custom fields read from
// "CONTACTFIELDS".
//
// A "FIELD_NAME" comes from the database, so it is outside input. It is kept as
// it stands (trimmed and cut to the definition's width): the storage engine quotes
// every name that is not a plain identifier, so no name can change what a
// statement does, and refusing odd names here would hide columns that exist.
#include "u_omDBContact.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "omText.h"
#include "u_omDBContactField.h"

namespace {

constexpr std::string_view kOmUnitName = "u_omDBContact";

// The definitions published for the class, shared by every thread.
struct TClassCustomFieldDefs {
  std::mutex Lock;                  // guards the members below; never held while the engine runs
  TContactCustomFieldDefsPtr Defs;  // null until loaded; an empty block is "no fields"
  std::uint64_t Generation = 0;     // counts loads started and resets
};

TClassCustomFieldDefs& ClassCustomFieldDefs() {
  static TClassCustomFieldDefs defs;
  return defs;
}

// aText without its leading and trailing spaces and control characters.
std::u16string_view TrimControls(std::u16string_view aText) {
  while (!aText.empty() && aText.front() < 33) aText.remove_prefix(1);
  while (!aText.empty() && aText.back() < 33) aText.remove_suffix(1);
  return aText;
}

struct TFieldKind {
  std::u16string_view TypeName;
  om::TomPropertyClass PropClass;
  om::TOmPropFlagsSet Flags;
};

// The property kind for a "FIELD_TYPE"; text for an unknown or empty name.
TFieldKind FieldKindOf(std::u16string_view aFieldType) {
  const std::array<TFieldKind, 7> kinds{{
      {u"Date", om::TomPropertyClass::Of<om::TomDateProperty>(), {om::pfNullable}},
      {u"Character", om::TomPropertyClass::Of<om::TomStringProperty>(), {}},
      {u"Memo", om::TomPropertyClass::Of<om::TomStringProperty>(), {}},
      {u"Number", om::TomPropertyClass::Of<om::TomIntegerProperty>(), {}},
      {u"PickList", om::TomPropertyClass::Of<om::TomStringProperty>(), {}},
      {u"Decimal", om::TomPropertyClass::Of<om::TomCurrencyProperty>(), {}},
      {u"YesNo", om::TomPropertyClass::Of<om::TomBooleanProperty>(), {}},
  }};
  for (const TFieldKind& kind : kinds) {
    if (om::SameTextAscii(kind.TypeName, aFieldType)) return kind;
  }
  return {u"", om::TomPropertyClass::Of<om::TomStringProperty>(), {}};
}

// Refuses a definition whose column is one of the fixed columns: the custom
// property would take the fixed one's place in every statement and blank it.
void CheckNotAFixedColumn(const TContactCustomFieldRec& aRec) {
  const std::string_view name = aRec.PropDef.FieldName;
  static constexpr std::array<const om::TOmPropertyDef*, TomDBContact::kFixedPropertyCount> kFixed{
      &TomDBContact::kContactInt, &TomDBContact::kContactId,   &TomDBContact::kName,
      &TomDBContact::kCompany,    &TomDBContact::kTitle,       &TomDBContact::kAddress1,
      &TomDBContact::kAddress2,   &TomDBContact::kCity,        &TomDBContact::kState,
      &TomDBContact::kPostalCode, &TomDBContact::kCountry,     &TomDBContact::kPhoneNumber,
      &TomDBContact::kFaxNumber,  &TomDBContact::kEmail,       &TomDBContact::kExtension,
      &TomDBContact::kProductInt, &TomDBContact::kCategoryInt, &TomDBContact::kFirstName,
      &TomDBContact::kLastName,   &TomDBContact::kCreatedOn,   &TomDBContact::kCreatedBy,
      &TomDBContact::kModifiedOn, &TomDBContact::kModifiedBy,  &TomDBContact::kNotes,
      &TomDBContact::kExternalId};
  for (const om::TOmPropertyDef* fixed : kFixed) {
    // SQL matches column names without regard to the case of ASCII letters.
    if (om::SameTextAscii(std::string_view(fixed->FieldName), name)) {
      throw om::Exception("Custom field \"" + om::Utf16ToUtf8(om::AnsiToUtf16(name)) +
                          "\" of \"CONTACTS\" repeats a fixed column of the table");
    }
  }
}

TContactCustomFieldRec MakeCustomFieldRec(const TomDBContactField& aField) {
  const TFieldKind kind = FieldKindOf(aField.FieldType().Value());
  // TShortString cuts to its width; the ANSI conversion maps unknown characters to '?'.
  const om::AnsiString name = om::Utf16ToAnsi(TrimControls(aField.FieldName().Value()));
  const om::AnsiString caption = om::Utf16ToAnsi(TrimControls(aField.Prompt().Value()));
  return TContactCustomFieldRec{om::TOmPropertyDef{om::TShortString<40>(std::string_view(name)),
                                                   om::TShortString<50>(std::string_view(caption)),
                                                   kind.Flags, om::NewPropertyDefGeneration()},
                                kind.PropClass};
}

}  // namespace

std::unique_ptr<TomDBContact> TomDBContact::CreateWithoutCustomFields() {
  return std::unique_ptr<TomDBContact>(
      new TomDBContact(std::make_shared<const TContactCustomFieldDefs>()));
}

TContactCustomFieldRec TomDBContact::CustomFieldRec(const TomDBContactField& aField) {
  return MakeCustomFieldRec(aField);
}

TomDBContact::TomDBContact() {
  // The block read or loaded here is the one used, whatever other threads
  // publish or reset meanwhile.
  TContactCustomFieldDefsPtr defs = PublishedDefinitions();
  if (!defs) defs = LoadDefinitions(nullptr);
  fCustomFieldDefs = std::move(defs);
  CreateProperties();
}

TomDBContact::TomDBContact(TContactCustomFieldDefsPtr aDefs) {
  fCustomFieldDefs = std::move(aDefs);
  CreateProperties();
}

std::unique_ptr<om::TOmObject> TomDBContact::Clone() const {
  std::unique_ptr<TomDBContact> copy(new TomDBContact(fCustomFieldDefs));
  CopyTo(copy.get());
  return copy;
}

void TomDBContact::CreateProperties() {
  fContactInt = NewProperty<om::TomIntegerProperty>(kContactInt);
  fContactId = NewProperty<om::TomGuidProperty>(kContactId, om::NewGuid());
  fName = NewProperty<om::TomStringProperty>(kName);
  fCompany = NewProperty<om::TomStringProperty>(kCompany);
  fTitle = NewProperty<om::TomStringProperty>(kTitle);
  fAddress1 = NewProperty<om::TomStringProperty>(kAddress1);
  fAddress2 = NewProperty<om::TomStringProperty>(kAddress2);
  fCity = NewProperty<om::TomStringProperty>(kCity);
  fState = NewProperty<om::TomStringProperty>(kState);
  fPostalCode = NewProperty<om::TomStringProperty>(kPostalCode);
  fCountry = NewProperty<om::TomStringProperty>(kCountry);
  fPhoneNumber = NewProperty<om::TomStringProperty>(kPhoneNumber);
  fFaxNumber = NewProperty<om::TomStringProperty>(kFaxNumber);
  fEmail = NewProperty<om::TomStringProperty>(kEmail);
  fExtension = NewProperty<om::TomStringProperty>(kExtension);
  fProductInt = NewProperty<om::TomIntegerProperty>(kProductInt);
  fCategoryInt = NewProperty<om::TomIntegerProperty>(kCategoryInt);
  fFirstName = NewProperty<om::TomStringProperty>(kFirstName);
  fLastName = NewProperty<om::TomStringProperty>(kLastName);
  fCreatedOn = NewProperty<om::TomDateTimeProperty>(kCreatedOn);
  fCreatedBy = NewProperty<om::TomIntegerProperty>(kCreatedBy);
  fModifiedOn = NewProperty<om::TomDateTimeProperty>(kModifiedOn);
  fModifiedBy = NewProperty<om::TomIntegerProperty>(kModifiedBy);
  fNotes = NewProperty<om::TomStringProperty>(kNotes);
  fExternalId = NewProperty<om::TomStringProperty>(kExternalId);

  fCustomFields.reserve(fCustomFieldDefs->size());
  for (const TContactCustomFieldRec& def : *fCustomFieldDefs) {
    fCustomFields.push_back(&def.PropClass.CreateIn(*this, &def.PropDef));
  }
}

void TomDBContact::LoadCustomFields(om::IomDBEngine* DB) { LoadDefinitions(DB); }

TContactCustomFieldDefsPtr TomDBContact::LoadDefinitions(om::IomDBEngine* DB) {
  TClassCustomFieldDefs& published = ClassCustomFieldDefs();
  std::uint64_t generation = 0;
  {
    const std::lock_guard<std::mutex> guard(published.Lock);
    published.Defs.reset();
    generation = ++published.Generation;
  }
  om::IomDBEngine* engine = DB != nullptr ? DB : om::DBEngine;
  OM_ASSERT(engine != nullptr, "Unable to locate database engine.");

  om::TomObjectSet fields(TomDBContactField::Class());
  // A fixed condition: nothing from outside goes into it.
  engine->Query(fields, std::make_shared<om::TomSimpleCriteria>(u"TABLE_NAME like 'CONTACTS'"),
                om::TomPropArray{}, -1);

  auto defs = std::make_shared<TContactCustomFieldDefs>();
  defs->reserve(static_cast<std::size_t>(fields.Count()));
  for (const om::TOmObject* object : fields) {
    defs->push_back(MakeCustomFieldRec(dynamic_cast<const TomDBContactField&>(*object)));
    CheckNotAFixedColumn(defs->back());
  }
  TContactCustomFieldDefsPtr loaded = std::move(defs);
  const std::lock_guard<std::mutex> guard(published.Lock);
  // A reset or a newer load since this one began wins: what was read here may
  // be older than what made the reset.
  if (published.Generation == generation) published.Defs = loaded;
  return loaded;
}

void TomDBContact::ResetTemplate() {
  // Definitions first: a template built after this point loads them anew, and
  // one begun before is not kept by the class (see TomClass::ResetTemplate).
  {
    TClassCustomFieldDefs& published = ClassCustomFieldDefs();
    const std::lock_guard<std::mutex> guard(published.Lock);
    published.Defs.reset();
    ++published.Generation;
  }
  om::TomClass<TomDBContact, "TomDBContact">::ResetTemplate();
}

TContactCustomFieldDefsPtr TomDBContact::CustomFieldDefs() {
  static const TContactCustomFieldDefsPtr kEmpty =
      std::make_shared<const TContactCustomFieldDefs>();
  TContactCustomFieldDefsPtr defs = PublishedDefinitions();
  return defs ? defs : kEmpty;
}

TContactCustomFieldDefsPtr TomDBContact::PublishedDefinitions() {
  TClassCustomFieldDefs& published = ClassCustomFieldDefs();
  const std::lock_guard<std::mutex> guard(published.Lock);
  return published.Defs;
}

om::TOmProperty* TomDBContact::GetCustomField(std::int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= GetCustomFieldCount()) return nullptr;
  return fCustomFields[static_cast<std::size_t>(aIndex)];
}

std::u16string TomDBContact::GetCustomCaption(std::int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= GetCustomFieldCount()) return {};
  return om::AnsiToUtf16((*fCustomFieldDefs)[static_cast<std::size_t>(aIndex)].PropDef.Caption);
}
