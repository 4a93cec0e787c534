// Every stored value of a record class's rows as one text, for tests that
// compare two databases (a copy and its original, one engine and the other).
#pragma once

#include <cstdint>
#include <string>

#include "omCore.h"
#include "omLocale.h"

namespace omtest {

// Every value of every row of aClass's table in aEngine, in key order, as one
// text: "FIELD=value;" per property (nulls as "<null>"), a line per row. Raises
// what the engine's set load raises.
inline std::string Dump(om::IomDBEngine& aEngine, om::TomObjectClass aClass) {
  om::TomObjectSet set(aClass);
  auto* key = dynamic_cast<om::IomDBObject*>(aClass.GetTemplate())->GetPrimaryInt();
  aEngine.Query(set, nullptr, om::TomPropArray{key}, -1);
  std::string text;
  for (std::int32_t i = 0; i < set.Count(); ++i) {
    for (std::int32_t p = 0; p < set.GetObject(i)->PropertiesCount(); ++p) {
      const om::TOmProperty& property = *set.GetObject(i)->GetProperty(p);
      text += std::string(property.FieldName()) + "=" +
              (property.IsNull() ? std::string("<null>") : om::Utf16ToUtf8(property.ToString())) +
              ";";
    }
    text += "\n";
  }
  return text;
}

}  // namespace omtest
