// The one table of the nine property kinds: for each kind its class, its name and
// how each storage engine declares its column. Each engine keeps, beside it, one
// table of its own indexed by kind that binds and reads values of the kind.
//
// Adding a kind takes one enumerator before Other, one row in the table of
// omPropertyKinds.cpp and one row in each engine's table; a static_assert beside
// each table stops a build whose table lacks the row or has it out of place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <typeinfo>

#include "omCore.h"

namespace om {

// The kinds, dense from 0, in the order of the tables' rows.
enum class TomPropertyKind : std::uint8_t {
  String,
  Integer,
  Int64,
  Double,
  Currency,
  Boolean,
  DateTime,
  Date,
  Guid,
  Other  // none of the kinds (a property class of its own); also the number of kinds
};

inline constexpr std::size_t kPropertyKindCount = static_cast<std::size_t>(TomPropertyKind::Other);

// Whether aRows, a table indexed by kind, holds one row for each of the nine
// kinds at its kind's position; for the static_assert beside each such table.
template <class TRow, std::size_t N>
constexpr bool IsKindTable(const TRow (&aRows)[N]) {
  if (N != kPropertyKindCount) return false;
  for (std::size_t i = 0; i < N; ++i)
    if (static_cast<std::size_t>(aRows[i].Kind) != i) return false;
  return true;
}

// What a kind is, apart from any engine. Rows are constant and live for the
// whole program.
struct TomPropertyKindFacts {
  TomPropertyKind Kind;         // the row's own kind (equals its position)
  const std::type_info* Type;   // the kind's exact class
  TomPropertyClass Class;       // the same class; its descendants are of the kind too
  std::u16string_view Name;     // the kind's FieldType ("string", "integer", ...)
  std::string_view SqliteType;  // column type in SQLite's schema
  std::string_view PgType;      // column type in PostgreSQL's schema
};

// The row of aKind, one of the nine (not Other). Raises nothing.
const TomPropertyKindFacts& PropertyKindFacts(TomPropertyKind aKind);

// The kind of aProperty: the kind of its class, or of the nearest kind its class
// descends from; Other for a property of no kind. Raises nothing.
TomPropertyKind KindOf(const TOmProperty& aProperty);

}  // namespace om
