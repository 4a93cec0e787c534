// The table of the nine property kinds and the classification of a property.
#include "omPropertyKinds.h"

#include <iterator>

#include "omProperties.h"

namespace om {

namespace {

template <class T>
constexpr TomPropertyKindFacts Row(TomPropertyKind aKind, std::u16string_view aName,
                                   std::string_view aSqliteType, std::string_view aPgType) {
  const TomPropertyClass kindClass(&detail::PropertyClassMetaOf<T>::kMeta);
  return {aKind, &typeid(T), kindClass, aName, aSqliteType, aPgType};
}

// SQLite: integers and Booleans as INTEGER; amounts as NUMERIC, so that SQL
// compares and sorts them by value (columns of older files declared TEXT keep
// working); date-times, dates and GUIDs as their texts. PostgreSQL: a date is a
// date-time whose time is midnight, so both are timestamp.
constexpr TomPropertyKindFacts kKinds[] = {
    Row<TomStringProperty>(TomPropertyKind::String, u"string", "TEXT", "text"),
    Row<TomIntegerProperty>(TomPropertyKind::Integer, u"integer", "INTEGER", "integer"),
    Row<TomInt64Property>(TomPropertyKind::Int64, u"int64", "INTEGER", "bigint"),
    Row<TomDoubleProperty>(TomPropertyKind::Double, u"double", "REAL", "double precision"),
    Row<TomCurrencyProperty>(TomPropertyKind::Currency, u"currency", "NUMERIC", "numeric(19,4)"),
    Row<TomBooleanProperty>(TomPropertyKind::Boolean, u"boolean", "INTEGER", "boolean"),
    Row<TomDateTimeProperty>(TomPropertyKind::DateTime, u"datetime", "TEXT", "timestamp"),
    Row<TomDateProperty>(TomPropertyKind::Date, u"date", "TEXT", "timestamp"),
    Row<TomGuidProperty>(TomPropertyKind::Guid, u"guid", "TEXT", "text"),
};

static_assert(IsKindTable(kKinds), "one row per property kind, in the order of TomPropertyKind");

}  // namespace

const TomPropertyKindFacts& PropertyKindFacts(TomPropertyKind aKind) {
  return kKinds[static_cast<std::size_t>(aKind)];
}

TomPropertyKind KindOf(const TOmProperty& aProperty) {
  // The kinds themselves by their exact class first, and by the address of the
  // class's type_info before comparing names: a failed dynamic_cast walks the
  // whole hierarchy, and a load classifies every property it meets.
  const std::type_info& type = typeid(aProperty);
  for (const TomPropertyKindFacts& row : kKinds)
    if (row.Type == &type) return row.Kind;
  for (const TomPropertyKindFacts& row : kKinds)
    if (*row.Type == type) return row.Kind;
  // A descendant takes the nearest kind it descends from (a date's, not a
  // date-time's).
  const TomPropertyKindFacts* nearest = nullptr;
  for (const TomPropertyKindFacts& row : kKinds)
    if (row.Class.IsInstance(&aProperty) &&
        (nearest == nullptr || row.Class.InheritsFrom(nearest->Class)))
      nearest = &row;
  return nearest != nullptr ? nearest->Kind : TomPropertyKind::Other;
}

}  // namespace om
