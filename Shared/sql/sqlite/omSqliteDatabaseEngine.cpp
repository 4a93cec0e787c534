// The SQLite storage engine: SQL generation from objects and criteria, parameter
// binding, result-row loading, and the engine's lifecycle.
//
// Names in SQL: a table or field name made only of ASCII letters, digits and "_"
// (not starting with a digit) is written as it stands; any other name is written
// as a double-quoted SQL identifier, and a value for such a column is bound
// through a parameter name of the engine's own (":om$" + the property's position,
// which no plain name can equal). A column name read from the database therefore
// can never change what a statement does.
//
// Loading: rows go from the statement straight into objects, under the statement
// lock. Result columns are mapped to properties by name once (by position first,
// since "select *" usually returns the columns in property order) and the map is
// kept with the cached statement until SQLite prepares it again; texts are read
// as UTF-8 and widened here. A single-row load copies its row, so that the object
// is only touched once the statement has shown there is no second row.
#include "omSqliteDatabaseEngine.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <system_error>
#include <typeinfo>
#include <utility>
#include <vector>

#include "omFiles.h"
#include "omLocale.h"
#include "omDBEngineSupport.h"
#include "omProperties.h"
#include "omSqlText.h"

namespace om {

std::unique_ptr<TomSqliteDBEngine> SqliteEngine;

namespace {

// The connection settings every open applies once it holds the file's exclusive
// lock (the locking mode again, so that the list is complete).
constexpr std::string_view kConnectionPragmas =
    "PRAGMA locking_mode = EXCLUSIVE;"
    "PRAGMA synchronous = FULL;"
    "PRAGMA cache_size = 10000;"
    "PRAGMA encoding = 'UTF-8';";
constexpr int kBusyTimeoutMs = 10000;

using detail::FieldNameUtf8;
using detail::IsAscii;
using detail::AppendDecimal;
using detail::As;
using detail::CheckFiniteDouble;
using detail::CheckStorableDateTime;
using detail::IsWrittenColumn;
using detail::Narrow;
using detail::ParseCurrencyText;
using detail::ParseWhole;
using detail::PrimaryIntOf;
using detail::RaiseConvert;
using detail::RaiseUnstorable;
using detail::ShownDouble;
using detail::TrimBlanks;
using detail::Utf8;
using detail::TryGuidUtf8;
using detail::WidenUtf8;
using TKind = TomPropertyKind;

// ---------------------------------------------------------------------------
// Names and texts

// A field name as the statements write it; aBracketed for the INSERT column list.
void AppendFieldName(std::string& aSql, std::string_view aAnsiName, bool aBracketed = false) {
  if (aBracketed && IsPlainSqlIdentifier(aAnsiName)) {
    aSql += '[';
    aSql += aAnsiName;
    aSql += ']';
    return;
  }
  aSql += SqlNameText(aAnsiName);
}

void AppendTableName(std::string& aSql, std::u16string_view aName) { aSql += SqlNameText(aName); }

// The parameter name for the property at aPosition, with its ":".
std::string ParameterName(const TOmProperty& aProperty, std::size_t aPosition) {
  std::string_view name = aProperty.FieldName();
  if (IsPlainSqlIdentifier(name)) return ":" + std::string(name);
  return ":om$" + std::to_string(aPosition);
}

// ---------------------------------------------------------------------------
// Reading stored values

// aValue as a 32-bit integer; a value that does not fit is refused, never cut.
std::int32_t NarrowInt32(std::int64_t aValue) {
  if (aValue < std::numeric_limits<std::int32_t>::min() ||
      aValue > std::numeric_limits<std::int32_t>::max())
    throw EConvertError("'" + std::to_string(aValue) + "' is out of range for a 32-bit integer");
  return static_cast<std::int32_t>(aValue);
}

std::int64_t ReadInt64(const TomSqliteValue& aValue) {
  switch (aValue.Type) {
    case TomSqliteType::Integer:
      return aValue.Integer;
    case TomSqliteType::Float:
      if (!(std::fabs(aValue.Float) < 9.2e18))
        RaiseConvert(std::to_string(aValue.Float), "integer value");
      return static_cast<std::int64_t>(aValue.Float);
    case TomSqliteType::Text:
    case TomSqliteType::Blob: {
      if (auto i = ParseWhole<std::int64_t>(aValue.Text)) return *i;
      if (auto d = ParseWhole<double>(aValue.Text); d && std::fabs(*d) < 9.2e18)
        return static_cast<std::int64_t>(*d);
      RaiseConvert(aValue.Text, "integer value");
    }
    case TomSqliteType::Null:
      break;
  }
  return 0;
}

double ReadDouble(const TomSqliteValue& aValue) {
  switch (aValue.Type) {
    case TomSqliteType::Integer:
      return static_cast<double>(aValue.Integer);
    case TomSqliteType::Float:
      return aValue.Float;
    case TomSqliteType::Text:
    case TomSqliteType::Blob:
      if (auto d = ParseWhole<double>(aValue.Text)) return *d;
      RaiseConvert(aValue.Text, "floating point value");
    case TomSqliteType::Null:
      break;
  }
  return 0.0;
}

TCurrency ReadCurrency(const TomSqliteValue& aValue) {
  constexpr double kMaxScaled = 9.2e18;
  switch (aValue.Type) {
    case TomSqliteType::Integer:
      if (aValue.Integer > std::numeric_limits<std::int64_t>::max() / 10000 ||
          aValue.Integer < std::numeric_limits<std::int64_t>::min() / 10000)
        RaiseConvert(std::to_string(aValue.Integer), "currency value");
      return TCurrency::FromScaled(aValue.Integer * 10000);
    case TomSqliteType::Float: {
      // Through the 15 significant digits a REAL holds exactly, so an amount
      // written as the REAL nearest to it reads back as that amount at any
      // magnitude; scaling in binary would be off by a unit above 2^37.
      char text[40];
      const int length = std::snprintf(text, sizeof text, "%.15g", aValue.Float);
      const std::string_view shown(text, length > 0 ? static_cast<std::size_t>(length) : 0);
      if (shown.find_first_of("eEni") == std::string_view::npos)
        if (auto c = ParseCurrencyText(shown)) return *c;
      // Exponent forms: amounts below a unit of the fourth decimal, or out of range.
      const double scaled = std::round(aValue.Float * 10000.0);
      if (!(std::fabs(scaled) < kMaxScaled))
        RaiseConvert(ShownDouble(aValue.Float), "currency value");
      return TCurrency::FromScaled(static_cast<std::int64_t>(scaled));
    }
    case TomSqliteType::Text:
    case TomSqliteType::Blob: {
      if (auto c = ParseCurrencyText(aValue.Text)) return *c;
      if (auto d = ParseWhole<double>(aValue.Text);
          d && std::fabs(std::round(*d * 10000.0)) < kMaxScaled)
        return TCurrency::FromScaled(static_cast<std::int64_t>(std::round(*d * 10000.0)));
      RaiseConvert(aValue.Text, "currency value");
    }
    case TomSqliteType::Null:
      break;
  }
  return TCurrency{};
}

// A number is false when zero; "True"/"False" in any letter case; anything else,
// the empty text included, is false.
bool ReadBoolean(const TomSqliteValue& aValue) {
  switch (aValue.Type) {
    case TomSqliteType::Integer:
      return aValue.Integer != 0;
    case TomSqliteType::Float:
      return aValue.Float != 0.0;
    case TomSqliteType::Text:
    case TomSqliteType::Blob: {
      std::string_view text = TrimBlanks(aValue.Text);
      if (auto d = ParseWhole<double>(text)) return *d != 0.0;
      return SameTextAscii(text, "true");
    }
    case TomSqliteType::Null:
      break;
  }
  return false;
}

// The text of a value, widened into aOut; numbers as SQLite prints them.
void ReadText(const TomSqliteValue& aValue, std::u16string& aOut) {
  switch (aValue.Type) {
    case TomSqliteType::Text:
    case TomSqliteType::Blob:
      WidenUtf8(aValue.Text, aOut);
      return;
    case TomSqliteType::Integer: {
      char buffer[24];
      auto end = std::to_chars(buffer, buffer + sizeof buffer, aValue.Integer).ptr;
      WidenUtf8(std::string_view(buffer, static_cast<std::size_t>(end - buffer)), aOut);
      return;
    }
    case TomSqliteType::Float: {
      char buffer[40];
      sqlite3_snprintf(sizeof buffer, buffer, "%!.15g", aValue.Float);
      WidenUtf8(buffer, aOut);
      return;
    }
    case TomSqliteType::Null:
      aOut.clear();
      return;
  }
}

TDateTime ReadDateTime(const TomSqliteValue& aValue) {
  switch (aValue.Type) {
    case TomSqliteType::Integer:
      return static_cast<double>(aValue.Integer);
    case TomSqliteType::Float:
      return aValue.Float;
    case TomSqliteType::Text:
    case TomSqliteType::Blob:
      if (auto value = TrySqliteTextToDateTime(aValue.Text)) return *value;
      RaiseConvert(aValue.Text, "date and time");
    case TomSqliteType::Null:
      break;
  }
  return 0.0;
}

TGUID ReadGuid(const TomSqliteValue& aValue, std::u16string& aScratch) {
  if (aValue.Type == TomSqliteType::Text)
    if (auto guid = TryGuidUtf8(aValue.Text)) return *guid;
  // Anything else, and the refusal, as the widened text reads.
  ReadText(aValue, aScratch);
  return TextToGuid(aScratch);
}

// ---------------------------------------------------------------------------
// Parameters

// One value bound to a named parameter. Texts are converted before the lock is
// taken, so binding under it copies nothing.
struct TParam {
  std::string Name;  // with its ":"
  TomSqliteType Type = TomSqliteType::Null;
  std::int64_t Integer = 0;
  double Float = 0.0;
  std::string Text;  // UTF-8
};

// Fifteen significant decimal digits survive the trip through a REAL both ways.
constexpr int kExactRealDigits = 15;

int SignificantDigits(std::string_view aDecimal) {
  int digits = 0;
  bool leading = true;
  for (char c : aDecimal) {
    if (c < '0' || c > '9') continue;
    if (leading && c == '0') continue;
    leading = false;
    ++digits;
  }
  return digits;
}

// Binds an amount as an SQL number, so that SQL compares and sorts amounts by
// value: a whole amount as INTEGER, any other as the REAL nearest to it.
void MakeCurrencyParam(const TOmProperty& aProperty, const IOmDbTable& aTable, TCurrency aValue,
                       TParam& aParam) {
  if (aValue.Scaled % 10000 == 0) {
    aParam.Type = TomSqliteType::Integer;
    aParam.Integer = aValue.Scaled / 10000;
    return;
  }
  const std::string text = SqliteCurrencyText(aValue);
  if (SignificantDigits(text) > kExactRealDigits)
    RaiseUnstorable(aProperty, aTable, text,
                    "an amount with a fraction is stored exactly only up to 15 significant digits");
  aParam.Type = TomSqliteType::Float;
  // from_chars rounds correctly to the nearest REAL, which prints back as text.
  std::from_chars(text.data(), text.data() + text.size(), aParam.Float);
}

// How the engine binds and reads one property kind; one row per kind, in kind
// order. Bind fills aParam from a property of the kind (aGuid receives the value
// of a GUID property). Read stores a column value other than a NULL that the
// property takes as null; it raises EConvertError for a value the kind cannot
// hold. aScratch is text storage reused between reads.
struct TKindOps {
  TKind Kind;
  void (*Bind)(const TOmProperty& aProperty, const IOmDbTable& aTable, TParam& aParam,
               TGUID& aGuid);
  void (*Read)(TOmProperty& aProperty, const TomSqliteValue& aValue, std::u16string& aScratch);
};

void BindDateTime(const TOmProperty& aProperty, const IOmDbTable& aTable, TParam& aParam,
                  TGUID& /*aGuid*/) {
  const TDateTime value = As<TomDateTimeProperty>(aProperty).Value();
  CheckStorableDateTime(aProperty, aTable, value);
  aParam.Type = TomSqliteType::Text;
  aParam.Text = SqliteDateTimeText(value);
}

void ReadDateTimeInto(TOmProperty& aProperty, const TomSqliteValue& aValue,
                      std::u16string& /*aScratch*/) {
  As<TomDateTimeProperty>(aProperty).SetValue(ReadDateTime(aValue));
}

constexpr TKindOps kKindOps[] = {
    {TKind::String,
     [](const TOmProperty& aProperty, const IOmDbTable&, TParam& aParam, TGUID&) {
       aParam.Type = TomSqliteType::Text;
       aParam.Text = Utf16ToUtf8(As<TomStringProperty>(aProperty).Value());
     },
     [](TOmProperty& aProperty, const TomSqliteValue& aValue, std::u16string& aScratch) {
       ReadText(aValue, aScratch);
       As<TomStringProperty>(aProperty).SetValue(aScratch);
     }},
    {TKind::Integer,
     [](const TOmProperty& aProperty, const IOmDbTable&, TParam& aParam, TGUID&) {
       aParam.Type = TomSqliteType::Integer;
       aParam.Integer = As<TomIntegerProperty>(aProperty).Value();
     },
     [](TOmProperty& aProperty, const TomSqliteValue& aValue, std::u16string&) {
       As<TomIntegerProperty>(aProperty).SetValue(NarrowInt32(ReadInt64(aValue)));
     }},
    {TKind::Int64,
     [](const TOmProperty& aProperty, const IOmDbTable&, TParam& aParam, TGUID&) {
       aParam.Type = TomSqliteType::Integer;
       aParam.Integer = As<TomInt64Property>(aProperty).Value();
     },
     [](TOmProperty& aProperty, const TomSqliteValue& aValue, std::u16string&) {
       As<TomInt64Property>(aProperty).SetValue(ReadInt64(aValue));
     }},
    {TKind::Double,
     [](const TOmProperty& aProperty, const IOmDbTable& aTable, TParam& aParam, TGUID&) {
       aParam.Type = TomSqliteType::Float;
       aParam.Float = As<TomDoubleProperty>(aProperty).Value();
       // SQLite would store NaN as NULL, which reads back as 0.
       CheckFiniteDouble(aProperty, aTable, aParam.Float);
     },
     [](TOmProperty& aProperty, const TomSqliteValue& aValue, std::u16string&) {
       As<TomDoubleProperty>(aProperty).SetValue(ReadDouble(aValue));
     }},
    {TKind::Currency,
     [](const TOmProperty& aProperty, const IOmDbTable& aTable, TParam& aParam, TGUID&) {
       MakeCurrencyParam(aProperty, aTable, As<TomCurrencyProperty>(aProperty).Value(), aParam);
     },
     [](TOmProperty& aProperty, const TomSqliteValue& aValue, std::u16string&) {
       As<TomCurrencyProperty>(aProperty).SetValue(ReadCurrency(aValue));
     }},
    {TKind::Boolean,
     [](const TOmProperty& aProperty, const IOmDbTable&, TParam& aParam, TGUID&) {
       aParam.Type = TomSqliteType::Integer;
       aParam.Integer = As<TomBooleanProperty>(aProperty).Value() ? 1 : 0;
     },
     [](TOmProperty& aProperty, const TomSqliteValue& aValue, std::u16string&) {
       As<TomBooleanProperty>(aProperty).SetValue(ReadBoolean(aValue));
     }},
    {TKind::DateTime, BindDateTime, ReadDateTimeInto},
    {TKind::Date, BindDateTime, ReadDateTimeInto},
    {TKind::Guid,
     [](const TOmProperty& aProperty, const IOmDbTable&, TParam& aParam, TGUID& aGuid) {
       aGuid = As<TomGuidProperty>(aProperty).Value();
       aParam.Type = TomSqliteType::Text;
       aParam.Text = Narrow(GuidToText(aGuid));
     },
     [](TOmProperty& aProperty, const TomSqliteValue& aValue, std::u16string& aScratch) {
       As<TomGuidProperty>(aProperty).SetValue(ReadGuid(aValue, aScratch));
     }},
};

static_assert(IsKindTable(kKindOps), "one row per property kind, in the order of TomPropertyKind");

// The parameter for a written column of aTable, or nothing for a kind the
// engine cannot write. aGuid receives the GUID bound for a GUID property.
// Raises EConvertError for a value that could not be read back: a double that
// is not finite, a date-time outside years 1 to 9999, an amount with a fraction
// of more than 15 significant digits.
bool MakeParam(const TOmProperty& aProperty, const IOmDbTable& aTable, TKind aKind, TParam& aParam,
               TGUID& aGuid) {
  if (aKind == TKind::Other) return false;
  kKindOps[static_cast<std::size_t>(aKind)].Bind(aProperty, aTable, aParam, aGuid);
  return true;
}

void BindParams(TomSqliteStatement& aStatement, const std::vector<TParam>& aParams) {
  for (const TParam& param : aParams) {
    const int index = aStatement.ParameterIndex(param.Name.c_str());
    if (index == 0) continue;  // the text does not use it
    switch (param.Type) {
      case TomSqliteType::Integer:
        aStatement.BindInt64(index, param.Integer);
        break;
      case TomSqliteType::Float:
        aStatement.BindDouble(index, param.Float);
        break;
      case TomSqliteType::Text:
      case TomSqliteType::Blob:
        aStatement.BindText(index, param.Text);
        break;
      case TomSqliteType::Null:
        aStatement.BindNull(index);
        break;
    }
  }
}

// "select * from (query) A" when aViaQuery, else "select * from TABLE".
std::string SelectFromText(bool aViaQuery, std::u16string_view aSource) {
  std::string sql;
  if (aViaQuery) {
    sql = "select * from (";
    sql += Utf8(aSource);
    sql += ") A";
    return sql;
  }
  sql = "select * from ";
  AppendTableName(sql, aSource);
  return sql;
}

// "select * from (query) A" or "select * from TABLE"; refuses other objects.
std::string FromText(TOmObject& aObject) {
  if (auto* query = dynamic_cast<IOmDbQuery*>(&aObject))
    return SelectFromText(true, query->GetQuery());
  if (auto* table = dynamic_cast<IOmDbTable*>(&aObject))
    return SelectFromText(false, table->GetTableName());
  detail::RaiseNotDatabaseObject("query");
}

// How a load names where its rows come from in an error: the object's table,
// or the class of an object read only through its query.
std::string SourceName(const TOmObject& aObject) {
  if (const auto* table = dynamic_cast<const IOmDbTable*>(&aObject))
    return "table " + Utf16ToUtf8(table->GetTableName());
  return "query of " + std::string(aObject.ClassName());
}

// A stored value as an error message shows it.
std::string StoredText(const TomSqliteValue& aValue) {
  switch (aValue.Type) {
    case TomSqliteType::Integer:
      return std::to_string(aValue.Integer);
    case TomSqliteType::Float:
      return ShownDouble(aValue.Float);
    case TomSqliteType::Text:
    case TomSqliteType::Blob:
      return std::string(aValue.Text);
    case TomSqliteType::Null:
      break;
  }
  return "NULL";
}

// ---------------------------------------------------------------------------
// Loading rows into objects

// Where the property at one position finds its value in a statement's rows.
struct TLoadEntry {
  pOmPropertyDef Def = nullptr;
  const std::type_info* Type = nullptr;
  TKind Kind = TKind::Other;
  std::int32_t Column = -1;
  bool Transient = false;
  // Exactly TomStringProperty, loaded as a fresh object: takes the converted
  // text over. Otherwise the text is converted into the plan's reused buffer
  // and copied into the property's own, which costs no allocation when an
  // object is loaded again with the same or a shorter text.
  bool PlainText = false;
};

// How the result columns of one cached statement meet the properties of the
// objects it loads, kept with the statement so that a load by key, run again
// and again, looks no column up by name. Made again when SQLite has prepared
// the statement again, since the columns may have changed with the schema.
class TLoadMemo final : public TomSqliteStatementMemo {
 public:
  std::vector<TLoadEntry> Entries;  // by property position
  int Reprepares = 0;               // the statement's count when Entries were made
  bool FreshObjects = false;        // Entries are for new objects (see TLoadEntry::PlainText)
};

// The load memo of aStatement for loads into new objects (aFreshObjects, a set
// load) or into objects the caller has (a single row), made on first use; call
// once the statement has stepped, since a step is where SQLite prepares it again.
TLoadMemo& LoadMemoOf(const TomSqliteStatementCache::TLease& aStatement, bool aFreshObjects) {
  std::unique_ptr<TomSqliteStatementMemo>& slot = aStatement.Memo();
  auto* memo = dynamic_cast<TLoadMemo*>(slot.get());
  if (memo == nullptr) {
    slot = std::make_unique<TLoadMemo>();
    memo = static_cast<TLoadMemo*>(slot.get());
    memo->Reprepares = aStatement->Reprepares();
    memo->FreshObjects = aFreshObjects;
    return *memo;
  }
  const int reprepares = aStatement->Reprepares();
  if (memo->Reprepares != reprepares || memo->FreshObjects != aFreshObjects) {
    memo->Entries.clear();
    memo->Reprepares = reprepares;
    memo->FreshObjects = aFreshObjects;
  }
  return *memo;
}

// A row copied out of a statement that has moved on: values from the copy,
// column names from the statement.
class TCopiedRow {
 public:
  TCopiedRow(const TomSqliteStatement& aStatement, const TomSqliteRowCopy& aValues)
      : fStatement(aStatement), fValues(aValues) {}
  std::int32_t ColumnIndex(std::string_view aName, std::int32_t aHint) const noexcept {
    return fStatement.ColumnIndex(aName, aHint);
  }
  TomSqliteValue Column(std::int32_t aColumn) const noexcept { return fValues.Column(aColumn); }

 private:
  const TomSqliteStatement& fStatement;
  const TomSqliteRowCopy& fValues;
};

// Where each property of a class finds its value in the rows of one query: the
// columns are looked up by name once, for the first object loaded (and kept in
// the statement's memo), and each later object is only checked per property by
// definition and dynamic type, so an object laid out differently is still
// loaded correctly. TRow is a TomSqliteStatement positioned on a row, or a
// TCopiedRow.
template <class TRow>
class TLoadPlan {
 public:
  // aSource's table or class names the rows' origin in conversion errors (see
  // SourceName); it must outlive the plan.
  TLoadPlan(const TRow& aRow, TLoadMemo& aMemo, const TOmObject& aSource)
      : fRow(aRow),
        fEntries(aMemo.Entries),
        fSource(aSource),
        fFreshObjects(aMemo.FreshObjects) {}

  // Copies the current row into aObject, property by property in list order.
  void LoadFromRow(TOmObject& aObject) {
    std::size_t position = 0;
    for (const auto& owned : aObject) {
      TOmProperty& property = *owned;
      const TEntry& entry = EntryFor(position++, property);
      if (entry.Transient) continue;
      if (entry.Column < 0)
        throw EDatabaseError("Field '" + FieldNameUtf8(property.FieldName()) + "' not found");
      const TomSqliteValue value = fRow.Column(entry.Column);
      if (value.Type == TomSqliteType::Null && property.IsNullable()) {
        property.Clear();
        property.SetIsDirty(false);
        continue;
      }
      try {
        Assign(property, entry, value);
      } catch (const EConvertError& e) {
        RaiseUnreadable(e, aObject, property);
      }
      property.SetIsDirty(false);
    }
  }

 private:
  using TEntry = TLoadEntry;

  // Raises aError again with the source, the row's key (when the object has one
  // and the row holds it) and the column, so that a bad value can be found.
  [[noreturn]] void RaiseUnreadable(const EConvertError& aError, TOmObject& aObject,
                                    const TOmProperty& aProperty) const {
    std::string where = " (" + SourceName(fSource);
    if (auto* dbObject = dynamic_cast<IomDBObject*>(&aObject)) {
      if (const TOmProperty* key = dbObject->GetPrimaryInt()) {
        const std::int32_t column = fRow.ColumnIndex(FieldNameUtf8(key->FieldName()), -1);
        if (column >= 0) where += ", key " + StoredText(fRow.Column(column));
      }
    }
    where += ", column " + FieldNameUtf8(aProperty.FieldName()) + ")";
    throw EConvertError(aError.Message() + where);
  }

  const TEntry& EntryFor(std::size_t aPosition, const TOmProperty& aProperty) {
    if (aPosition < fEntries.size()) {
      const TEntry& known = fEntries[aPosition];
      if (known.Def == aProperty.PropertyDef() &&
          (known.Type == &typeid(aProperty) || *known.Type == typeid(aProperty)))
        return known;
    } else {
      fEntries.resize(aPosition + 1);
    }
    TEntry& entry = fEntries[aPosition];
    entry.Def = aProperty.PropertyDef();
    entry.Type = &typeid(aProperty);
    entry.Kind = KindOf(aProperty);
    entry.Transient = aProperty.IsTransient();
    entry.PlainText = fFreshObjects && typeid(aProperty) == typeid(TomStringProperty);
    const std::string_view name = aProperty.FieldName();
    const auto hint = static_cast<std::int32_t>(aPosition);
    entry.Column = IsAscii(name) ? fRow.ColumnIndex(name, hint)
                                 : fRow.ColumnIndex(FieldNameUtf8(name), hint);
    return entry;
  }

  void Assign(TOmProperty& aProperty, const TEntry& aEntry, const TomSqliteValue& aValue) {
    if (aEntry.PlainText) {
      // Converted straight into the text the property keeps.
      std::u16string text;
      ReadText(aValue, text);
      static_cast<TomStringProperty&>(aProperty).TakeValue(std::move(text));
      return;
    }
    if (aEntry.Kind == TKind::Other) return;  // a kind the engine does not know keeps its value
    kKindOps[static_cast<std::size_t>(aEntry.Kind)].Read(aProperty, aValue, fText);
  }

  const TRow& fRow;               // borrowed; outlives the plan
  std::vector<TEntry>& fEntries;  // the statement's memo, by property position
  const TOmObject& fSource;       // names the rows' origin, for errors
  bool fFreshObjects;             // loads new objects (see TLoadEntry::PlainText)
  std::u16string fText;           // reused for texts that are parsed further
};

}  // namespace

// ---------------------------------------------------------------------------
// Names

std::string SqlFieldName(std::string_view aFieldName) { return SqlNameText(aFieldName); }

std::string SqlTableName(std::u16string_view aTableName) { return SqlNameText(aTableName); }

// ---------------------------------------------------------------------------
// Date-time and currency texts

std::string SqliteDateTimeText(TDateTime aValue) { return SqlDateTimeText(aValue); }

std::optional<TDateTime> TrySqliteTextToDateTime(std::string_view aText) {
  aText = TrimBlanks(aText);
  if (auto days = ParseWhole<double>(aText)) return *days;
  std::size_t at = 0;
  auto number = [&](std::size_t aDigits, int& aOut) {
    if (at + aDigits > aText.size()) return false;
    int value = 0;
    for (std::size_t i = 0; i < aDigits; ++i) {
      const char c = aText[at + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    at += aDigits;
    aOut = value;
    return true;
  };
  auto literal = [&](char aChar) {
    if (at >= aText.size() || aText[at] != aChar) return false;
    ++at;
    return true;
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  if (!number(4, year) || !literal('-') || !number(2, month) || !literal('-') || !number(2, day))
    return std::nullopt;
  const std::optional<TDateTime> date = EncodeDate(year, month, day);
  if (!date) return std::nullopt;
  if (at == aText.size()) return date;
  if (!literal(' ') && !literal('T')) return std::nullopt;
  if (!number(2, hour) || !literal(':') || !number(2, minute)) return std::nullopt;
  if (literal(':')) {
    if (!number(2, second)) return std::nullopt;
    if (literal('.')) {
      // Milliseconds from the first three digits; further digits are ignored.
      int scale = 100;
      std::size_t digits = 0;
      while (at < aText.size() && aText[at] >= '0' && aText[at] <= '9') {
        if (digits < 3) millisecond += (aText[at] - '0') * scale;
        scale /= 10;
        ++digits;
        ++at;
      }
      if (digits == 0) return std::nullopt;
    }
  }
  if (at != aText.size() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const TDateTime time = EncodeTime(hour, minute, second, millisecond);
  return *date < 0 ? *date - time : *date + time;
}

std::string SqliteCurrencyText(TCurrency aValue) { return SqlAmountText(aValue); }

// ---------------------------------------------------------------------------
// Lifecycle

TomSqliteDBEngine::TomSqliteDBEngine(std::u16string aFileName)
    : fDBFileName(std::move(aFileName)) {}

TomSqliteDBEngine::~TomSqliteDBEngine() {
  if (DBEngine == static_cast<IomDBEngine*>(this)) DBEngine = nullptr;
  fStatements.Clear();  // before the connection closes
}

TomSqliteConnection& TomSqliteDBEngine::ConnectionLocked() {
  if (!fConnection) {
    auto connection = std::make_unique<TomSqliteConnection>(Utf16ToUtf8(fDBFileName));
    // Two processes that each kept the lock of their first read could then never
    // write; taking the whole file at open tells the second one at once.
    connection->LockExclusively();
    connection->SetBusyTimeout(kBusyTimeoutMs);
    connection->Execute(kConnectionPragmas);
    fConnection = std::move(connection);
  }
  return *fConnection;
}

TomSqliteConnection& TomSqliteDBEngine::ConnectionFor(const std::string& aSql) {
  if (fTrace) fTrace(aSql);
  return ConnectionForStatement();
}

TomSqliteConnection& TomSqliteDBEngine::ConnectionForStatement() {
  TomSqliteConnection& connection = ConnectionLocked();
  // A unit whose transaction has ended early (its work ran COMMIT or ROLLBACK, or
  // SQLite rolled back after a failure) must not go on committing each statement
  // on its own.
  if (fTransactionDepth > 0 && !connection.InTransaction()) throw Exception(kTransactionEnded);
  return connection;
}

void TomSqliteDBEngine::Connect() {
  std::lock_guard<std::recursive_mutex> guard(fDBOLock);
  ConnectionLocked();
}

bool TomSqliteDBEngine::Connected() const {
  std::lock_guard<std::recursive_mutex> guard(fDBOLock);
  return fConnection != nullptr;
}

TomSqliteDBEngine& OpenSqliteDBEngine(std::u16string_view aFileName) {
  // SQLite would open a private temporary database for an empty name, and the
  // caller would report success over a database that is not there.
  if (aFileName.empty()) throw Exception(kNoDatabaseFileName);
  SqliteEngine.reset();  // the old engine clears DBEngine when it is the published one
  SqliteEngine = std::make_unique<TomSqliteDBEngine>(std::u16string(aFileName));
  SqliteEngine->Connect();
  DBEngine = SqliteEngine.get();
  return *SqliteEngine;
}

bool TomSqliteDBEngine::MoveDatabase(std::u16string_view aToFileName, bool aDoCopy) {
  // The lock is held through the copy as well, so that no statement reopens the
  // file half way.
  std::lock_guard<std::recursive_mutex> guard(fDBOLock);
  if (fTransactionDepth > 0)
    throw Exception("Unable to move the database while a transaction is running");
  fStatements.Clear();
  fConnection.reset();
  if (aDoCopy) {
    std::error_code error;
    CopyFileReplacing(Utf16Path(fDBFileName), Utf16Path(aToFileName), error);
    if (error) throw EInOutError(error.message());
  }
  return true;
}

bool TomSqliteDBEngine::Pragma(std::u16string_view /*aCmd*/, std::u16string_view /*aParam*/,
                               TomObjectSet& /*aResultList*/) {
  return false;
}

std::int64_t TomSqliteDBEngine::ExecuteCmd(const IomDBCommand* aCmd) {
  detail::CheckCommand(aCmd);
  std::lock_guard<std::recursive_mutex> guard(fDBOLock);
  const std::string sql = Utf8(aCmd->GetCommand());
  return ConnectionFor(sql).ExecuteCountingChanges(sql);
}

void TomSqliteDBEngine::RunInTransaction(const std::function<void()>& aWork) {
  std::lock_guard<std::recursive_mutex> guard(fDBOLock);
  // A nested unit is a savepoint, named by its depth, so that its failure takes
  // back its own work and leaves the outer unit to decide about the rest.
  const bool nested = fTransactionDepth > 0;
  const std::string savepoint = "om_unit_" + std::to_string(fTransactionDepth);
  const std::string begin = nested ? "SAVEPOINT " + savepoint : std::string("BEGIN IMMEDIATE");
  const std::string commit = nested ? "RELEASE " + savepoint : std::string("COMMIT");
  const std::string rollback =
      nested ? "ROLLBACK TO " + savepoint + "; RELEASE " + savepoint : std::string("ROLLBACK");
  ConnectionFor(begin).Execute(begin);

  struct TDepth {
    int& Depth;
    explicit TDepth(int& aDepth) : Depth(aDepth) { ++Depth; }
    ~TDepth() { --Depth; }
    TDepth(const TDepth&) = delete;
    TDepth& operator=(const TDepth&) = delete;
  } depth(fTransactionDepth);
  try {
    aWork();
    ConnectionFor(commit).Execute(commit);
  } catch (...) {
    // SQLite ends the transaction itself after some failures (a full disk, an
    // I/O error); a ROLLBACK then has nothing to do and would only fail.
    if (fConnection && fConnection->InTransaction()) {
      try {
        ConnectionFor(rollback).Execute(rollback);
      } catch (const Exception&) {
        // The unit's own error says more than a failed rollback.
      }
    }
    throw;
  }
}

// ---------------------------------------------------------------------------
// Counting and loading

std::int32_t TomSqliteDBEngine::Count(TOmObject& aObject, const IOmDBCriteriaPtr& aCriteria) {
  std::string sql;
  if (auto* query = dynamic_cast<IOmDbQuery*>(&aObject)) {
    sql = "select count(*) from (";
    sql += Utf8(query->GetQuery());
    sql += ")";
  } else if (auto* table = dynamic_cast<IOmDbTable*>(&aObject)) {
    sql = "select count(*) from ";
    AppendTableName(sql, table->GetTableName());
  } else {
    detail::RaiseNotDatabaseObject("count");
  }
  if (aCriteria) {
    sql += " WHERE ";
    sql += Utf8(aCriteria->GetExpression());
  }
  // A count has one row: read straight from the statement.
  std::lock_guard<std::recursive_mutex> guard(fDBOLock);
  const auto statement = fStatements.Acquire(ConnectionFor(sql), sql);
  if (!statement->Step() || statement->ColumnCount() == 0) return 0;
  return NarrowInt32(ReadInt64(statement->Column(0)));
}

std::int64_t TomSqliteDBEngine::Count(const IomDBCommand* aCmd) {
  detail::CheckCommand(aCmd);
  std::lock_guard<std::recursive_mutex> guard(fDBOLock);
  const std::string sql = Utf8(aCmd->GetCommand());
  const auto statement = fStatements.Acquire(ConnectionFor(sql), sql);
  const TomSqliteResultSet result = statement->FetchAll();
  if (result.RowCount() != 1 || result.ColumnCount() == 0) return 0;
  return ReadInt64(result.Value(0, 0));
}

namespace {

// With aStatement run up to its first row (aHasRow false: it has none): loads
// that row into aObject when it is the only one. Raises "Unable to locate
// record" or "Multiple objects discovered" (aSuffix ends the message) and
// leaves aObject untouched otherwise. The second row is looked for before
// aObject changes, so the first is copied; a statement with more rows is still
// run to its end, so that an error of SQLite in it is the one raised.
void LoadOnlyRow(TOmObject& aObject, const TomSqliteStatementCache::TLease& aStatement,
                 bool aHasRow, const std::string& aSuffix) {
  if (!aHasRow) throw Exception("Unable to locate record" + aSuffix);
  TLoadMemo& memo = LoadMemoOf(aStatement, false);
  const TomSqliteRowCopy values(*aStatement);
  if (aStatement->Step()) {
    while (aStatement->Step()) {
    }
    throw Exception("Multiple objects discovered" + aSuffix);
  }
  const TCopiedRow row(*aStatement, values);
  TLoadPlan<TCopiedRow> plan(row, memo, aObject);
  plan.LoadFromRow(aObject);
}

}  // namespace

void TomSqliteDBEngine::LoadSingle(TOmObject& aObject, const std::string& aSql, bool aDescribe) {
  {
    // The row goes into the object under the lock, straight from the statement.
    std::lock_guard<std::recursive_mutex> guard(fDBOLock);
    const auto statement = fStatements.Acquire(ConnectionFor(aSql), aSql);
    const bool hasRow = statement->Step();
    LoadOnlyRow(aObject, statement, hasRow, aDescribe ? " (" + aSql + ")" : std::string());
  }
  LoadRelations(aObject);
}

void TomSqliteDBEngine::LoadByKey(TOmObject& aObject, const std::string& aSql,
                                  const std::function<void(TomSqliteStatement&)>& aBindKey) {
  {
    std::lock_guard<std::recursive_mutex> guard(fDBOLock);
    const auto statement = fStatements.Acquire(ConnectionForStatement(), aSql);
    aBindKey(*statement);
    // Traced with the key in place: the statement as it runs.
    if (fTrace) fTrace(statement->ExpandedSql());
    const bool hasRow = statement->Step();
    LoadOnlyRow(aObject, statement, hasRow, std::string());
  }
  LoadRelations(aObject);
}

template <class TKeyed>
const std::string& TomSqliteDBEngine::KeyQuerySql(TOmObject& aObject, TKeyKind aKind,
                                                  TKeyed& aKeyed,
                                                  TOmProperty* (TKeyed::*aKeyOf)()) {
  TKeyQuery& memo = fKeyQueries[aKind][std::type_index(typeid(aObject))];
  // Whether an object reads through a query or a table is a matter of its
  // class, as every answer of a dynamic_cast is; once known, only the
  // interface that answers is asked.
  std::u16string source;
  if (!memo.Sql.empty()) {
    source = memo.ViaQuery ? dynamic_cast<IOmDbQuery&>(aObject).GetQuery()
                           : dynamic_cast<IOmDbTable&>(aObject).GetTableName();
  } else if (auto* query = dynamic_cast<IOmDbQuery*>(&aObject)) {
    memo.ViaQuery = true;
    source = query->GetQuery();
  } else if (auto* table = dynamic_cast<IOmDbTable*>(&aObject)) {
    memo.ViaQuery = false;
    source = table->GetTableName();
  } else {
    detail::RaiseNotDatabaseObject("query");
  }
  const TOmProperty* key = (aKeyed.*aKeyOf)();
  if (key == nullptr) RaiseInvalidCast();
  if (memo.Sql.empty() || memo.Key != key->PropertyDef() || memo.Source != source) {
    // The key is a parameter, so that one prepared statement serves every key.
    std::string sql = SelectFromText(memo.ViaQuery, source);
    sql += " WHERE ";
    AppendFieldName(sql, key->FieldName());
    sql += " = ?";
    memo.Sql = std::move(sql);
    memo.Source = std::move(source);
    memo.Key = key->PropertyDef();
  }
  return memo.Sql;
}

void TomSqliteDBEngine::Query(TOmObject& aObject, std::int64_t aInt) {
  IomDBObject& dbObject = detail::KeyedObjectOf(aObject);
  std::lock_guard<std::recursive_mutex> guard(fDBOLock);
  const std::string& sql = KeyQuerySql(aObject, kByKey, dbObject, &IomDBObject::GetPrimaryInt);
  LoadByKey(aObject, sql,
            [aInt](TomSqliteStatement& aStatement) { aStatement.BindInt64(1, aInt); });
}

void TomSqliteDBEngine::Query(TOmObject& aObject, const TGUID& aRecordGuid) {
  IomObjectIdentity& identity = detail::IdentifiedObjectOf(aObject);
  std::lock_guard<std::recursive_mutex> guard(fDBOLock);
  const std::string& sql =
      KeyQuerySql(aObject, kByRecordGuid, identity, &IomObjectIdentity::GetObjectId);
  const std::string guid = Narrow(GuidToText(aRecordGuid));
  LoadByKey(aObject, sql,
            [&guid](TomSqliteStatement& aStatement) { aStatement.BindText(1, guid); });
}

void TomSqliteDBEngine::Query(TOmObject& aObject, const IOmDBCriteriaPtr& aCriteria) {
  std::string sql = FromText(aObject);
  if (aCriteria) {
    sql += " WHERE ";
    sql += Utf8(aCriteria->GetExpression());
  }
  LoadSingle(aObject, sql, true);
}

void TomSqliteDBEngine::Query(TomObjectSet& aObjectList,
                              const std::shared_ptr<IInterface>& aCriteria,
                              const TomPropArray& aOrderBy, std::int32_t aLimit) {
  static constexpr detail::TomSqlNaming kNaming{
      FromText, [](std::string& aSql, std::string_view aName) { AppendFieldName(aSql, aName); }};
  const std::string sql = detail::SetQuerySql(aObjectList, aCriteria, aOrderBy, aLimit, kNaming);

  // Rows go from the statement straight into new objects, under the lock, so
  // that no other statement runs between them. A record class whose
  // constructor calls the engine gets through: the lock is re-entrant, and a
  // nested query of the same text gets a statement of its own.
  const TomObjectClass objectClass = aObjectList.listOf();
  const std::int32_t firstNew = aObjectList.Count();
  {
    std::lock_guard<std::recursive_mutex> guard(fDBOLock);
    const auto statement = fStatements.Acquire(ConnectionFor(sql), sql);
    const TOmObject& source = *objectClass.GetTemplate();
    if (statement->Step()) {
      TLoadPlan<TomSqliteStatement> plan(*statement, LoadMemoOf(statement, true), source);
      do {
        std::unique_ptr<TOmObject> object = objectClass.Create();
        plan.LoadFromRow(*object);
        aObjectList.Add(std::move(object));
      } while (statement->Step());
    }
  }
  // Relations are loaded after the statement has ended, one object after the
  // other. When one fails, the objects after it go again, so the set ends as if
  // each object had been followed by its relations at once.
  for (std::int32_t i = firstNew; i < aObjectList.Count(); ++i) {
    try {
      LoadRelations(*aObjectList.GetObject(i));
    } catch (...) {
      while (aObjectList.Count() > i + 1) aObjectList.Remove(aObjectList.Count() - 1, true);
      throw;
    }
  }
}

void TomSqliteDBEngine::LoadRelations(TOmObject& aObject) {
  for (std::int32_t i = 0; i < aObject.RelationsCount(); ++i) {
    TomRelation* relation = aObject.GetRelation(i);
    auto criteria = std::make_shared<TomSimpleCriteria>(relation->DBQuery());
    Query(relation->Items(), criteria, TomPropArray{}, -1);
  }
}

// ---------------------------------------------------------------------------
// Writing

void TomSqliteDBEngine::Update(TOmObject& aObject) {
  const detail::TomWrittenObject written = detail::WrittenObjectOf(aObject, "update");
  IomDBObject* dbObject = &written.DBObject;
  const IOmDbTable* table = &written.Table;
  const bool stored = PrimaryIntOf(*dbObject).Value() > 0;
  if (stored)
    UpdateObject(aObject, *table, *dbObject);
  else
    InsertObject(aObject, *table, *dbObject);
  UpdateRelations(aObject, !stored);
}

void TomSqliteDBEngine::Update(TomObjectSet& aObjectlist) {
  for (std::int32_t i = 0; i < aObjectlist.Count(); ++i) Update(*aObjectlist.GetObject(i));
}

void TomSqliteDBEngine::InsertObject(TOmObject& aObject, const IOmDbTable& aTable,
                                     IomDBObject& /*aDBObject*/) {
  std::string columns = "INSERT INTO ";
  AppendTableName(columns, aTable.GetTableName());
  columns += " (";
  std::string values = "VALUES (";
  std::vector<TParam> params;
  params.reserve(static_cast<std::size_t>(aObject.PropertiesCount()));
  TOmProperty* keyProperty = nullptr;
  bool haveRecordGuid = false;
  TGUID recordGuid{};
  bool first = true;
  std::size_t position = 0;
  for (const auto& owned : aObject) {
    TOmProperty& property = *owned;
    const std::size_t at = position++;
    if (property.IsPrimaryKey()) keyProperty = &property;
    if (!IsWrittenColumn(property)) continue;
    if (!first) {
      columns += ", ";
      values += ", ";
    }
    first = false;
    AppendFieldName(columns, property.FieldName(), true);
    if (property.IsNullable() && property.IsNull()) {
      values += "NULL";
      continue;
    }
    const TKind kind = KindOf(property);
    TParam param;
    TGUID guid{};
    if (!MakeParam(property, aTable, kind, param, guid))
      throw Exception("Missing datatype conversion in update routine. (" +
                      std::string(property.ClassName()) + ")");
    param.Name = ParameterName(property, at);
    values += param.Name;
    params.push_back(std::move(param));
    if (kind == TKind::Guid && property.IsRecordGuid()) {
      haveRecordGuid = true;
      recordGuid = guid;
    }
  }
  columns += ") ";
  columns += values;
  columns += ")";

  // A 32-bit key that takes the new row id must be able to hold it: with a
  // record GUID the reload reads the key the database assigned, without one the
  // row id itself is assigned.
  auto* key32 = dynamic_cast<TomIntegerProperty*>(keyProperty);
  const bool checkRowId = key32 != nullptr && (!haveRecordGuid || !IsWrittenColumn(*keyProperty));
  const bool readRowId = (!haveRecordGuid && keyProperty != nullptr) || checkRowId;
  std::int64_t rowId = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(fDBOLock);
    TomSqliteConnection& connection = ConnectionFor(columns);
    const auto statement = fStatements.Acquire(connection, columns);
    BindParams(*statement, params);
    statement->Execute();
    if (readRowId) rowId = connection.LastInsertRowId();
    if (checkRowId && (rowId < std::numeric_limits<std::int32_t>::min() ||
                       rowId > std::numeric_limits<std::int32_t>::max())) {
      // The object could never name the row, so the row is not kept; still
      // under the lock, so nobody has seen it.
      std::string remove = "DELETE FROM ";
      AppendTableName(remove, aTable.GetTableName());
      remove += " WHERE rowid = ";
      AppendDecimal(remove, rowId);
      TomSqliteStatement(ConnectionFor(remove), remove).Execute();
      throw EConvertError("New row " + std::to_string(rowId) + " of table " +
                          Utf16ToUtf8(aTable.GetTableName()) +
                          " does not fit the 32-bit key column " +
                          FieldNameUtf8(keyProperty->FieldName()) + "; the row was not kept");
    }
  }

  if (haveRecordGuid) {
    Query(aObject, recordGuid);
  } else if (keyProperty != nullptr) {
    if (key32 != nullptr)
      key32->SetValue(NarrowInt32(rowId));
    else if (auto* key64 = dynamic_cast<TomInt64Property*>(keyProperty))
      key64->SetValue(rowId);
  }
}

void TomSqliteDBEngine::UpdateObject(TOmObject& aObject, const IOmDbTable& aTable,
                                     IomDBObject& aDBObject) {
  std::string sql = "UPDATE ";
  AppendTableName(sql, aTable.GetTableName());
  sql += " SET ";
  std::vector<TParam> params;
  params.reserve(static_cast<std::size_t>(aObject.PropertiesCount()));
  bool first = true;
  std::size_t position = 0;
  for (const auto& owned : aObject) {
    TOmProperty& property = *owned;
    const std::size_t at = position++;
    if (!IsWrittenColumn(property)) continue;
    if (!first) sql += ", ";
    first = false;
    AppendFieldName(sql, property.FieldName());
    sql += '=';
    if (property.IsNullable() && property.IsNull()) {
      sql += "NULL";
      continue;
    }
    TParam param;
    TGUID guid{};
    if (!MakeParam(property, aTable, KindOf(property), param, guid))
      throw Exception("Missing datatype conversion in update routine.");
    param.Name = ParameterName(property, at);
    sql += param.Name;
    params.push_back(std::move(param));
  }
  if (first) return;  // nothing to write
  const TomIntegerProperty& key = PrimaryIntOf(aDBObject);
  sql += " WHERE ";
  AppendFieldName(sql, key.FieldName());
  sql += " = ";
  AppendDecimal(sql, key.Value());

  std::lock_guard<std::recursive_mutex> guard(fDBOLock);
  TomSqliteConnection& connection = ConnectionFor(sql);
  const auto statement = fStatements.Acquire(connection, sql);
  BindParams(*statement, params);
  statement->Execute();
  // An UPDATE that matches no row succeeds in SQL; the caller's change would be
  // lost without a word.
  if (connection.Changes() == 0) detail::RaiseVanishedRow(aTable, key);
}

void TomSqliteDBEngine::UpdateRelations(TOmObject& aObject, bool aInserted) {
  detail::UpdateRelations(*this, aObject, aInserted);
}

void TomSqliteDBEngine::Delete(TOmObject& aObject) {
  const detail::TomWrittenObject written = detail::WrittenObjectOf(aObject, "delete");
  IomDBObject* dbObject = &written.DBObject;
  const IOmDbTable* table = &written.Table;
  const TomIntegerProperty& key = PrimaryIntOf(*dbObject);
  if (key.Value() <= 0) throw Exception("Must have a valid primary integer to delete");
  std::string sql = "DELETE FROM ";
  AppendTableName(sql, table->GetTableName());
  sql += " WHERE ";
  AppendFieldName(sql, key.FieldName());
  sql += " = ";
  AppendDecimal(sql, key.Value());

  std::lock_guard<std::recursive_mutex> guard(fDBOLock);
  const auto statement = fStatements.Acquire(ConnectionFor(sql), sql);
  statement->Execute();
}

void TomSqliteDBEngine::Delete(TomObjectSet& aObjectList) {
  for (std::int32_t i = 0; i < aObjectList.Count(); ++i) Delete(*aObjectList.GetObject(i));
}

}  // namespace om
