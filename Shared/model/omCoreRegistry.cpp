// The class registry: TObjectRegistry and the process-wide ObjectRegistry().
#include "omCoreRegistry.h"

#include <memory>
#include <utility>

namespace om {

namespace {
constexpr std::string_view kOmUnitName = "omCore";
}  // namespace

void TObjectRegistry::RegisterObjectClass(TomObjectClass aClass) {
  OM_ASSERT(static_cast<bool>(aClass), "Internal Error (parameter aClass not assigned).");
  AddKey(AsciiLowerCase(AnsiToUtf16(aClass.ClassName())), aClass);
}

void TObjectRegistry::RegisterObjectClassAlias(TomObjectClass aClass,
                                               std::u16string_view aAliasName) {
  OM_ASSERT(static_cast<bool>(aClass), "Internal Error (parameter aClass not assigned).");
  AddKey(AsciiLowerCase(aAliasName), aClass);
}

TomObjectClass TObjectRegistry::GetObjectClass(std::u16string_view aName) const {
  const auto found = fRegistry.find(AsciiLowerCase(aName));
  return found == fRegistry.end() ? TomObjectClass() : found->second;
}

void TObjectRegistry::ForEach(const TProcOfObjectClass& Proc) const {
  for (const auto& entry : fRegistry) Proc(entry.second);
}

void TObjectRegistry::AddKey(std::u16string aKey, TomObjectClass aClass) {
  if (!fRegistry.emplace(std::move(aKey), aClass).second) {
    throw EListError("Duplicates not allowed");
  }
}

std::shared_ptr<IObjectRegistry> ObjectRegistry() {
  // Made on the first call, so it exists before any record class registers,
  // whatever order the static initialisers of other files run in.
  static const std::shared_ptr<IObjectRegistry> registry = std::make_shared<TObjectRegistry>();
  return registry;
}

}  // namespace om
