// The help desk's contacts (table "CONTACTS"): 25 fixed columns followed by one
// column per custom field that "CONTACTFIELDS" defines for the table, so the
// shape of a contact follows the database it was opened on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "omCore.h"
#include "omProperties.h"

class TomDBContactField;

// The definition of one custom contact field, made at run time from a
// "CONTACTFIELDS" row.
struct TContactCustomFieldRec {
  om::TOmPropertyDef PropDef;      // column name (trimmed, at most 40), prompt, flags
  om::TomPropertyClass PropClass;  // the property kind made for the field
};

// One loaded set of custom field definitions. Never changed once published: a
// reload makes a new block. Custom properties point into the block they were
// made from, so every contact holds the block it was built with and the
// definitions stay valid for as long as any contact made from them lives.
using TContactCustomFieldDefs = std::vector<TContactCustomFieldRec>;
using TContactCustomFieldDefsPtr = std::shared_ptr<const TContactCustomFieldDefs>;

// Keeps a contact's definitions block. A base of TomDBContact placed before the
// object part, so that it is destroyed after the properties that point into it.
class TomDBContactDefsHolder {
 protected:
  TContactCustomFieldDefsPtr fCustomFieldDefs;  // the block this contact was built with
};

// A row of "CONTACTS". The object owns its properties, custom ones included, and
// shares its definitions block with the class and the other contacts made from
// it. Loading, resetting and creating contacts are safe from any thread: the
// class-wide definitions are guarded, and each contact keeps the block it was
// built with.
class TomDBContact : private TomDBContactDefsHolder,
                     public om::TomClass<TomDBContact, "TomDBContact">,
                     public om::IomObjectIdentity,
                     public om::IOmDbTable,
                     public om::IomDBObject {
 public:
  static constexpr om::TOmPropertyDef kContactInt{
      "CONTACT_INT", "", {om::pfReadOnly, om::pfPrimaryKey}};
  static constexpr om::TOmPropertyDef kContactId{"CONTACT_ID", "", {om::pfRecordGuid}};
  static constexpr om::TOmPropertyDef kName{"CONTACT_NAME", "", {}};
  static constexpr om::TOmPropertyDef kCompany{"COMPANY_NAME", "", {}};
  static constexpr om::TOmPropertyDef kTitle{"TITLE", "", {}};
  static constexpr om::TOmPropertyDef kAddress1{"ADDRESS1", "", {}};
  static constexpr om::TOmPropertyDef kAddress2{"ADDRESS2", "", {}};
  static constexpr om::TOmPropertyDef kCity{"CITY", "", {}};
  static constexpr om::TOmPropertyDef kState{"STATE", "", {}};
  static constexpr om::TOmPropertyDef kPostalCode{"POSTALCODE", "", {}};
  static constexpr om::TOmPropertyDef kCountry{"COUNTRY", "", {}};
  static constexpr om::TOmPropertyDef kPhoneNumber{"PHONE", "", {}};
  static constexpr om::TOmPropertyDef kFaxNumber{"FAX", "", {}};
  static constexpr om::TOmPropertyDef kEmail{"EMAIL", "", {}};
  static constexpr om::TOmPropertyDef kExtension{"EXTENSION", "", {}};
  static constexpr om::TOmPropertyDef kProductInt{"PRODUCT_INT", "", {om::pfNullable}};
  static constexpr om::TOmPropertyDef kCategoryInt{"CATEGORY_INT", "", {om::pfNullable}};
  static constexpr om::TOmPropertyDef kFirstName{"FIRSTNAME", "", {}};
  static constexpr om::TOmPropertyDef kLastName{"LASTNAME", "", {}};
  static constexpr om::TOmPropertyDef kCreatedOn{"CREATED_ON", "", {}};
  static constexpr om::TOmPropertyDef kCreatedBy{"CREATED_BY", "", {}};
  static constexpr om::TOmPropertyDef kModifiedOn{"MODIFIED_ON", "", {}};
  static constexpr om::TOmPropertyDef kModifiedBy{"MODIFIED_BY", "", {}};
  static constexpr om::TOmPropertyDef kNotes{"NOTES", "", {}};
  static constexpr om::TOmPropertyDef kExternalId{"EXTERNAL_ID", "", {om::pfNullable}};

  // The number of fixed properties; custom ones follow them.
  static constexpr std::int32_t kFixedPropertyCount = 25;

  // A new contact with the fixed defaults and one property per custom field.
  // Loads the class-wide definitions through om::DBEngine first when none are
  // loaded; a load that found no row for "CONTACTS" counts as loaded. Raises
  // what LoadCustomFields raises; the contact is then not made.
  TomDBContact();

  // Reads the custom field definitions of "CONTACTS" from "CONTACTFIELDS" through
  // DB, or om::DBEngine when DB is null, and publishes them class-wide. Raises
  // om::EAssertionFailed "Unable to locate database engine." when both are null,
  // and passes the engine's errors on; in both cases the class-wide definitions
  // are left empty. Contacts made earlier keep their own definitions. Raises
  // om::Exception naming the field when a definition repeats a fixed column.
  static void LoadCustomFields(om::IomDBEngine* DB = nullptr);
  // Retires the template and empties the class-wide definitions, so that the next
  // contact or template loads them again. Contacts made earlier, and the retired
  // template, stay valid.
  static void ResetTemplate();
  // The class-wide definitions now published; an empty block when none are, or
  // when none are loaded.
  static TContactCustomFieldDefsPtr CustomFieldDefs();

  // A contact with the fixed properties only; never asks the engine. Describes
  // the fixed shape of "CONTACTS" (the schema is made from it).
  static std::unique_ptr<TomDBContact> CreateWithoutCustomFields();
  // The definition a "CONTACTFIELDS" row gives: its trimmed column name and
  // prompt, and the property kind its "FIELD_TYPE" names (text when unknown).
  static TContactCustomFieldRec CustomFieldRec(const TomDBContactField& aField);

  // A new contact with the same values, built with this contact's own custom
  // field definitions (not the class-wide ones, which a reload may have changed),
  // so that source and clone always have the same columns. Never asks the engine.
  std::unique_ptr<om::TOmObject> Clone() const override;

  // Custom property aIndex, or null outside 0..GetCustomFieldCount()-1.
  om::TOmProperty* GetCustomField(std::int32_t aIndex) const;
  // The caption of custom field aIndex, or empty outside the range. Read from the
  // definitions this contact was built with.
  std::u16string GetCustomCaption(std::int32_t aIndex) const;
  std::int32_t GetCustomFieldCount() const {
    return static_cast<std::int32_t>(fCustomFields.size());
  }

  om::TOmProperty* GetObjectId() override { return fContactId; }
  std::u16string GetTableName() const override { return u"CONTACTS"; }
  om::TOmProperty* GetPrimaryInt() override { return fContactInt; }

  om::TomIntegerProperty& ContactInt() const { return *fContactInt; }
  om::TomGuidProperty& ContactId() const { return *fContactId; }
  om::TomStringProperty& Name() const { return *fName; }
  om::TomStringProperty& Company() const { return *fCompany; }
  om::TomStringProperty& Title() const { return *fTitle; }
  om::TomStringProperty& Address1() const { return *fAddress1; }
  om::TomStringProperty& Address2() const { return *fAddress2; }
  om::TomStringProperty& City() const { return *fCity; }
  om::TomStringProperty& State() const { return *fState; }
  om::TomStringProperty& PostalCode() const { return *fPostalCode; }
  om::TomStringProperty& Country() const { return *fCountry; }
  om::TomStringProperty& PhoneNumber() const { return *fPhoneNumber; }
  om::TomStringProperty& FaxNumber() const { return *fFaxNumber; }
  om::TomStringProperty& Email() const { return *fEmail; }
  om::TomStringProperty& Extension() const { return *fExtension; }
  om::TomIntegerProperty& ProductInt() const { return *fProductInt; }
  om::TomIntegerProperty& CategoryInt() const { return *fCategoryInt; }
  om::TomStringProperty& FirstName() const { return *fFirstName; }
  om::TomStringProperty& LastName() const { return *fLastName; }
  om::TomDateTimeProperty& CreatedOn() const { return *fCreatedOn; }
  om::TomIntegerProperty& CreatedBy() const { return *fCreatedBy; }
  om::TomDateTimeProperty& ModifiedOn() const { return *fModifiedOn; }
  om::TomIntegerProperty& ModifiedBy() const { return *fModifiedBy; }
  om::TomStringProperty& Notes() const { return *fNotes; }
  om::TomStringProperty& ExternalId() const { return *fExternalId; }

 private:
  // All borrowed from the property list of the base, which owns them.
  om::TomIntegerProperty* fContactInt;
  om::TomGuidProperty* fContactId;
  om::TomStringProperty* fName;
  om::TomStringProperty* fCompany;
  om::TomStringProperty* fTitle;
  om::TomStringProperty* fAddress1;
  om::TomStringProperty* fAddress2;
  om::TomStringProperty* fCity;
  om::TomStringProperty* fState;
  om::TomStringProperty* fPostalCode;
  om::TomStringProperty* fCountry;
  om::TomStringProperty* fPhoneNumber;
  om::TomStringProperty* fFaxNumber;
  om::TomStringProperty* fEmail;
  om::TomStringProperty* fExtension;
  om::TomIntegerProperty* fProductInt;
  om::TomIntegerProperty* fCategoryInt;
  om::TomStringProperty* fFirstName;
  om::TomStringProperty* fLastName;
  om::TomDateTimeProperty* fCreatedOn;
  om::TomIntegerProperty* fCreatedBy;
  om::TomDateTimeProperty* fModifiedOn;
  om::TomIntegerProperty* fModifiedBy;
  om::TomStringProperty* fNotes;
  om::TomStringProperty* fExternalId;
  std::vector<om::TOmProperty*> fCustomFields;  // the custom properties, in definition order

  // Builds the fixed properties, then one custom property per entry of aDefs.
  explicit TomDBContact(TContactCustomFieldDefsPtr aDefs);
  void CreateProperties();
  // LoadCustomFields, answering the block it read (also when a reset or another
  // load meanwhile kept it from being published).
  static TContactCustomFieldDefsPtr LoadDefinitions(om::IomDBEngine* DB);
  // The block published now; null while none is loaded.
  static TContactCustomFieldDefsPtr PublishedDefinitions();
};
