// The persistent object TOmObject: property and relation lists, dirty state,
// copying between objects and lookups by field name.
#include "omCore.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <stdexcept>
#include <string_view>

#include "omSysUtils.h"
#include "omText.h"

namespace om {

namespace {

constexpr std::string_view kOmUnitName = "omCore";

// Makes room for one more element so that the following emplace_back of a
// unique_ptr cannot throw: an object that has been adopted must never be freed
// again by a failing insertion while its constructor is still running.
template <class TVector>
void ReserveOneMore(TVector& aVector) {
  if (aVector.size() < aVector.capacity()) return;
  aVector.reserve(std::max<std::size_t>(8, aVector.capacity() * 2));
}

}  // namespace

// ---------------------------------------------------------------------------
// Enumerator

TOmProperty* TomObjectPropertyEnumerator::GetCurrent() const {
  return fObject->GetProperty(fIndex);
}

bool TomObjectPropertyEnumerator::MoveNext() {
  if (fIndex >= fObject->PropertiesCount() - 1) return false;
  ++fIndex;
  return true;
}

// ---------------------------------------------------------------------------
// Lifetime and class

TOmObject::~TOmObject() {
  // Reverse order of creation: relations were built after the properties and
  // hold their positions. Each entry leaves its list before its owner goes, so
  // no freed object is reachable through the lists while the others are freed.
  if (fRelationList) {
    for (std::size_t i = fRelationList->size(); i > 0; --i) (*fRelationList)[i - 1].reset();
    fRelationList.reset();
  }
  while (fPropertyCount > 0) {
    TOmProperty* property = fProperties[--fPropertyCount].fProperty;
    fProperties[fPropertyCount].fProperty = nullptr;
    FreeProperty(property);
  }
}

TomObjectClass TOmObject::ClassType() const { return TomObjectClass::Of<TOmObject>(); }

TOmObject* TOmObject::GetTemplate() const { RaiseAbstractError(); }

// ---------------------------------------------------------------------------
// Lists

TOmProperty* TOmObject::GetProperty(std::int32_t aIndex) const {
  // An object that never had a property answers null for any index, as one
  // whose list was never created.
  if (fPropertyCount == 0 || aIndex >= PropertiesCount()) return nullptr;
  if (aIndex < 0) RaiseListIndexError(aIndex);
  return fProperties[aIndex].fProperty;
}

TomRelation* TOmObject::GetRelation(std::int32_t aIndex) const {
  if (RelationsCount() == 0) return nullptr;
  if (aIndex < 0 || aIndex >= RelationsCount()) RaiseListIndexError(aIndex);
  return (*fRelationList)[static_cast<std::size_t>(aIndex)].get();
}

TOmProperty* TOmObject::RecordGuid() const {
  return fRecordGuidIndex < 0 ? nullptr : GetProperty(fRecordGuidIndex);
}

TOmProperty* TOmObject::PrimaryKey() const {
  return fRecordPrimaryKeyIndex < 0 ? nullptr : GetProperty(fRecordPrimaryKeyIndex);
}

void TOmObject::FreeProperty(TOmProperty* aProperty) noexcept {
  if (aProperty->fInParentBlock) {
    aProperty->~TOmProperty();  // the block is freed with the object
  } else {
    delete aProperty;
  }
}

void TOmObject::ReserveOneMoreProperty() {
  if (fPropertyCount < fPropertyCapacity) return;
  const std::size_t capacity = std::max<std::size_t>(8, std::size_t{fPropertyCapacity} * 2);
  if (capacity > UINT32_MAX) throw std::length_error("too many properties");
  auto entries = std::make_unique<TomPropertySlot[]>(capacity);
  std::copy(fProperties, fProperties + fPropertyCount, entries.get());
  fOwnProperties = std::move(entries);
  fProperties = fOwnProperties.get();
  fPropertyCapacity = static_cast<std::uint32_t>(capacity);
}

void TOmObject::ReservePropertySpace(std::size_t aBytes, std::int32_t aCount) {
  if (fPropertyBlock || fPropertyCount > 0 || aBytes == 0 || aCount <= 0) return;
  // The list's entries first: they are pointers, so the properties after them
  // keep the block's alignment.
  static_assert(sizeof(TomPropertySlot) % kBlockAlign == 0);
  const std::size_t listBytes = static_cast<std::size_t>(aCount) * sizeof(TomPropertySlot);
  if (aBytes > UINT32_MAX - listBytes) return;
  fPropertyBlock.reset(new std::byte[listBytes + aBytes]);
  fPropertyBlockSize = static_cast<std::uint32_t>(listBytes + aBytes);
  fPropertyBlockUsed = static_cast<std::uint32_t>(listBytes);
  fProperties = ::new (fPropertyBlock.get()) TomPropertySlot[static_cast<std::size_t>(aCount)];
  fPropertyCapacity = static_cast<std::uint32_t>(aCount);
}

void TOmObject::ReserveTextSpace(std::size_t aUnits) {
  if (fTextBlock || aUnits == 0 || aUnits > UINT32_MAX) return;
  fTextBlock = std::make_unique_for_overwrite<char16_t[]>(aUnits);
  fTextBlockSize = static_cast<std::uint32_t>(aUnits);
}

std::size_t TOmObject::TextSpaceOffset(std::u16string_view aText) const noexcept {
  const char16_t* block = fTextBlock.get();
  const char16_t* text = aText.data();
  if (block == nullptr || text == nullptr || std::less<>()(text, block) ||
      !std::less_equal<>()(text + aText.size(), block + fTextBlockUsed))
    return std::u16string_view::npos;
  return static_cast<std::size_t>(text - block);
}

std::u16string_view TOmObject::TextSpaceAt(std::size_t aOffset, std::size_t aUnits) const noexcept {
  if (aOffset > fTextBlockUsed || aUnits > fTextBlockUsed - aOffset) return {};
  return {fTextBlock.get() + aOffset, aUnits};
}

void TOmObject::AddRelation(TomRelation* aRelation) {
  OM_ASSERT(!HasProperty(aRelation->FieldName()),
            "Internal Error (relation name is duplicate of a property)");
  if (!fRelationList) fRelationList = std::make_unique<std::vector<std::unique_ptr<TomRelation>>>();
  ReserveOneMore(*fRelationList);
  fRelationList->emplace_back(aRelation);
}

// ---------------------------------------------------------------------------
// Dirty state

bool TOmObject::IsDirty() const {
  for (auto i = PropertiesCount() - 1; i >= 0; --i) {
    if (fProperties[i]->IsDirty()) return true;
  }
  for (auto r = RelationsCount() - 1; r >= 0; --r) {
    const TomObjectSet& items = (*fRelationList)[static_cast<std::size_t>(r)]->Items();
    for (auto i = items.Count() - 1; i >= 0; --i) {
      if (items.GetObject(i)->IsDirty()) return true;
    }
  }
  return false;
}

void TOmObject::SetAllDirty(TomUpdateStateScope aScope, bool aDirty) {
  for (auto i = PropertiesCount() - 1; i >= 0; --i) {
    TOmProperty& property = *fProperties[i];
    if (!aDirty) {
      property.SetIsDirty(false);
    } else if (property.IsWritable() && !property.IsTransient() && !property.IsReadOnly()) {
      property.SetIsDirty(true);
    }
  }
  if (aScope != omCompositeScope) return;
  for (auto r = RelationsCount() - 1; r >= 0; --r) {
    const TomObjectSet& items = (*fRelationList)[static_cast<std::size_t>(r)]->Items();
    for (auto i = items.Count() - 1; i >= 0; --i) {
      items.GetObject(i)->SetAllDirty(omCompositeScope, aDirty);
    }
  }
}

void TOmObject::UpdateState(TomUpdateStateScope aScope) {
  for (auto i = PropertiesCount() - 1; i >= 0; --i) {
    fProperties[i]->SetIsDirty(false);
  }
  if (aScope != omCompositeScope) return;
  for (auto r = RelationsCount() - 1; r >= 0; --r)
    (*fRelationList)[static_cast<std::size_t>(r)]->Items().UpdateState(aScope);
}

// ---------------------------------------------------------------------------
// Copying

std::unique_ptr<TOmObject> TOmObject::Clone() const {
  // The virtual constructor lets the record class build its properties and
  // defaults; the new object therefore starts as omInsert whatever this one is.
  std::unique_ptr<TOmObject> clone = ClassType().Create();
  CopyTo(clone.get());
  return clone;
}

void TOmObject::CopyFrom(const TOmObject* aSource) {
  OM_ASSERT(aSource != nullptr, "Internal Error (parameter aSource not assigned).");
  OM_ASSERT(ClassType().IsInstance(aSource),
            "Internal Error (parameter aSource is not Self.ClassType).");
  // Copying the relations' items onto themselves would free them first.
  if (aSource == this) return;

  for (auto i = PropertiesCount() - 1; i >= 0; --i) {
    TOmProperty& own = *fProperties[i];
    const TOmProperty* source = aSource->GetProperty(i);
    OM_ASSERT(source != nullptr && own.FieldName() == source->FieldName(),
              "Internal Error (field names are not equal).");
    own.CopyFrom(*source, false);
  }
  for (auto i = RelationsCount() - 1; i >= 0; --i) {
    TomRelation& own = *(*fRelationList)[static_cast<std::size_t>(i)];
    const TomRelation* source = i < aSource->RelationsCount() ? aSource->GetRelation(i) : nullptr;
    OM_ASSERT(source != nullptr && own.FieldName() == source->FieldName(),
              "Internal Error (relation names are not equal).");
    own.Items().CopyFrom(source->Items(), true);
  }
}

void TOmObject::CopyTo(TOmObject* aDestination) const {
  OM_ASSERT(aDestination != nullptr, "Internal Error (parameter aDestination not assigned).");
  // A destination of an ancestor class has fewer positions than this object;
  // its own CopyFrom already fills every one of them (and refuses a destination
  // of an unrelated class), so nothing is left to copy here.
  if (!ClassType().IsInstance(aDestination)) {
    aDestination->CopyFrom(this);
    return;
  }
  if (aDestination == this) return;

  for (auto i = PropertiesCount() - 1; i >= 0; --i) {
    const TOmProperty& own = *fProperties[i];
    TOmProperty* destination = aDestination->GetProperty(i);
    OM_ASSERT(destination != nullptr && own.FieldName() == destination->FieldName(),
              "Internal Error (field names are not equal).");
    destination->CopyFrom(own, false);
  }
  for (auto i = RelationsCount() - 1; i >= 0; --i) {
    const TomRelation& own = *(*fRelationList)[static_cast<std::size_t>(i)];
    TomRelation* destination =
        i < aDestination->RelationsCount() ? aDestination->GetRelation(i) : nullptr;
    OM_ASSERT(destination != nullptr && own.FieldName() == destination->FieldName(),
              "Internal Error (relation names are not equal).");
    destination->Items().CopyFrom(own.Items(), true);
  }
}

void TOmObject::CopyValuesFrom(const TOmObject* aSource, bool bIgnoreKeys) {
  OM_ASSERT(aSource != nullptr, "Internal Error (parameter aSource not assigned).");
  for (auto i = PropertiesCount() - 1; i >= 0; --i) {
    TOmProperty& own = *fProperties[i];
    if (bIgnoreKeys && (own.IsPrimaryKey() || own.IsRecordGuid())) continue;
    const TOmProperty* source = aSource->FindProperty(own.FieldName());
    if (source != nullptr) own.CopyFrom(*source, false);
  }
}

// ---------------------------------------------------------------------------
// Lookups by name

TOmProperty* TOmObject::FindProperty(std::string_view aFieldName) const {
  for (const TomPropertySlot& property : *this) {
    const std::string_view name = property->FieldName();
    const std::size_t length = name.size();
    if (aFieldName.size() < length || !SameTextAscii(aFieldName.substr(0, length), name)) continue;
    if (aFieldName.size() == length) return property.get();
    if (aFieldName[length] != '.') continue;
    auto* nested = dynamic_cast<IomNestedProperty*>(property.get());
    if (nested == nullptr) continue;
    // The nested property has the last word, also when it finds nothing.
    return nested->FindNestedProperty(AnsiToUtf16(aFieldName.substr(length + 1)));
  }
  return nullptr;
}

bool TOmObject::FindProperty(const TOmProperty& aProperty, std::int32_t& aIndex) const {
  const std::string_view wanted = aProperty.FieldName();
  for (auto i = PropertiesCount() - 1; i >= 0; --i) {
    if (fProperties[i]->FieldName() == wanted) {
      aIndex = i;
      return true;
    }
  }
  aIndex = -1;
  return false;
}

bool TOmObject::FindProperty(std::string_view aFieldname, std::int32_t& aIndex) const {
  // Object sets find their sort column this way: the first property whose name
  // is a leading part of aFieldname wins, not only an exact match.
  for (std::int32_t i = 0; i < PropertiesCount(); ++i) {
    if (aFieldname.starts_with(fProperties[i]->FieldName())) {
      aIndex = i;
      return true;
    }
  }
  aIndex = -1;
  return false;
}

bool TOmObject::HasProperty(std::string_view aFieldName) const {
  return std::any_of(begin(), end(), [aFieldName](const TomPropertySlot& p) {
    return SameTextLocale(p->FieldName(), aFieldName);
  });
}

bool TOmObject::HasProperty(const TOmProperty& Prop) const { return HasProperty(Prop.FieldName()); }

}  // namespace om
