// The property base, the class references and the process-wide engine pointer
// and identity helper of the object model.
#include "omCore.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <utility>

#include "omProperties.h"
#include "omPropertyKinds.h"

namespace om {

namespace {

constexpr std::string_view kOmUnitName = "omCore";

// Runs a callable when the scope ends, also when an exception leaves it.
template <class F>
class TScopeExit {
 public:
  explicit TScopeExit(F aFn) : fFn(std::move(aFn)) {}
  ~TScopeExit() { fFn(); }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

 private:
  F fFn;
};

}  // namespace

IomDBEngine* DBEngine = nullptr;

std::uint64_t NewPropertyDefGeneration() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// ---------------------------------------------------------------------------
// TOmProperty

TOmProperty::TOmProperty(TOmObject* aParentObject, pOmPropertyDef aPropertyDef)
    : fPropertyDef(aPropertyDef), fParentObject(aParentObject) {
  fIsDirty = IsPrimaryKey();
  fIsNull = IsNullable();
  // Last step: once the parent has adopted the property, nothing here may fail.
  fIndex = aParentObject != nullptr ? aParentObject->AddProperty(this) : -1;
}

TomPropertyClass TOmProperty::ClassType() const {
  // A subclass of a kind answers that kind.
  const TomPropertyKind kind = KindOf(*this);
  if (kind == TomPropertyKind::Other) return TomPropertyClass::Of<TOmProperty>();
  return PropertyKindFacts(kind).Class;
}

bool TOmProperty::IsNull() const { return fIsNull != 0; }

void TOmProperty::SetIsNull(bool aValue) {
  if (aValue) {
    SetNull();
  } else {
    SetNotNull();
  }
  NullStateChanged();
}

void TOmProperty::SetAsTValue(const TValue& /*aValue*/) {}

void TOmProperty::Clear() {
  OM_ASSERT(IsNullable(), "Internal Error (attempt to clear non-nullable property " +
                              Utf16ToUtf8(AnsiToUtf16(FieldName())) + ").");
  if (fIsNull) return;
  fIsNull = true;
  SetIsDirty(true);
  NullStateChanged();
}

void TOmProperty::CopyFrom(const TOmProperty& aSource, bool aValueOnly) {
  // Judged by the definitions, not by the source's current state: a nullable
  // source may turn null later, and the copy must never carry that into a
  // column that cannot hold it.
  OM_ASSERT(IsNullable() || !aSource.IsNullable(),
            "Internal Error (Property is not nullable and aSource is nullable).");
  if (!aValueOnly) fIsDirty = aSource.fIsDirty;
  if (aSource.fIsNull != fIsNull) {
    fIsNull = aSource.fIsNull;
    if (aValueOnly) fIsDirty = true;
  }
}

void TOmProperty::LoadValue(bool aIsNull, const TValue& aValue) {
  fIsLoading = true;
  TScopeExit reset([this] { fIsLoading = false; });
  fIsNull = aIsNull;
  SetAsTValue(aValue);
}

std::u16string TOmProperty::ToString() const {
  if (IsNull()) return u"(null)";
  return u"(" + AnsiToUtf16(ClassName()) + u")";
}

std::int32_t TOmProperty::GetHashCode() const { return 0; }

void TOmProperty::NullStateChanged() {
  if (fIsLoading) return;
  if (auto* listener = dynamic_cast<IomNullStateListener*>(this)) {
    listener->PropertyNullStateChanged();
  }
}

void TOmProperty::SetNull() {
  OM_ASSERT(IsNullable(), "Internal Error (Property is not nullable).");
  if (fIsNull) return;
  fIsNull = true;
  fIsDirty = true;
}

void TOmProperty::SetNotNull() {
  if (!fIsNull) return;
  fIsNull = false;
  fIsDirty = true;
}

// ---------------------------------------------------------------------------
// Class references

TOmProperty& TomPropertyClass::CreateIn(TOmObject& aParent, pOmPropertyDef aPropertyDef) const {
  if (fMeta == nullptr || fMeta->New == nullptr) RaiseAbstractError();
  return *fMeta->New(&aParent, aPropertyDef);
}

std::unique_ptr<TOmProperty> TomPropertyClass::Create(pOmPropertyDef aPropertyDef) const {
  if (fMeta == nullptr || fMeta->New == nullptr) RaiseAbstractError();
  return std::unique_ptr<TOmProperty>(fMeta->New(nullptr, aPropertyDef));
}

bool TomPropertyClass::InheritsFrom(TomPropertyClass aAncestor) const {
  if (aAncestor.fMeta == nullptr) return false;
  for (const auto* meta = fMeta; meta != nullptr; meta = meta->Parent) {
    if (meta == aAncestor.fMeta) return true;
  }
  return false;
}

std::unique_ptr<TOmObject> TomObjectClass::Create() const {
  if (fMeta == nullptr || fMeta->New == nullptr) RaiseAbstractError();
  return std::unique_ptr<TOmObject>(fMeta->New());
}

TOmObject* TomObjectClass::GetTemplate() const {
  if (fMeta == nullptr || fMeta->Template == nullptr) RaiseAbstractError();
  return fMeta->Template();
}

bool TomObjectClass::InheritsFrom(TomObjectClass aAncestor) const {
  if (aAncestor.fMeta == nullptr) return false;
  for (const auto* meta = fMeta; meta != nullptr; meta = meta->Parent) {
    if (meta == aAncestor.fMeta) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Identity helpers

std::u16string CurrentUserIdentity() {
  const TUserIdentityParts parts = CurrentUserIdentityParts();
  return parts.Domain + u"\\" + parts.User + u" on " + parts.Host;
}

}  // namespace om
