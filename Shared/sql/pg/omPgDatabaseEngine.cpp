// The PostgreSQL storage engine: SQL generation in PostgreSQL's dialect, text
// parameters, result-row loading and the engine's lifecycle.
//
// Names in SQL: PostgreSQL folds unquoted names to lower case, and criteria are
// finished conditions that name columns unquoted (NAME = 'x'), so the engine
// writes plain names unquoted as well and the schema creates them unquoted: the
// catalog holds "name", and the engine's statements, the schema and every
// criteria's text all mean that one column. Quoting them ("NAME") would make the
// engine's own statements case-sensitive while criteria stay folded, and the
// two would name different columns. A plain name that is a reserved word is
// written as its folded form in quotes, which PostgreSQL reads as the same
// column; any other name is quoted as it stands and so keeps its case.
//
// Values: every value is a "$n" parameter in text form, typed by the server from
// its column. The texts are the SQLite engine's (date-time, amount, GUID), which
// the column types read directly: timestamp, numeric(19,4), text.
//
// Loading: the server sends every row in text form into one PGresult while the
// statement lock is held; converting the rows into objects happens after the lock
// is released. Result column names come back folded, so they are matched to field
// names exactly first and then ignoring the case of A-Z.
#include "omPgDatabaseEngine.h"

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <typeinfo>
#include <utility>
#include <vector>

#include "omDBEngineSupport.h"
#include "omLocale.h"
#include "omProperties.h"
#include "omSqliteDatabaseEngine.h"

namespace om {

std::unique_ptr<TomPgDBEngine> PgEngine;

namespace {

using detail::FieldNameUtf8;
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
using detail::TrimBlanks;
using detail::Utf8;
using detail::TryGuidUtf8;
using detail::WidenUtf8;
using TKind = TomPropertyKind;

// ---------------------------------------------------------------------------
// Names

// PostgreSQL 15's keywords that cannot stand unquoted as a column or table name
// in every position (all but the unreserved ones), upper case, sorted.
constexpr std::array<std::string_view, 151> kReservedWords = {"ALL",
                                                              "ANALYSE",
                                                              "ANALYZE",
                                                              "AND",
                                                              "ANY",
                                                              "ARRAY",
                                                              "AS",
                                                              "ASC",
                                                              "ASYMMETRIC",
                                                              "AUTHORIZATION",
                                                              "BETWEEN",
                                                              "BIGINT",
                                                              "BINARY",
                                                              "BIT",
                                                              "BOOLEAN",
                                                              "BOTH",
                                                              "CASE",
                                                              "CAST",
                                                              "CHAR",
                                                              "CHARACTER",
                                                              "CHECK",
                                                              "COALESCE",
                                                              "COLLATE",
                                                              "COLLATION",
                                                              "COLUMN",
                                                              "CONCURRENTLY",
                                                              "CONSTRAINT",
                                                              "CREATE",
                                                              "CROSS",
                                                              "CURRENT_CATALOG",
                                                              "CURRENT_DATE",
                                                              "CURRENT_ROLE",
                                                              "CURRENT_SCHEMA",
                                                              "CURRENT_TIME",
                                                              "CURRENT_TIMESTAMP",
                                                              "CURRENT_USER",
                                                              "DEC",
                                                              "DECIMAL",
                                                              "DEFAULT",
                                                              "DEFERRABLE",
                                                              "DESC",
                                                              "DISTINCT",
                                                              "DO",
                                                              "ELSE",
                                                              "END",
                                                              "EXCEPT",
                                                              "EXISTS",
                                                              "EXTRACT",
                                                              "FALSE",
                                                              "FETCH",
                                                              "FLOAT",
                                                              "FOR",
                                                              "FOREIGN",
                                                              "FREEZE",
                                                              "FROM",
                                                              "FULL",
                                                              "GRANT",
                                                              "GREATEST",
                                                              "GROUP",
                                                              "GROUPING",
                                                              "HAVING",
                                                              "ILIKE",
                                                              "IN",
                                                              "INITIALLY",
                                                              "INNER",
                                                              "INOUT",
                                                              "INT",
                                                              "INTEGER",
                                                              "INTERSECT",
                                                              "INTERVAL",
                                                              "INTO",
                                                              "IS",
                                                              "ISNULL",
                                                              "JOIN",
                                                              "LATERAL",
                                                              "LEADING",
                                                              "LEAST",
                                                              "LEFT",
                                                              "LIKE",
                                                              "LIMIT",
                                                              "LOCALTIME",
                                                              "LOCALTIMESTAMP",
                                                              "NATIONAL",
                                                              "NATURAL",
                                                              "NCHAR",
                                                              "NONE",
                                                              "NORMALIZE",
                                                              "NOT",
                                                              "NOTNULL",
                                                              "NULL",
                                                              "NULLIF",
                                                              "NUMERIC",
                                                              "OFFSET",
                                                              "ON",
                                                              "ONLY",
                                                              "OR",
                                                              "ORDER",
                                                              "OUT",
                                                              "OUTER",
                                                              "OVERLAPS",
                                                              "OVERLAY",
                                                              "PLACING",
                                                              "POSITION",
                                                              "PRECISION",
                                                              "PRIMARY",
                                                              "REAL",
                                                              "REFERENCES",
                                                              "RETURNING",
                                                              "RIGHT",
                                                              "ROW",
                                                              "SELECT",
                                                              "SESSION_USER",
                                                              "SETOF",
                                                              "SIMILAR",
                                                              "SMALLINT",
                                                              "SOME",
                                                              "SUBSTRING",
                                                              "SYMMETRIC",
                                                              "TABLE",
                                                              "TABLESAMPLE",
                                                              "THEN",
                                                              "TIME",
                                                              "TIMESTAMP",
                                                              "TO",
                                                              "TRAILING",
                                                              "TREAT",
                                                              "TRIM",
                                                              "TRUE",
                                                              "UNION",
                                                              "UNIQUE",
                                                              "USER",
                                                              "USING",
                                                              "VALUES",
                                                              "VARCHAR",
                                                              "VARIADIC",
                                                              "VERBOSE",
                                                              "WHEN",
                                                              "WHERE",
                                                              "WINDOW",
                                                              "WITH",
                                                              "XMLATTRIBUTES",
                                                              "XMLCONCAT",
                                                              "XMLELEMENT",
                                                              "XMLEXISTS",
                                                              "XMLFOREST",
                                                              "XMLNAMESPACES",
                                                              "XMLPARSE",
                                                              "XMLPI",
                                                              "XMLROOT",
                                                              "XMLSERIALIZE",
                                                              "XMLTABLE"};

bool IsIdentStart(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsIdentPart(char32_t c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

template <class TChar>
bool IsPlainIdentifier(std::basic_string_view<TChar> aName) {
  if (aName.empty() || !IsIdentStart(static_cast<char32_t>(aName.front()))) return false;
  for (TChar c : aName)
    if (!IsIdentPart(static_cast<char32_t>(c))) return false;
  return true;
}

bool IsReservedWord(std::string_view aPlainName) {
  // No keyword is longer than 17 letters; upper-casing into a fixed buffer keeps
  // the lookup free of allocations, as it runs for every name of every statement.
  char upper[24];
  if (aPlainName.size() > sizeof upper) return false;
  for (std::size_t i = 0; i < aPlainName.size(); ++i) {
    const char c = aPlainName[i];
    upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return std::binary_search(kReservedWords.begin(), kReservedWords.end(),
                            std::string_view(upper, aPlainName.size()));
}

void AppendQuotedIdentifier(std::string& aSql, std::string_view aUtf8Name) {
  aSql += '"';
  for (char c : aUtf8Name) {
    if (c == '"') aSql += '"';
    aSql += c;
  }
  aSql += '"';
}

// aUtf8Name is plain (ASCII) or not; writes it by the rule of PgFieldName.
void AppendName(std::string& aSql, std::string_view aUtf8Name, bool aPlain) {
  if (!aPlain) {
    AppendQuotedIdentifier(aSql, aUtf8Name);
    return;
  }
  if (!IsReservedWord(aUtf8Name)) {
    aSql += aUtf8Name;
    return;
  }
  std::string folded(aUtf8Name);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  AppendQuotedIdentifier(aSql, folded);
}

void AppendFieldName(std::string& aSql, std::string_view aAnsiName) {
  const bool plain = IsPlainIdentifier(aAnsiName);
  if (plain)
    AppendName(aSql, aAnsiName, true);
  else
    AppendName(aSql, FieldNameUtf8(aAnsiName), false);
}

void AppendTableName(std::string& aSql, std::u16string_view aName) {
  AppendName(aSql, Utf16ToUtf8(aName), IsPlainIdentifier(aName));
}

// ---------------------------------------------------------------------------
// Values written

std::string DoubleText(double aValue) {
  if (std::isnan(aValue)) return "NaN";
  if (std::isinf(aValue)) return aValue > 0 ? "Infinity" : "-Infinity";
  char buffer[40];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, aValue).ptr;  // shortest exact
  return std::string(buffer, end);
}

std::string IntegerText(std::int64_t aValue) {
  std::string text;
  AppendDecimal(text, aValue);
  return text;
}

// ---------------------------------------------------------------------------
// Values read (text format)

// The value of a text of one to eighteen decimal digits, perhaps after a minus
// sign, as integer columns print them; nothing for any other text. Such a text
// cannot overflow, so the digits are summed without the general parser's checks.
std::optional<std::int64_t> ReadPlainInteger(std::string_view aText) {
  const bool negative = !aText.empty() && aText.front() == '-';
  if (negative) aText.remove_prefix(1);
  if (aText.empty() || aText.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : aText) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

std::int64_t ReadInt64(std::string_view aText) {
  if (auto i = ReadPlainInteger(aText)) return *i;
  if (auto i = ParseWhole<std::int64_t>(aText)) return *i;
  if (auto d = ParseWhole<double>(aText); d && std::fabs(*d) < 9.2e18)
    return static_cast<std::int64_t>(*d);
  if (aText == "t" || aText == "f") return aText == "t" ? 1 : 0;  // a boolean column
  RaiseConvert(aText, "integer value");
}

TCurrency ReadCurrency(std::string_view aText) {
  if (auto c = ParseCurrencyText(aText)) return *c;
  if (auto d = ParseWhole<double>(aText); d && std::fabs(std::round(*d * 10000.0)) < 9.2e18)
    return TCurrency::FromScaled(static_cast<std::int64_t>(std::round(*d * 10000.0)));
  RaiseConvert(aText, "currency value");
}

// "t"/"f" of a boolean column; a number is false when zero; "True"/"False" in any
// letter case; anything else is false.
bool ReadBoolean(std::string_view aText) {
  aText = TrimBlanks(aText);
  if (aText == "t") return true;
  if (aText == "f") return false;
  if (auto d = ParseWhole<double>(aText)) return *d != 0.0;
  return SameTextAscii(aText, "true");
}

// The form a timestamp column prints with DateStyle ISO,
// "YYYY-MM-DD HH:MM:SS" with up to six decimals of seconds, read as the general
// reader below reads it; nothing for any other text (other years, blanks, a
// time zone, "infinity"), which then takes the general way. Being no number,
// such a text never meant a count of days.
std::optional<TDateTime> ReadIsoTimestamp(std::string_view aText) {
  if (aText.size() != 19 && (aText.size() < 21 || aText.size() > 26)) return std::nullopt;
  if (aText[4] != '-' || aText[7] != '-' || aText[10] != ' ' || aText[13] != ':' ||
      aText[16] != ':')
    return std::nullopt;
  bool digits = true;
  const auto number = [&](std::size_t aAt, std::size_t aCount) {
    int value = 0;
    for (std::size_t i = aAt; i < aAt + aCount; ++i) {
      const char c = aText[i];
      digits = digits && c >= '0' && c <= '9';
      value = value * 10 + (c - '0');
    }
    return value;
  };
  const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  int millisecond = 0;
  if (aText.size() > 19) {
    if (aText[19] != '.') return std::nullopt;
    // Milliseconds from the first three decimals; further ones are ignored.
    number(20, aText.size() - 20);
    for (std::size_t i = 20, scale = 100; i < 23 && i < aText.size(); ++i, scale /= 10)
      millisecond += (aText[i] - '0') * static_cast<int>(scale);
  }
  if (!digits || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const std::optional<TDateTime> date = EncodeDate(year, month, day);
  if (!date) return std::nullopt;
  const TDateTime time = EncodeTime(hour, minute, second, millisecond);
  return *date < 0 ? *date - time : *date + time;
}

TDateTime ReadDateTime(std::string_view aText) {
  if (auto value = ReadIsoTimestamp(aText)) return *value;
  if (auto value = TrySqliteTextToDateTime(aText)) return *value;
  RaiseConvert(aText, "date and time");
}

// A column's GUID text read from its UTF-8 bytes; any other text is refused
// with TextToGuid's own message.
TGUID ReadGuid(std::string_view aText) {
  if (auto guid = TryGuidUtf8(aText)) return *guid;
  return TextToGuid(Utf8ToUtf16(aText));
}

// ---------------------------------------------------------------------------
// The kinds: how each binds and reads

// How the engine binds and reads one property kind; one row per kind, in kind
// order. Bind fills aParam's text from a property of the kind (aGuid receives the
// value of a GUID property). Read stores a column's text (aNull: a NULL that the
// property cannot take as null, read as the kind's empty value: 0, false, the
// empty text, as on SQLite); it raises EConvertError for a text the kind cannot
// hold, naming aSource where the column alone would not find the value.
// aScratch is text storage reused between reads.
struct TKindOps {
  TKind Kind;
  void (*Bind)(const TOmProperty& aProperty, const IOmDbTable& aTable, TomPgParam& aParam,
               TGUID& aGuid);
  void (*Read)(TOmProperty& aProperty, bool aNull, std::string_view aText, std::u16string& aScratch,
               const std::string& aSource);
};

void BindDateTime(const TOmProperty& aProperty, const IOmDbTable& aTable, TomPgParam& aParam,
                  TGUID& /*aGuid*/) {
  const TDateTime value = As<TomDateTimeProperty>(aProperty).Value();
  CheckStorableDateTime(aProperty, aTable, value);
  aParam.Text = SqliteDateTimeText(value);
}

void ReadDateTimeInto(TOmProperty& aProperty, bool aNull, std::string_view aText,
                      std::u16string& /*aScratch*/, const std::string& /*aSource*/) {
  As<TomDateTimeProperty>(aProperty).SetValue(aNull ? 0.0 : ReadDateTime(aText));
}

constexpr TKindOps kKindOps[] = {
    {TKind::String,
     [](const TOmProperty& aProperty, const IOmDbTable& aTable, TomPgParam& aParam, TGUID&) {
       aParam.Text = Utf16ToUtf8(As<TomStringProperty>(aProperty).Value());
       // PostgreSQL would cut the text short at the NUL without a word.
       if (aParam.Text.find('\0') != std::string::npos)
         RaiseUnstorable(aProperty, aTable, "a text with a NUL character",
                         "PostgreSQL text cannot hold one");
     },
     [](TOmProperty& aProperty, bool, std::string_view aText, std::u16string& aScratch,
        const std::string&) {
       WidenUtf8(aText, aScratch);
       As<TomStringProperty>(aProperty).SetValue(aScratch);
     }},
    {TKind::Integer,
     [](const TOmProperty& aProperty, const IOmDbTable&, TomPgParam& aParam, TGUID&) {
       aParam.Text = IntegerText(As<TomIntegerProperty>(aProperty).Value());
     },
     [](TOmProperty& aProperty, bool aNull, std::string_view aText, std::u16string&,
        const std::string& aSource) {
       const std::int64_t value = aNull ? 0 : ReadInt64(aText);
       if (value < std::numeric_limits<std::int32_t>::min() ||
           value > std::numeric_limits<std::int32_t>::max())
         throw EConvertError("Column " + FieldNameUtf8(aProperty.FieldName()) + " of " + aSource +
                             " holds " + std::string(aText) +
                             ", which does not fit a 32-bit integer");
       As<TomIntegerProperty>(aProperty).SetValue(static_cast<std::int32_t>(value));
     }},
    {TKind::Int64,
     [](const TOmProperty& aProperty, const IOmDbTable&, TomPgParam& aParam, TGUID&) {
       aParam.Text = IntegerText(As<TomInt64Property>(aProperty).Value());
     },
     [](TOmProperty& aProperty, bool aNull, std::string_view aText, std::u16string&,
        const std::string&) {
       As<TomInt64Property>(aProperty).SetValue(aNull ? 0 : ReadInt64(aText));
     }},
    {TKind::Double,
     [](const TOmProperty& aProperty, const IOmDbTable& aTable, TomPgParam& aParam, TGUID&) {
       const double value = As<TomDoubleProperty>(aProperty).Value();
       CheckFiniteDouble(aProperty, aTable, value);
       aParam.Text = DoubleText(value);
     },
     [](TOmProperty& aProperty, bool aNull, std::string_view aText, std::u16string&,
        const std::string&) {
       double value = 0.0;
       if (!aNull) {
         auto parsed = ParseWhole<double>(aText);
         if (!parsed) RaiseConvert(aText, "floating point value");
         value = *parsed;
       }
       As<TomDoubleProperty>(aProperty).SetValue(value);
     }},
    {TKind::Currency,
     [](const TOmProperty& aProperty, const IOmDbTable&, TomPgParam& aParam, TGUID&) {
       aParam.Text = SqliteCurrencyText(As<TomCurrencyProperty>(aProperty).Value());
     },
     [](TOmProperty& aProperty, bool aNull, std::string_view aText, std::u16string&,
        const std::string&) {
       As<TomCurrencyProperty>(aProperty).SetValue(aNull ? TCurrency{} : ReadCurrency(aText));
     }},
    {TKind::Boolean,
     [](const TOmProperty& aProperty, const IOmDbTable&, TomPgParam& aParam, TGUID&) {
       // "1"/"0" reads as a boolean column and as an integer one alike.
       aParam.Text = As<TomBooleanProperty>(aProperty).Value() ? "1" : "0";
     },
     [](TOmProperty& aProperty, bool aNull, std::string_view aText, std::u16string&,
        const std::string&) {
       As<TomBooleanProperty>(aProperty).SetValue(!aNull && ReadBoolean(aText));
     }},
    {TKind::DateTime, BindDateTime, ReadDateTimeInto},
    {TKind::Date, BindDateTime, ReadDateTimeInto},
    {TKind::Guid,
     [](const TOmProperty& aProperty, const IOmDbTable&, TomPgParam& aParam, TGUID& aGuid) {
       aGuid = As<TomGuidProperty>(aProperty).Value();
       aParam.Text = Narrow(GuidToText(aGuid));
     },
     [](TOmProperty& aProperty, bool, std::string_view aText, std::u16string&, const std::string&) {
       As<TomGuidProperty>(aProperty).SetValue(ReadGuid(aText));
     }},
};

static_assert(IsKindTable(kKindOps), "one row per property kind, in the order of TomPropertyKind");

// The parameter of a written column of aTable, or false for a kind the engine
// cannot write. aGuid receives the GUID bound for a GUID property. Raises
// EConvertError, as the SQLite engine does, for a value that could not be read
// back: a double that is not finite, a date-time outside years 1 to 9999; and for
// a text that PostgreSQL cannot hold (one with a NUL character), which would
// otherwise be cut short without a word.
bool MakeParam(const TOmProperty& aProperty, const IOmDbTable& aTable, TKind aKind,
               TomPgParam& aParam, TGUID& aGuid) {
  if (aKind == TKind::Other) return false;
  kKindOps[static_cast<std::size_t>(aKind)].Bind(aProperty, aTable, aParam, aGuid);
  return true;
}

// ---------------------------------------------------------------------------
// Loading rows into objects

// Where each property of a class finds its value in one result, built from the
// first object loaded and checked per property by definition and dynamic type.
class TLoadPlan {
 public:
  // aSource names the rows' table (or the class read through a query) in errors.
  TLoadPlan(const TomPgResult& aResult, std::string aSource)
      : fResult(aResult), fSource(std::move(aSource)) {}

  void LoadFromRow(TOmObject& aObject, std::size_t aRow) {
    std::size_t position = 0;
    for (const auto& owned : aObject) {
      TOmProperty& property = *owned;
      const TEntry& entry = EntryFor(position++, property);
      if (entry.Transient) continue;
      if (entry.Column < 0)
        throw EDatabaseError("Field '" + FieldNameUtf8(property.FieldName()) + "' not found");
      // A NULL reads as an empty text; only an empty text asks libpq which it is.
      const std::string_view text = fResult.Text(aRow, entry.Column);
      const bool null = text.empty() && fResult.IsNull(aRow, entry.Column);
      if (null && property.IsNullable()) {
        property.Clear();
        property.SetIsDirty(false);
        continue;
      }
      Assign(property, entry.Kind, null, text);
      property.SetIsDirty(false);
    }
  }

 private:
  struct TEntry {
    pOmPropertyDef Def = nullptr;
    const std::type_info* Type = nullptr;
    TKind Kind = TKind::Other;
    std::int32_t Column = -1;
    bool Transient = false;
  };

  const TEntry& EntryFor(std::size_t aPosition, const TOmProperty& aProperty) {
    if (aPosition < fEntries.size()) {
      const TEntry& known = fEntries[aPosition];
      if (known.Def == aProperty.PropertyDef() && *known.Type == typeid(aProperty)) return known;
    } else {
      fEntries.resize(aPosition + 1);
    }
    TEntry& entry = fEntries[aPosition];
    entry.Def = aProperty.PropertyDef();
    entry.Type = &typeid(aProperty);
    entry.Kind = KindOf(aProperty);
    entry.Transient = aProperty.IsTransient();
    entry.Column = fResult.ColumnIndex(FieldNameUtf8(aProperty.FieldName()),
                                       static_cast<std::int32_t>(aPosition));
    return entry;
  }

  // A NULL in a column whose property is not nullable reads as the kind's
  // empty value (0, false, the empty text), as on SQLite.
  void Assign(TOmProperty& aProperty, TKind aKind, bool aNull, std::string_view aText) {
    if (aKind == TKind::Other) return;
    kKindOps[static_cast<std::size_t>(aKind)].Read(aProperty, aNull, aText, fText, fSource);
  }

  const TomPgResult& fResult;    // borrowed; outlives the plan
  std::string fSource;           // table or class, for messages
  std::vector<TEntry> fEntries;  // by property position
  std::u16string fText;          // reused for every text read
};

// What aObject's rows come from, for messages: its table, else its class.
std::string SourceName(TOmObject& aObject) {
  if (dynamic_cast<IOmDbQuery*>(&aObject) == nullptr)
    if (auto* table = dynamic_cast<IOmDbTable*>(&aObject))
      return "table " + Utf16ToUtf8(table->GetTableName());
  return "the query of class " + std::string(aObject.ClassName());
}

// "select * from (query) A" or "select * from TABLE"; refuses other objects.
std::string FromText(TOmObject& aObject) {
  std::string sql;
  if (auto* query = dynamic_cast<IOmDbQuery*>(&aObject)) {
    sql = "select * from (";
    sql += Utf8(query->GetQuery());
    sql += ") A";
    return sql;
  }
  if (auto* table = dynamic_cast<IOmDbTable*>(&aObject)) {
    sql = "select * from ";
    AppendTableName(sql, table->GetTableName());
    return sql;
  }
  detail::RaiseNotDatabaseObject("query");
}

}  // namespace

// ---------------------------------------------------------------------------
// Names

std::string PgFieldName(std::string_view aFieldName) {
  std::string sql;
  AppendFieldName(sql, aFieldName);
  return sql;
}

std::string PgTableName(std::u16string_view aTableName) {
  std::string sql;
  AppendTableName(sql, aTableName);
  return sql;
}

// ---------------------------------------------------------------------------
// Lifecycle

TomPgDBEngine::TomPgDBEngine(std::string aConnInfo) : fConnInfo(std::move(aConnInfo)) {}

TomPgDBEngine::~TomPgDBEngine() {
  if (DBEngine == static_cast<IomDBEngine*>(this)) DBEngine = nullptr;
}

TomPgConnection& TomPgDBEngine::ConnectionLocked() {
  // A connection the server dropped is replaced, but never inside a transaction:
  // its earlier statements are gone, and carrying on would commit half of it.
  if (fConnection && !fConnection->IsOk() && fTransactionDepth == 0) fConnection.reset();
  if (!fConnection) fConnection = std::make_unique<TomPgConnection>(fConnInfo);
  // A unit whose transaction has ended early (its work ran COMMIT or ROLLBACK)
  // must not go on committing each statement on its own.
  if (fTransactionDepth > 0 && !fConnection->InTransaction()) throw Exception(kTransactionEnded);
  return *fConnection;
}

TomPgConnection& TomPgDBEngine::ConnectionFor(const std::string& aSql) {
  if (fTrace) fTrace(aSql);
  return ConnectionLocked();
}

void TomPgDBEngine::Connect() {
  std::lock_guard<std::recursive_mutex> guard(fDBOLock);
  ConnectionLocked();
}

bool TomPgDBEngine::Connected() const {
  std::lock_guard<std::recursive_mutex> guard(fDBOLock);
  return fConnection != nullptr;
}

std::string TomPgDBEngine::ConnectionForDisplay() const { return PgConnInfoForDisplay(fConnInfo); }

int TomPgDBEngine::ServerVersion() {
  std::lock_guard<std::recursive_mutex> guard(fDBOLock);
  return PQserverVersion(ConnectionLocked().Handle());
}

std::string TomPgDBEngine::DatabaseName() {
  const TomPgResult result = Run("SELECT current_database()");
  return std::string(result.Text(0, 0));
}

std::vector<std::u16string> TomPgDBEngine::Tables() {
  const TomPgResult result =
      Run("SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema() "
          "AND table_type = 'BASE TABLE' ORDER BY table_name");
  std::vector<std::u16string> tables;
  for (std::size_t row = 0; row < result.RowCount(); ++row) {
    tables.push_back(Utf8ToUtf16(result.Text(row, 0)));
  }
  return tables;
}

std::int64_t TomPgDBEngine::TableRowCount(std::u16string_view aTable) {
  const TomPgResult result = Run("SELECT count(*) FROM " + PgTableName(aTable));
  return std::stoll(std::string(result.Text(0, 0)));
}

TomPgDBEngine& OpenPgDBEngine(std::u16string_view aConnInfo) {
  if (aConnInfo.empty()) throw Exception(kNoDatabaseFileName);
  const std::string connInfo = Utf16ToUtf8(aConnInfo);
  if (PgConnInfoHasPassword(connInfo)) throw Exception(kPasswordInUri);
  PgEngine.reset();  // the old engine clears DBEngine when it is the published one
  PgEngine = std::make_unique<TomPgDBEngine>(connInfo);
  PgEngine->Connect();
  DBEngine = PgEngine.get();
  return *PgEngine;
}

bool TomPgDBEngine::Pragma(std::u16string_view /*aCmd*/, std::u16string_view /*aParam*/,
                           TomObjectSet& /*aResultList*/) {
  return false;
}

std::int64_t TomPgDBEngine::ExecuteCmd(const IomDBCommand* aCmd) {
  detail::CheckCommand(aCmd);
  std::lock_guard<std::recursive_mutex> guard(fDBOLock);
  const std::string sql = Utf8(aCmd->GetCommand());
  return ConnectionFor(sql).ExecuteCountingChanges(sql);
}

void TomPgDBEngine::RunInTransaction(const std::function<void()>& aWork) {
  std::lock_guard<std::recursive_mutex> guard(fDBOLock);
  // A nested unit is a savepoint, named by its depth, so that its failure takes
  // back its own work and leaves the outer unit to decide about the rest (and
  // PostgreSQL, which refuses every statement after a failure until the
  // transaction or savepoint is rolled back, can carry on).
  const bool nested = fTransactionDepth > 0;
  const std::string savepoint = "om_unit_" + std::to_string(fTransactionDepth);
  const std::string begin = nested ? "SAVEPOINT " + savepoint : std::string("BEGIN");
  const std::string commit = nested ? "RELEASE SAVEPOINT " + savepoint : std::string("COMMIT");
  const std::string rollback =
      nested ? "ROLLBACK TO SAVEPOINT " + savepoint + "; RELEASE SAVEPOINT " + savepoint
             : std::string("ROLLBACK");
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
    // COMMIT of a transaction in which a statement failed answers success and
    // rolls back; that must not pass for a commit.
    if (PQtransactionStatus(fConnection->Handle()) == PQTRANS_INERROR)
      throw EPgNativeException(
          "25P02", "The transaction was rolled back because a statement in it failed", commit);
    ConnectionFor(commit).Execute(commit);
  } catch (...) {
    if (fConnection && fConnection->InTransaction()) {
      try {
        fConnection->Execute(rollback);
      } catch (const Exception&) {
        // The unit's own error says more than a failed rollback.
      }
    }
    throw;
  }
}

// ---------------------------------------------------------------------------
// Counting and loading

TomPgResult TomPgDBEngine::Run(const std::string& aSql, const std::vector<TomPgParam>& aParams) {
  std::lock_guard<std::recursive_mutex> guard(fDBOLock);
  TomPgConnection& connection = ConnectionFor(aSql);
  if (aParams.empty()) return connection.Execute(aSql);
  return connection.ExecuteParams(aSql, aParams);
}

std::int32_t TomPgDBEngine::Count(TOmObject& aObject, const IOmDBCriteriaPtr& aCriteria) {
  std::string sql;
  if (auto* query = dynamic_cast<IOmDbQuery*>(&aObject)) {
    // PostgreSQL before 16 wants an alias on every derived table.
    sql = "select count(*) from (";
    sql += Utf8(query->GetQuery());
    sql += ") A";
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
  const TomPgResult result = Run(sql);
  if (result.RowCount() == 0 || result.ColumnCount() == 0 || result.IsNull(0, 0)) return 0;
  const std::int64_t count = ReadInt64(result.Text(0, 0));
  if (count > std::numeric_limits<std::int32_t>::max())
    throw EConvertError("The count " + std::string(result.Text(0, 0)) +
                        " does not fit a 32-bit integer (" + sql + ")");
  return static_cast<std::int32_t>(count);
}

std::int64_t TomPgDBEngine::Count(const IomDBCommand* aCmd) {
  detail::CheckCommand(aCmd);
  TomPgResult result;
  {
    std::lock_guard<std::recursive_mutex> guard(fDBOLock);
    const std::string sql = Utf8(aCmd->GetCommand());
    result = ConnectionFor(sql).Execute(sql);
  }
  if (result.RowCount() != 1 || result.ColumnCount() == 0 || result.IsNull(0, 0)) return 0;
  return ReadInt64(result.Text(0, 0));
}

void TomPgDBEngine::LoadSingle(TOmObject& aObject, const std::string& aSql,
                               const std::vector<TomPgParam>& aParams, bool aDescribe) {
  const TomPgResult result = Run(aSql, aParams);
  const std::string suffix = aDescribe ? " (" + aSql + ")" : std::string();
  if (result.RowCount() == 0) throw Exception("Unable to locate record" + suffix);
  if (result.RowCount() > 1) throw Exception("Multiple objects discovered" + suffix);
  TLoadPlan plan(result, SourceName(aObject));
  plan.LoadFromRow(aObject, 0);
  LoadRelations(aObject);
}

void TomPgDBEngine::Query(TOmObject& aObject, std::int64_t aInt) {
  IomDBObject* dbObject = &detail::KeyedObjectOf(aObject);
  std::string sql = FromText(aObject);
  const TOmProperty* key = dbObject->GetPrimaryInt();
  if (key == nullptr) RaiseInvalidCast();
  sql += " WHERE ";
  AppendFieldName(sql, key->FieldName());
  sql += " = $1";
  LoadSingle(aObject, sql, {TomPgParam{false, IntegerText(aInt)}}, false);
}

void TomPgDBEngine::Query(TOmObject& aObject, const TGUID& aRecordGuid) {
  IomObjectIdentity* identity = &detail::IdentifiedObjectOf(aObject);
  std::string sql = FromText(aObject);
  const TOmProperty* id = identity->GetObjectId();
  if (id == nullptr) RaiseInvalidCast();
  sql += " WHERE ";
  AppendFieldName(sql, id->FieldName());
  sql += " = $1";
  LoadSingle(aObject, sql, {TomPgParam{false, Narrow(GuidToText(aRecordGuid))}}, false);
}

void TomPgDBEngine::Query(TOmObject& aObject, const IOmDBCriteriaPtr& aCriteria) {
  std::string sql = FromText(aObject);
  if (aCriteria) {
    sql += " WHERE ";
    sql += Utf8(aCriteria->GetExpression());
  }
  LoadSingle(aObject, sql, {}, true);
}

void TomPgDBEngine::Query(TomObjectSet& aObjectList, const std::shared_ptr<IInterface>& aCriteria,
                          const TomPropArray& aOrderBy, std::int32_t aLimit) {
  static constexpr detail::TomSqlNaming kNaming{
      FromText, [](std::string& aSql, std::string_view aName) { AppendFieldName(aSql, aName); }};
  const std::string sql = detail::SetQuerySql(aObjectList, aCriteria, aOrderBy, aLimit, kNaming);

  const TomPgResult result = Run(sql);
  const TomObjectClass objectClass = aObjectList.listOf();
  TLoadPlan plan(result, SourceName(*objectClass.GetTemplate()));
  for (std::size_t row = 0; row < result.RowCount(); ++row) {
    std::unique_ptr<TOmObject> object = objectClass.Create();
    plan.LoadFromRow(*object, row);
    TOmObject* added = aObjectList.Add(std::move(object));
    LoadRelations(*added);
  }
}

void TomPgDBEngine::LoadRelations(TOmObject& aObject) {
  for (std::int32_t i = 0; i < aObject.RelationsCount(); ++i) {
    TomRelation* relation = aObject.GetRelation(i);
    auto criteria = std::make_shared<TomSimpleCriteria>(relation->DBQuery());
    Query(relation->Items(), criteria, TomPropArray{}, -1);
  }
}

// ---------------------------------------------------------------------------
// Writing

void TomPgDBEngine::Update(TOmObject& aObject) {
  const detail::TomWrittenObject written = detail::WrittenObjectOf(aObject, "update");
  IomDBObject* dbObject = &written.DBObject;
  const IOmDbTable* table = &written.Table;
  const bool stored = PrimaryIntOf(*dbObject).Value() > 0;
  if (stored)
    UpdateObject(aObject, *table, *dbObject);
  else
    InsertObject(aObject, *table);
  UpdateRelations(aObject, !stored);
}

void TomPgDBEngine::Update(TomObjectSet& aObjectlist) {
  for (std::int32_t i = 0; i < aObjectlist.Count(); ++i) Update(*aObjectlist.GetObject(i));
}

void TomPgDBEngine::InsertObject(TOmObject& aObject, const IOmDbTable& aTable) {
  std::string sql = "INSERT INTO ";
  AppendTableName(sql, aTable.GetTableName());
  sql += " (";
  std::string values = "VALUES (";
  std::vector<TomPgParam> params;
  params.reserve(static_cast<std::size_t>(aObject.PropertiesCount()));
  TOmProperty* keyProperty = nullptr;
  bool haveRecordGuid = false;
  TGUID recordGuid{};
  bool first = true;
  for (const auto& owned : aObject) {
    TOmProperty& property = *owned;
    if (property.IsPrimaryKey()) keyProperty = &property;
    if (!IsWrittenColumn(property)) continue;
    if (!first) {
      sql += ", ";
      values += ", ";
    }
    first = false;
    AppendFieldName(sql, property.FieldName());
    if (property.IsNullable() && property.IsNull()) {
      values += "NULL";
      continue;
    }
    const TKind kind = KindOf(property);
    TomPgParam param;
    TGUID guid{};
    if (!MakeParam(property, aTable, kind, param, guid))
      throw Exception("Missing datatype conversion in update routine. (" +
                      std::string(property.ClassName()) + ")");
    params.push_back(std::move(param));
    values += '$';
    AppendDecimal(values, static_cast<std::int64_t>(params.size()));
    if (kind == TKind::Guid && property.IsRecordGuid()) {
      haveRecordGuid = true;
      recordGuid = guid;
    }
  }
  sql += ") ";
  sql += values;
  sql += ")";
  // The new key comes back with the insert itself, so no other session's insert
  // can come between; with a record GUID it is read only to be checked.
  const bool readKey = keyProperty != nullptr;
  if (readKey) {
    sql += " RETURNING ";
    AppendFieldName(sql, keyProperty->FieldName());
  }
  auto* key32 = dynamic_cast<TomIntegerProperty*>(keyProperty);

  std::int64_t key = 0;
  bool haveKey = false;
  {
    std::lock_guard<std::recursive_mutex> guard(fDBOLock);
    TomPgConnection& connection = ConnectionFor(sql);
    const TomPgResult result =
        params.empty() ? connection.Execute(sql) : connection.ExecuteParams(sql, params);
    if (readKey && result.RowCount() == 1 && result.ColumnCount() == 1 && !result.IsNull(0, 0)) {
      key = ReadInt64(result.Text(0, 0));
      haveKey = true;
    }
    if (haveKey && key32 != nullptr &&
        (key < std::numeric_limits<std::int32_t>::min() ||
         key > std::numeric_limits<std::int32_t>::max())) {
      // The object could never name the row, so the row is not kept.
      std::string remove = "DELETE FROM ";
      AppendTableName(remove, aTable.GetTableName());
      remove += " WHERE ";
      AppendFieldName(remove, keyProperty->FieldName());
      remove += " = $1";
      ConnectionFor(remove).ExecuteParams(remove, {TomPgParam{false, IntegerText(key)}});
      throw EConvertError("New row " + std::to_string(key) + " of table " +
                          Utf8(aTable.GetTableName()) + " does not fit the 32-bit key column " +
                          FieldNameUtf8(keyProperty->FieldName()) + "; the row was not kept");
    }
  }

  if (haveRecordGuid) {
    Query(aObject, recordGuid);
  } else if (haveKey) {
    if (key32 != nullptr)
      key32->SetValue(static_cast<std::int32_t>(key));
    else if (auto* key64 = dynamic_cast<TomInt64Property*>(keyProperty))
      key64->SetValue(key);
  }
}

void TomPgDBEngine::UpdateObject(TOmObject& aObject, const IOmDbTable& aTable,
                                 IomDBObject& aDBObject) {
  std::string sql = "UPDATE ";
  AppendTableName(sql, aTable.GetTableName());
  sql += " SET ";
  std::vector<TomPgParam> params;
  params.reserve(static_cast<std::size_t>(aObject.PropertiesCount()));
  bool first = true;
  for (const auto& owned : aObject) {
    TOmProperty& property = *owned;
    if (!IsWrittenColumn(property)) continue;
    if (!first) sql += ", ";
    first = false;
    AppendFieldName(sql, property.FieldName());
    sql += '=';
    if (property.IsNullable() && property.IsNull()) {
      sql += "NULL";
      continue;
    }
    TomPgParam param;
    TGUID guid{};
    if (!MakeParam(property, aTable, KindOf(property), param, guid))
      throw Exception("Missing datatype conversion in update routine.");
    params.push_back(std::move(param));
    sql += '$';
    AppendDecimal(sql, static_cast<std::int64_t>(params.size()));
  }
  if (first) return;  // nothing to write
  const TomIntegerProperty& key = PrimaryIntOf(aDBObject);
  params.push_back(TomPgParam{false, IntegerText(key.Value())});
  sql += " WHERE ";
  AppendFieldName(sql, key.FieldName());
  sql += " = $";
  AppendDecimal(sql, static_cast<std::int64_t>(params.size()));
  // An UPDATE that matches no row succeeds in SQL; the caller's change would be
  // lost without a word.
  if (Run(sql, params).ChangedRows() == 0) detail::RaiseVanishedRow(aTable, key);
}

void TomPgDBEngine::UpdateRelations(TOmObject& aObject, bool aInserted) {
  detail::UpdateRelations(*this, aObject, aInserted);
}

void TomPgDBEngine::Delete(TOmObject& aObject) {
  const detail::TomWrittenObject written = detail::WrittenObjectOf(aObject, "delete");
  IomDBObject* dbObject = &written.DBObject;
  const IOmDbTable* table = &written.Table;
  const TomIntegerProperty& key = PrimaryIntOf(*dbObject);
  if (key.Value() <= 0) throw Exception("Must have a valid primary integer to delete");
  std::string sql = "DELETE FROM ";
  AppendTableName(sql, table->GetTableName());
  sql += " WHERE ";
  AppendFieldName(sql, key.FieldName());
  sql += " = $1";
  Run(sql, {TomPgParam{false, IntegerText(key.Value())}});
}

void TomPgDBEngine::Delete(TomObjectSet& aObjectList) {
  for (std::int32_t i = 0; i < aObjectList.Count(); ++i) Delete(*aObjectList.GetObject(i));
}

}  // namespace om
