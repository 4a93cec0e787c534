// TomRelation: a parent object's link to its item objects, and the SQL condition
// that selects those items.
//
// The relation keeps positions, not properties: the parent's key is looked up in
// whichever object is the parent now (MapToParent may change it), the referring
// property in whichever item is at hand, so one relation serves every item.
#include <string>
#include <utility>

#include "omCore.h"
#include "omSqlText.h"

namespace om {

namespace {
constexpr std::string_view kOmUnitName = "omCore";
}  // namespace

TomRelation::TomRelation(TOmObject* ParentObject, pOmRelationDef aRelationDef,
                         const TOmProperty* aParentProperty, const TOmProperty* aItemProperty,
                         std::unique_ptr<TomObjectSet> aItems, bool aDelayLoad)
    : fRelationDef(aRelationDef),
      fItems(std::move(aItems)),
      fParentPropIdx(aParentProperty != nullptr ? aParentProperty->Index() : -1),
      fItemPropIdx(aItemProperty != nullptr ? aItemProperty->Index() : -1),
      fDelayLoad(aDelayLoad) {
  OM_ASSERT(fRelationDef != nullptr, "Internal Error (parameter aRelationDef not assigned).");
  OM_ASSERT(fItems != nullptr, "Internal Error (parameter aItems not assigned).");
  if (IsSingleItem()) fItems->Add(-1);
  fParentObj = ParentObject;
  // Last step: the parent takes ownership only when it accepts the relation. If
  // it refuses (a property has the relation's name), the exception leaves this
  // constructor and the members free the set and its items.
  if (fParentObj != nullptr) fParentObj->AddRelation(this);
}

TomRelation::~TomRelation() { fParentObj = nullptr; }

TOmObject* TomRelation::SingleItem() const {
  return fItems->Count() == 1 ? fItems->GetObject(0) : nullptr;
}

void TomRelation::SetSingleItem(TOmObject* aItem) {
  OM_ASSERT(fItems->Count() == 0, "Internal Error (fItems.Count does not equal 0).");
  fItems->Append(aItem);
}

// A relation built without a parent property has no key position; it answers
// nil rather than asking the parent for the property at -1.
TOmProperty* TomRelation::ParentProperty() const {
  if (fParentObj == nullptr || fParentPropIdx < 0) return nullptr;
  return fParentObj->GetProperty(fParentPropIdx);
}

TOmProperty* TomRelation::ItemProperty(const TOmObject* aObj) const {
  if (fItemPropIdx < 0) return nullptr;
  const TOmObject* object = aObj != nullptr ? aObj : fItems->listOf().GetTemplate();
  return object->GetProperty(fItemPropIdx);
}

void TomRelation::AddItem(TOmObject* aObj) {
  // A null item would make ItemProperty answer the template's property, which
  // must not be written; the set's class check refuses the null below.
  if (aObj != nullptr) {
    const TOmProperty* parentProperty = ParentProperty();
    TOmProperty* itemProperty = ItemProperty(aObj);
    if (parentProperty != nullptr && itemProperty != nullptr) {
      itemProperty->CopyFrom(*parentProperty, true);
    }
  }
  fItems->Append(aObj);
}

std::u16string TomRelation::DBQuery() const {
  const TOmObject* itemTemplate = fItems->listOf().GetTemplate();
  if (dynamic_cast<const IOmDbQuery*>(itemTemplate) == nullptr &&
      dynamic_cast<const IOmDbTable*>(itemTemplate) == nullptr) {
    return {};
  }
  const TOmProperty* itemProperty = ItemProperty(nullptr);
  const TOmProperty* parentProperty = ParentProperty();
  // Without both ends there is no condition to give.
  if (itemProperty == nullptr || parentProperty == nullptr) return {};
  return SqlNameText16(itemProperty->FieldName()) + u"=" +
         SqlComparedValueText(*itemProperty, *parentProperty);
}

}  // namespace om
