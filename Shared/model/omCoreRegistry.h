// TObjectRegistry: the map from class names and aliases to record classes behind
// IObjectRegistry. Most code reaches the one process-wide instance through
// ObjectRegistry() (omCore.h); creating further instances is for tests.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "omCore.h"

namespace om {

// Keys are class names or aliases with A-Z lower-cased, so lookups ignore the
// case of the ASCII letters. The map does not own the classes (they are static).
// Shared through std::shared_ptr. Not thread-safe: register during start-up on
// one thread; concurrent lookups of a map that no longer changes are fine.
class TObjectRegistry : public IObjectRegistry {
 public:
  // Registers aClass under its class name; raises EListError "Duplicates not
  // allowed" when the name (in any letter case) is present already.
  void RegisterObjectClass(TomObjectClass aClass) override;
  // Registers aClass under aAliasName; raises EListError as above.
  void RegisterObjectClassAlias(TomObjectClass aClass, std::u16string_view aAliasName) override;
  // The class registered under aName, or a null class reference.
  TomObjectClass GetObjectClass(std::u16string_view aName) const override;
  // Calls Proc once per key, in no particular order.
  void ForEach(const TProcOfObjectClass& Proc) const override;

 private:
  // Adds (key, aClass); raises EListError when the key is present.
  void AddKey(std::u16string aKey, TomObjectClass aClass);

  std::unordered_map<std::u16string, TomObjectClass> fRegistry;  // lower-cased key -> class
};

}  // namespace om
