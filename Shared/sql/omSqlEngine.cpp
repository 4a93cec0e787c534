// The SQL storage engine over one client layer: SQL generation from objects and
// criteria, parameter binding, result-row loading and transaction units.
//
// Names in SQL follow the dialect's rule; a value for a column is always a
// parameter, never part of the text, so a column name or value read from the
// database can never change what a statement does.
//
// Loading: rows go from the statement straight into objects, under the
// statement lock. Result columns are mapped to properties by name once (by
// position first, since "select *" usually returns the columns in property
// order) and the map is kept in the statement's memo until the client says its
// columns may have changed. A single-row load copies its row, so that the object
// is only touched once the statement has shown there is no second row.
//
// Writing back: every load keeps the values of the row as read beside the
// object (TRowAsRead). An update writes only the columns the caller changed, and
// only where each of them still holds the value read, so a change made by
// another session is never written over unseen: the update then changes no row
// and is refused. The check and the write are one statement, so they are one
// step for the database whichever session comes first.
#include "omSqlEngine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "omDBEngineSupport.h"
#include "omLocale.h"
#include "omProperties.h"
#include "omSqlText.h"

namespace om {

namespace {

using detail::AppendDecimal;
using detail::As;
using detail::CheckFiniteDouble;
using detail::CheckStorableDateTime;
using detail::FieldNameUtf8;
using detail::IsAscii;
using detail::IsWrittenColumn;
using detail::Narrow;
using detail::ParseCurrencyText;
using detail::ParseWhole;
using detail::PrimaryIntOf;
using detail::RaiseConvert;
using detail::RaiseUnstorable;
using detail::ShownDouble;
using detail::TrimBlanks;
using detail::TryGuidUtf8;
using detail::Utf8;
using detail::WidenUtf8;
using TKind = TomPropertyKind;

// ---------------------------------------------------------------------------
// Reading stored values

// aValue as a 32-bit integer; a value that does not fit is refused, never cut.
std::int32_t NarrowInt32(std::int64_t aValue) {
  if (aValue < std::numeric_limits<std::int32_t>::min() ||
      aValue > std::numeric_limits<std::int32_t>::max())
    throw EConvertError("'" + std::to_string(aValue) + "' is out of range for a 32-bit integer");
  return static_cast<std::int32_t>(aValue);
}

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

// How the values of one dialect are read.
struct TReader {
  const TomSqlDialect& Dialect;

  std::int64_t Int64(const TomSqlValue& aValue) const {
    switch (aValue.Type) {
      case TomSqlType::Integer:
        return aValue.Integer;
      case TomSqlType::Real:
        if (!(std::fabs(aValue.Real) < 9.2e18))
          RaiseConvert(std::to_string(aValue.Real), "integer value");
        // A fraction would be cut off, and the object hold another value than the row.
        if (aValue.Real != std::trunc(aValue.Real))
          RaiseConvert(ShownDouble(aValue.Real), "integer value");
        return static_cast<std::int64_t>(aValue.Real);
      case TomSqlType::Text: {
        if (auto i = ReadPlainInteger(aValue.Text)) return *i;
        if (auto i = ParseWhole<std::int64_t>(aValue.Text)) return *i;
        if (auto d = ParseWhole<double>(aValue.Text);
            d && std::fabs(*d) < 9.2e18 && *d == std::trunc(*d))
          return static_cast<std::int64_t>(*d);
        if (Dialect.BooleanLetters && (aValue.Text == "t" || aValue.Text == "f"))
          return aValue.Text == "t" ? 1 : 0;
        RaiseConvert(aValue.Text, "integer value");
      }
      case TomSqlType::Null:
        break;
    }
    return 0;
  }

  double Double(const TomSqlValue& aValue) const {
    switch (aValue.Type) {
      case TomSqlType::Integer:
        return static_cast<double>(aValue.Integer);
      case TomSqlType::Real:
        return aValue.Real;
      case TomSqlType::Text:
        if (auto d = ParseWhole<double>(aValue.Text)) return *d;
        RaiseConvert(aValue.Text, "floating point value");
      case TomSqlType::Null:
        break;
    }
    return 0.0;
  }

  TCurrency Currency(const TomSqlValue& aValue) const {
    constexpr double kMaxScaled = 9.2e18;
    switch (aValue.Type) {
      case TomSqlType::Integer:
        if (aValue.Integer > std::numeric_limits<std::int64_t>::max() / 10000 ||
            aValue.Integer < std::numeric_limits<std::int64_t>::min() / 10000)
          RaiseConvert(std::to_string(aValue.Integer), "currency value");
        return TCurrency::FromScaled(aValue.Integer * 10000);
      case TomSqlType::Real: {
        // Through the 15 significant digits a REAL holds exactly, so an amount
        // written as the REAL nearest to it reads back as that amount at any
        // magnitude; scaling in binary would be off by a unit above 2^37. The
        // text is made without the locale, whose separator the parse would refuse.
        char text[40];
        const auto [end, error] = std::to_chars(text, text + sizeof text, aValue.Real,
                                                std::chars_format::general, 15);
        const std::string_view shown(
            text, error == std::errc() ? static_cast<std::size_t>(end - text) : 0);
        if (shown.find_first_of("eEni") == std::string_view::npos)
          if (auto c = ParseCurrencyText(shown)) return *c;
        // Exponent forms: amounts below a unit of the fourth decimal, or out of range.
        const double scaled = std::round(aValue.Real * 10000.0);
        if (!(std::fabs(scaled) < kMaxScaled))
          RaiseConvert(ShownDouble(aValue.Real), "currency value");
        return TCurrency::FromScaled(static_cast<std::int64_t>(scaled));
      }
      case TomSqlType::Text: {
        if (auto c = ParseCurrencyText(aValue.Text)) return *c;
        if (auto d = ParseWhole<double>(aValue.Text);
            d && std::fabs(std::round(*d * 10000.0)) < kMaxScaled)
          return TCurrency::FromScaled(static_cast<std::int64_t>(std::round(*d * 10000.0)));
        RaiseConvert(aValue.Text, "currency value");
      }
      case TomSqlType::Null:
        break;
    }
    return TCurrency{};
  }

  // A number is false when zero; "True"/"False" in any letter case (and the
  // dialect's "t"/"f"); anything else, the empty text included, is false.
  bool Boolean(const TomSqlValue& aValue) const {
    switch (aValue.Type) {
      case TomSqlType::Integer:
        return aValue.Integer != 0;
      case TomSqlType::Real:
        return aValue.Real != 0.0;
      case TomSqlType::Text: {
        std::string_view text = TrimBlanks(aValue.Text);
        if (Dialect.BooleanLetters && (text == "t" || text == "f")) return text == "t";
        if (auto d = ParseWhole<double>(text)) return *d != 0.0;
        return SameTextAscii(text, "true");
      }
      case TomSqlType::Null:
        break;
    }
    return false;
  }

  // The text of a value, widened into aOut; numbers as the client prints them.
  void Text(const TomSqlValue& aValue, std::u16string& aOut) const {
    switch (aValue.Type) {
      case TomSqlType::Text:
        WidenUtf8(aValue.Text, aOut);
        return;
      case TomSqlType::Integer: {
        char buffer[24];
        auto end = std::to_chars(buffer, buffer + sizeof buffer, aValue.Integer).ptr;
        WidenUtf8(std::string_view(buffer, static_cast<std::size_t>(end - buffer)), aOut);
        return;
      }
      case TomSqlType::Real:
        WidenUtf8(Dialect.RealText(aValue.Real), aOut);
        return;
      case TomSqlType::Null:
        aOut.clear();
        return;
    }
  }

  TDateTime DateTime(const TomSqlValue& aValue) const {
    switch (aValue.Type) {
      case TomSqlType::Integer:
        return static_cast<double>(aValue.Integer);
      case TomSqlType::Real:
        return aValue.Real;
      case TomSqlType::Text:
        if (auto value = detail::TryDateTimeText(aValue.Text)) return *value;
        RaiseConvert(aValue.Text, "date and time");
      case TomSqlType::Null:
        break;
    }
    return 0.0;
  }

  TGUID Guid(const TomSqlValue& aValue, std::u16string& aScratch) const {
    if (aValue.Type == TomSqlType::Text)
      if (auto guid = TryGuidUtf8(aValue.Text)) return *guid;
    // Anything else, and the refusal, as the widened text reads.
    Text(aValue, aScratch);
    return TextToGuid(aScratch);
  }
};

// A stored value as an error message shows it.
std::string StoredText(const TomSqlValue& aValue) {
  switch (aValue.Type) {
    case TomSqlType::Integer:
      return std::to_string(aValue.Integer);
    case TomSqlType::Real:
      return ShownDouble(aValue.Real);
    case TomSqlType::Text:
      return std::string(aValue.Text);
    case TomSqlType::Null:
      break;
  }
  return "NULL";
}

// ---------------------------------------------------------------------------
// Parameters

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
void MakeCurrencyNumber(const TOmProperty& aProperty, const IOmDbTable& aTable, TCurrency aValue,
                        TomSqlParam& aParam) {
  if (aValue.Scaled % 10000 == 0) {
    aParam.Type = TomSqlType::Integer;
    aParam.Integer = aValue.Scaled / 10000;
    return;
  }
  const std::string text = SqlAmountText(aValue);
  if (SignificantDigits(text) > kExactRealDigits)
    RaiseUnstorable(aProperty, aTable, text,
                    "an amount with a fraction is stored exactly only up to 15 significant digits");
  aParam.Type = TomSqlType::Real;
  // from_chars rounds correctly to the nearest REAL, which prints back as text.
  std::from_chars(text.data(), text.data() + text.size(), aParam.Real);
}

// How the engine binds and reads one property kind; one row per kind, in kind
// order. Bind fills aParam from a property of the kind (aGuid receives the value
// of a GUID property); it raises EConvertError for a value that could not be
// read back as it was written. Read stores a column value other than a NULL that
// the property takes as null; it raises EConvertError for a value the kind
// cannot hold. aScratch is text storage reused between reads.
struct TKindOps {
  TKind Kind;
  void (*Bind)(const TOmProperty& aProperty, const IOmDbTable& aTable,
               const TomSqlDialect& aDialect, TomSqlParam& aParam, TGUID& aGuid);
  void (*Read)(TOmProperty& aProperty, const TReader& aReader, const TomSqlValue& aValue,
               std::u16string& aScratch);
};

void BindDateTime(const TOmProperty& aProperty, const IOmDbTable& aTable, const TomSqlDialect&,
                  TomSqlParam& aParam, TGUID&) {
  const TDateTime value = As<TomDateTimeProperty>(aProperty).Value();
  CheckStorableDateTime(aProperty, aTable, value);
  aParam.Type = TomSqlType::Text;
  aParam.Text = SqlDateTimeText(value);
}

void ReadDateTimeInto(TOmProperty& aProperty, const TReader& aReader, const TomSqlValue& aValue,
                      std::u16string&) {
  As<TomDateTimeProperty>(aProperty).SetValue(aReader.DateTime(aValue));
}

constexpr TKindOps kKindOps[] = {
    {TKind::String,
     [](const TOmProperty& aProperty, const IOmDbTable& aTable, const TomSqlDialect& aDialect,
        TomSqlParam& aParam, TGUID&) {
       aParam.Type = TomSqlType::Text;
       // Into the parameter's own storage, which a writer of many rows reuses;
       // a class of its own may give another Value than the stored text.
       aParam.Text.clear();
       const auto& text = As<TomStringProperty>(aProperty);
       if (typeid(text) != typeid(TomStringProperty))
         aParam.Text = Utf16ToUtf8(text.Value());
       else if (!text.IsNull())
         AppendUtf16AsUtf8(aParam.Text, text.RawValue());
       if (aDialect.RefusesNulInText && aParam.Text.find('\0') != std::string::npos)
         RaiseUnstorable(aProperty, aTable, "a text with a NUL character",
                         "PostgreSQL text cannot hold one");
     },
     [](TOmProperty& aProperty, const TReader& aReader, const TomSqlValue& aValue,
        std::u16string& aScratch) {
       aReader.Text(aValue, aScratch);
       As<TomStringProperty>(aProperty).SetValue(aScratch);
     }},
    {TKind::Integer,
     [](const TOmProperty& aProperty, const IOmDbTable&, const TomSqlDialect&, TomSqlParam& aParam,
        TGUID&) {
       aParam.Type = TomSqlType::Integer;
       aParam.Integer = As<TomIntegerProperty>(aProperty).Value();
     },
     [](TOmProperty& aProperty, const TReader& aReader, const TomSqlValue& aValue,
        std::u16string&) {
       As<TomIntegerProperty>(aProperty).SetValue(NarrowInt32(aReader.Int64(aValue)));
     }},
    {TKind::Int64,
     [](const TOmProperty& aProperty, const IOmDbTable&, const TomSqlDialect&, TomSqlParam& aParam,
        TGUID&) {
       aParam.Type = TomSqlType::Integer;
       aParam.Integer = As<TomInt64Property>(aProperty).Value();
     },
     [](TOmProperty& aProperty, const TReader& aReader, const TomSqlValue& aValue,
        std::u16string&) { As<TomInt64Property>(aProperty).SetValue(aReader.Int64(aValue)); }},
    {TKind::Double,
     [](const TOmProperty& aProperty, const IOmDbTable& aTable, const TomSqlDialect&,
        TomSqlParam& aParam, TGUID&) {
       aParam.Type = TomSqlType::Real;
       aParam.Real = As<TomDoubleProperty>(aProperty).Value();
       // SQLite would store NaN as NULL, which reads back as 0.
       CheckFiniteDouble(aProperty, aTable, aParam.Real);
     },
     [](TOmProperty& aProperty, const TReader& aReader, const TomSqlValue& aValue,
        std::u16string&) { As<TomDoubleProperty>(aProperty).SetValue(aReader.Double(aValue)); }},
    {TKind::Currency,
     [](const TOmProperty& aProperty, const IOmDbTable& aTable, const TomSqlDialect& aDialect,
        TomSqlParam& aParam, TGUID&) {
       const TCurrency value = As<TomCurrencyProperty>(aProperty).Value();
       if (!aDialect.AmountsAsText) {
         MakeCurrencyNumber(aProperty, aTable, value, aParam);
         return;
       }
       aParam.Type = TomSqlType::Text;
       aParam.Text = SqlAmountText(value);
     },
     [](TOmProperty& aProperty, const TReader& aReader, const TomSqlValue& aValue,
        std::u16string&) {
       As<TomCurrencyProperty>(aProperty).SetValue(aReader.Currency(aValue));
     }},
    {TKind::Boolean,
     [](const TOmProperty& aProperty, const IOmDbTable&, const TomSqlDialect&, TomSqlParam& aParam,
        TGUID&) {
       // 1/0 reads as a boolean column and as an integer one alike.
       aParam.Type = TomSqlType::Integer;
       aParam.Integer = As<TomBooleanProperty>(aProperty).Value() ? 1 : 0;
     },
     [](TOmProperty& aProperty, const TReader& aReader, const TomSqlValue& aValue,
        std::u16string&) { As<TomBooleanProperty>(aProperty).SetValue(aReader.Boolean(aValue)); }},
    {TKind::DateTime, BindDateTime, ReadDateTimeInto},
    {TKind::Date, BindDateTime, ReadDateTimeInto},
    {TKind::Guid,
     [](const TOmProperty& aProperty, const IOmDbTable&, const TomSqlDialect&, TomSqlParam& aParam,
        TGUID& aGuid) {
       aGuid = As<TomGuidProperty>(aProperty).Value();
       aParam.Type = TomSqlType::Text;
       aParam.Text = Narrow(GuidToText(aGuid));
     },
     [](TOmProperty& aProperty, const TReader& aReader, const TomSqlValue& aValue,
        std::u16string& aScratch) {
       As<TomGuidProperty>(aProperty).SetValue(aReader.Guid(aValue, aScratch));
     }},
};

static_assert(IsKindTable(kKindOps), "one row per property kind, in the order of TomPropertyKind");

// The parameter for a written column of aTable, or nothing for a kind the
// engine cannot write. aGuid receives the GUID bound for a GUID property.
// Raises EConvertError for a value that could not be read back (see TKindOps).
bool MakeParam(const TOmProperty& aProperty, const IOmDbTable& aTable,
               const TomSqlDialect& aDialect, TKind aKind, TomSqlParam& aParam, TGUID& aGuid) {
  if (aKind == TKind::Other) return false;
  kKindOps[static_cast<std::size_t>(aKind)].Bind(aProperty, aTable, aDialect, aParam, aGuid);
  return true;
}

// "select * from (query) A" when aViaQuery, else "select * from TABLE".
std::string SelectFromText(const TomSqlDialect& aDialect, bool aViaQuery,
                           std::u16string_view aSource) {
  std::string sql;
  if (aViaQuery) {
    sql = "select * from (";
    sql += Utf8(aSource);
    sql += ") A";
    return sql;
  }
  sql = "select * from ";
  aDialect.AppendTableName(sql, aSource);
  return sql;
}

// "select * from (query) A" or "select * from TABLE"; refuses other objects.
std::string FromText(const TomSqlDialect& aDialect, TOmObject& aObject) {
  if (auto* query = dynamic_cast<IOmDbQuery*>(&aObject))
    return SelectFromText(aDialect, true, query->GetQuery());
  if (auto* table = dynamic_cast<IOmDbTable*>(&aObject))
    return SelectFromText(aDialect, false, table->GetTableName());
  detail::RaiseNotDatabaseObject("query");
}

// How a load names where its rows come from in an error: the object's table,
// or the class of an object read only through its query.
std::string SourceName(const TOmObject& aObject) {
  if (const auto* table = dynamic_cast<const IOmDbTable*>(&aObject))
    return "table " + Utf16ToUtf8(table->GetTableName());
  return "query of " + std::string(aObject.ClassName());
}

// ---------------------------------------------------------------------------
// Loading rows into objects

// The values of an object's row as the engine last read or wrote them, by
// property position, and the key of that row. Every loaded object keeps one,
// so the values sit packed in the memo's own allocation, exactly their size:
// per position a tag byte (not read, NULL, integer, real, text), then an
// integer as a zigzag varint, a real as its eight bytes, or a text as a varint
// length and its bytes. A value is found by walking the positions before it;
// only an update asks, a few times per object.
class TRowAsRead final : public TomObjectMemo {
 public:
  // Values by ascending position, packed as the memo keeps them; reused from
  // row to row, so that packing a row allocates nothing once it has grown.
  class TPacker {
   public:
    void Clear() noexcept {
      fLength = 0;
      fCount = 0;
    }
    // The value at aPosition; positions skipped since the last one are not read.
    // Inlined: it runs for every value of every row loaded, and as a call it
    // cost a load by key more than the packing itself.
    [[gnu::always_inline]] void Put(std::size_t aPosition, const TomSqlValue& aValue) {
      const std::size_t skipped = aPosition - fCount;
      // A value other than a text has an empty Text.
      unsigned char* at = Room(skipped + 1 + kMostVarint + aValue.Text.size());
      if (skipped > 0) {
        std::memset(at, kNotRead, skipped);
        at += skipped;
      }
      fCount = aPosition + 1;
      switch (aValue.Type) {
        case TomSqlType::Null:
          *at++ = kNull;
          break;
        case TomSqlType::Integer: {
          *at++ = kInteger;
          const auto value = static_cast<std::uint64_t>(aValue.Integer);
          at = PutVarint(at, (value << 1) ^ (aValue.Integer < 0 ? ~std::uint64_t{0} : 0));
          break;
        }
        case TomSqlType::Real:
          *at++ = kReal;
          std::memcpy(at, &aValue.Real, sizeof(double));
          at += sizeof(double);
          break;
        case TomSqlType::Text:
          *at++ = kText;
          at = PutVarint(at, aValue.Text.size());
          if (!aValue.Text.empty()) std::memcpy(at, aValue.Text.data(), aValue.Text.size());
          at += aValue.Text.size();
          break;
      }
      fLength = static_cast<std::size_t>(at - fBytes.data());
    }
    std::string_view Bytes() const noexcept {
      return {reinterpret_cast<const char*>(fBytes.data()), fLength};
    }
    // The ASCII text at aPosition by its place in the object's text space
    // (TOmObject::TextSpaceOffset), one code unit per byte as read, instead of
    // its bytes.
    void PutLent(std::size_t aPosition, std::size_t aOffset, std::size_t aLength) {
      const std::size_t skipped = aPosition - fCount;
      unsigned char* at = Room(skipped + 1 + 2 * kMostVarint);
      if (skipped > 0) {
        std::memset(at, kNotRead, skipped);
        at += skipped;
      }
      fCount = aPosition + 1;
      *at++ = kLentText;
      at = PutVarint(at, aOffset);
      at = PutVarint(at, aLength);
      fLength = static_cast<std::size_t>(at - fBytes.data());
    }

   private:
    // A 64-bit varint's bytes at most; a double's eight fit too.
    static constexpr std::size_t kMostVarint = 10;

    // Where aBytes more can be written, after the packed values.
    unsigned char* Room(std::size_t aBytes) {
      if (fBytes.size() - fLength < aBytes) fBytes.resize(std::max(fBytes.size() * 2, fLength + aBytes));
      return fBytes.data() + fLength;
    }
    static unsigned char* PutVarint(unsigned char* aAt, std::uint64_t aValue) noexcept {
      while (aValue >= 0x80) {
        *aAt++ = static_cast<unsigned char>((aValue & 0x7F) | 0x80);
        aValue >>= 7;
      }
      *aAt++ = static_cast<unsigned char>(aValue);
      return aAt;
    }

    // Packed values in the first fLength bytes; grown, never shrunk, so that
    // packing a row writes straight into room already there.
    std::vector<unsigned char> fBytes;
    std::size_t fLength = 0;
    std::size_t fCount = 0;  // positions packed
  };

  // Puts aPacker's values, for the row whose key is aKey (when aHasKey), into
  // aSlot: into the memo there when it is one of these with room enough, as
  // it is when the same object is loaded again, else into a new one.
  static void Store(std::unique_ptr<TomObjectMemo>& aSlot, const TPacker& aPacker,
                    std::int64_t aKey, bool aHasKey) {
    const std::string_view bytes = aPacker.Bytes();
    TomObjectMemo* const held = aSlot.get();
    if (held != nullptr && typeid(*held) == typeid(TRowAsRead)) {
      auto* memo = static_cast<TRowAsRead*>(held);
      if (memo->fCapacity >= bytes.size()) {
        memo->fKey = aKey;
        memo->fHasKey = aHasKey;
        memo->fSize = bytes.size();
        if (!bytes.empty()) std::memcpy(memo->Packed(), bytes.data(), bytes.size());
        return;
      }
    }
    aSlot = Make(aPacker, aKey, aHasKey);
  }

  // A memo of aPacker's values, for the row whose key is aKey (when aHasKey).
  static std::unique_ptr<TRowAsRead> Make(const TPacker& aPacker, std::int64_t aKey, bool aHasKey) {
    const std::string_view bytes = aPacker.Bytes();
    void* block = ::operator new(sizeof(TRowAsRead) + bytes.size());
    auto* memo = ::new (block) TRowAsRead(aKey, aHasKey, bytes.size());
    if (!bytes.empty()) std::memcpy(memo->Packed(), bytes.data(), bytes.size());
    return std::unique_ptr<TRowAsRead>(memo);
  }
  // The memo and its values are one allocation, made by Make.
  static void operator delete(void* aBlock) noexcept { ::operator delete(aBlock); }

  // The row's key when read; a memo of another row is not used.
  std::int64_t Key() const noexcept { return fKey; }
  bool HasKey() const noexcept { return fHasKey != 0; }

  // The value read at aPosition of aObject, the memo's object; nothing when the
  // row's column was not read. A text points into the memo or into aText.
  std::optional<TomSqlValue> Get(std::size_t aPosition, const TOmObject& aObject,
                                 std::string& aText) const {
    std::optional<TomSqlValue> found;
    Walk(aObject, [&](std::size_t aAt, const std::optional<TomSqlValue>& aValue) {
      if (aAt != aPosition) return true;
      found = aValue;
      if (found && found->Type == TomSqlType::Text) {
        aText.assign(found->Text);
        found->Text = aText;
      }
      return false;
    });
    return found;
  }
  // Calls aVisit(position, value or nothing when not read) for each position
  // of aObject, the memo's object, in order, until it answers false. A text
  // is valid during its call only.
  template <class TVisit>
  void Walk(const TOmObject& aObject, const TVisit& aVisit) const {
    const auto* at = reinterpret_cast<const unsigned char*>(Packed());
    const unsigned char* const end = at + fSize;
    std::string lent;  // a text kept by its place, as read
    for (std::size_t position = 0; at < end; ++position) {
      std::optional<TomSqlValue> value;
      switch (*at++) {
        case kNull:
          value.emplace();
          break;
        case kInteger: {
          const std::uint64_t zigzag = TakeVarint(at);
          value.emplace();
          value->Type = TomSqlType::Integer;
          value->Integer = static_cast<std::int64_t>((zigzag >> 1) ^ (~(zigzag & 1) + 1));
          break;
        }
        case kReal:
          value.emplace();
          value->Type = TomSqlType::Real;
          std::memcpy(&value->Real, at, sizeof(double));
          at += sizeof(double);
          break;
        case kText: {
          const auto length = static_cast<std::size_t>(TakeVarint(at));
          value.emplace();
          value->Type = TomSqlType::Text;
          value->Text = std::string_view(reinterpret_cast<const char*>(at), length);
          at += length;
          break;
        }
        case kLentText: {
          const auto offset = static_cast<std::size_t>(TakeVarint(at));
          const auto length = static_cast<std::size_t>(TakeVarint(at));
          const std::u16string_view text = aObject.TextSpaceAt(offset, length);
          lent.resize(text.size());
          for (std::size_t i = 0; i < text.size(); ++i) lent[i] = static_cast<char>(text[i]);
          value.emplace();
          value->Type = TomSqlType::Text;
          value->Text = lent;
          break;
        }
        default:  // kNotRead
          break;
      }
      if (!aVisit(position, value)) return;
    }
  }

 private:
  enum : unsigned char { kNotRead, kNull, kInteger, kReal, kText, kLentText };

  TRowAsRead(std::int64_t aKey, bool aHasKey, std::size_t aSize) noexcept
      : fKey(aKey), fSize(aSize), fCapacity(aSize), fHasKey(aHasKey) {}
  char* Packed() noexcept { return reinterpret_cast<char*>(this + 1); }
  const char* Packed() const noexcept { return reinterpret_cast<const char*>(this + 1); }
  static std::uint64_t TakeVarint(const unsigned char*& aAt) noexcept {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      const unsigned char byte = *aAt++;
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if (byte < 0x80) return value;
    }
  }

  std::int64_t fKey;
  std::size_t fSize;  // bytes of packed values after the memo
  // Bytes the memo's allocation has room for, and fHasKey, in one word: every
  // loaded object holds a memo.
  std::size_t fCapacity : 63;
  std::size_t fHasKey : 1;
};

// The memo of aObject's row as read, for the row with key aKey; null when the
// object has none for that row.
TRowAsRead* RowAsReadOf(TOmObject& aObject, std::int64_t aKey) {
  auto* memo = dynamic_cast<TRowAsRead*>(aObject.StorageMemo().get());
  if (memo == nullptr || !memo->HasKey() || memo->Key() != aKey) return nullptr;
  return memo;
}

// Where the property at one position finds its value in a statement's rows.
struct TLoadEntry {
  // The definition the entry was made for: its address and its generation, since
  // a run-time definition may be freed and another made at its address.
  pOmPropertyDef Def = nullptr;
  std::uint64_t Generation = 0;
  const std::type_info* Type = nullptr;
  TKind Kind = TKind::Other;
  std::int32_t Column = -1;
  bool Transient = false;
  // Exactly TomStringProperty, loaded as a fresh object: its text goes into
  // the object's one block of the row's texts (TLoadPlan::ReserveTexts).
  // Otherwise the text is converted into the plan's reused buffer and copied
  // into the property's own, which costs no allocation when an object is
  // loaded again with the same or a shorter text.
  bool PlainText = false;
};

// How the result columns of one statement meet the properties of the objects it
// loads, kept with the statement so that a load by key, run again and again,
// looks no column up by name. Made again when the statement's generation
// changes, since the columns may have changed with the schema.
class TLoadMemo final : public TomSqlStatementMemo {
 public:
  std::vector<TLoadEntry> Entries;  // by property position
  int Generation = 0;               // the statement's when Entries were made
  bool FreshObjects = false;        // Entries are for new objects (see TLoadEntry::PlainText)
  // The first row of a single-row load, copied while the statement looks for a
  // second; kept so that a load by key, run again and again, allocates none.
  TomSqlRowCopy Row;
  // The values of the row a plan loads last, as read (TLoadPlan::LoadFromRow):
  // kept with the statement, so that a load by key packs into room already
  // grown instead of growing a new buffer each time.
  TRowAsRead::TPacker AsRead;
  // The texts a plan converts before they go into a property, likewise.
  std::u16string Text;
  // Where the objects of the class loaded last hold their primary integer:
  // every object of a class answers the property at the same position
  // (IomDBObject), so a row's key is found without a cross-cast per object.
  // KeyPosition is -1 when the class has none; KeyType is that property's
  // dynamic type.
  const std::type_info* KeyedClass = nullptr;
  const std::type_info* KeyType = nullptr;
  std::int32_t KeyPosition = -1;
};

// The load memo of aStatement for loads into new objects (aFreshObjects, a set
// load) or into objects the caller has (a single row), made on first use; call
// once the statement has stepped.
TLoadMemo& LoadMemoOf(IomSqlStatement& aStatement, bool aFreshObjects) {
  std::unique_ptr<TomSqlStatementMemo>& slot = aStatement.Memo();
  auto* memo = dynamic_cast<TLoadMemo*>(slot.get());
  const int generation = aStatement.Generation();
  if (memo == nullptr) {
    slot = std::make_unique<TLoadMemo>();
    memo = static_cast<TLoadMemo*>(slot.get());
    memo->Generation = generation;
    memo->FreshObjects = aFreshObjects;
    return *memo;
  }
  if (memo->Generation != generation || memo->FreshObjects != aFreshObjects) {
    memo->Entries.clear();
    memo->Generation = generation;
    memo->FreshObjects = aFreshObjects;
  }
  return *memo;
}

// A row copied out of a statement that has moved on: values from the copy,
// column names from the statement.
class TCopiedRow {
 public:
  TCopiedRow(const IomSqlStatement& aStatement, const TomSqlRowCopy& aValues)
      : fStatement(aStatement), fValues(aValues) {}
  std::int32_t ColumnIndex(std::string_view aName, std::int32_t aHint) const noexcept {
    return fStatement.ColumnIndex(aName, aHint);
  }
  TomSqlValue Column(std::int32_t aColumn) const noexcept { return fValues.Column(aColumn); }
  std::span<const TomSqlValue> Values() const noexcept { return fValues.Values(); }

 private:
  const IomSqlStatement& fStatement;
  const TomSqlRowCopy& fValues;
};

// Where each property of a class finds its value in the rows of one query: the
// columns are looked up by name once, for the first object loaded (and kept in
// the statement's memo), and each later object is only checked per property by
// definition and dynamic type, so an object laid out differently is still
// loaded correctly. TRow is a statement positioned on a row, or a TCopiedRow.
template <class TRow>
class TLoadPlan {
 public:
  // aSource's table or class names the rows' origin in conversion errors (see
  // SourceName); it must outlive the plan.
  TLoadPlan(const TRow& aRow, TLoadMemo& aMemo, const TOmObject& aSource,
            const TomSqlDialect& aDialect, TomRowNulls aNulls = TomRowNulls::AsLoaded)
      : fRow(aRow),
        fMemo(aMemo),
        fEntries(aMemo.Entries),
        fSource(aSource),
        fReader{aDialect},
        fFreshObjects(aMemo.FreshObjects),
        fStoredNulls(aNulls == TomRowNulls::AsStored),
        fText(aMemo.Text),
        fAsRead(aMemo.AsRead) {
    if constexpr (kReadsStatement)
      fValues.resize(static_cast<std::size_t>(std::max(aRow.ColumnCount(), 0)));
  }

  // Copies the current row into aObject, property by property in list order.
  void LoadFromRow(TOmObject& aObject) {
    const std::span<const TomSqlValue> values = RowValues();
    if (fFreshObjects) ReserveTexts(aObject, values);
    fAsRead.Clear();
    std::size_t position = 0;
    for (const auto& owned : aObject) {
      TOmProperty& property = *owned;
      const std::size_t at = position++;
      const TEntry& entry = EntryFor(at, property);
      if (entry.Transient) continue;
      if (entry.Column < 0)
        throw EDatabaseError("Field '" + FieldNameUtf8(property.FieldName()) + "' not found");
      const TomSqlValue& value = values[static_cast<std::size_t>(entry.Column)];
      // The value is noted once it is loaded: a plain text's widening tells
      // whether the memo may keep it by its place.
      std::size_t lentAt = std::u16string_view::npos;
      if (value.Type == TomSqlType::Null && property.IsNullable()) {
        property.Clear();
        property.SetIsDirty(false);
      } else {
        bool ascii = false;
        try {
          ascii = Assign(property, entry, value);
        } catch (const EConvertError& e) {
          if (!fReader.Dialect.ReadErrorsNamePlace && entry.Kind != TKind::Integer &&
              entry.Kind != TKind::Int64)
            throw;
          RaiseUnreadable(e, aObject, property);
        }
        if (ascii && !value.Text.empty())
          lentAt = LentPlace(aObject, static_cast<const TomStringProperty&>(property), value);
        // A fresh property that held the stored value already stayed null.
        if (fStoredNulls && property.IsNullable() && property.IsNull()) property.SetIsNull(false);
        if (entry.PlainText) {
          // Exactly a TomStringProperty, so the qualified call is the very one the
          // virtual call would make, without looking it up for every text.
          static_cast<TomStringProperty&>(property).TomStringProperty::SetIsDirty(false);
        } else {
          property.SetIsDirty(false);
        }
      }
      if (lentAt != std::u16string_view::npos)
        fAsRead.PutLent(at, lentAt, value.Text.size());
      else
        fAsRead.Put(at, value);
    }
    const TomIntegerProperty* const keyProperty = KeyOf(aObject);
    const std::int64_t key = keyProperty != nullptr ? keyProperty->Value() : 0;
    const bool hasKey = keyProperty != nullptr;
    TRowAsRead::Store(aObject.StorageMemo(), fAsRead, key, hasKey);
  }

 private:
  using TEntry = TLoadEntry;
  static constexpr bool kReadsStatement = std::is_same_v<TRow, IomSqlStatement>;

  // The values of the row the plan stands on, by column: read from the
  // statement in one call, or the copy's own.
  std::span<const TomSqlValue> RowValues() {
    if constexpr (kReadsStatement) {
      fRow.Columns(fValues);
      return fValues;
    } else {
      return fRow.Values();
    }
  }

  // aObject's primary integer (IomDBObject); null without one.
  const TomIntegerProperty* KeyOf(TOmObject& aObject) {
    if (fMemo.KeyedClass == &typeid(aObject)) {
      if (fMemo.KeyPosition < 0) return nullptr;
      const TOmProperty* known = aObject.GetProperty(fMemo.KeyPosition);
      if (known != nullptr && &typeid(*known) == fMemo.KeyType)
        return static_cast<const TomIntegerProperty*>(known);
    }
    const TomIntegerProperty* key = nullptr;
    if (auto* dbObject = dynamic_cast<IomDBObject*>(&aObject))
      key = dynamic_cast<const TomIntegerProperty*>(dbObject->GetPrimaryInt());
    // Remembered only when the position answers that very property.
    const bool placed = key == nullptr || (key->Index() >= 0 && aObject.GetProperty(key->Index()) == key);
    fMemo.KeyedClass = placed ? &typeid(aObject) : nullptr;
    fMemo.KeyPosition = key != nullptr ? key->Index() : -1;
    fMemo.KeyType = key != nullptr ? &typeid(*key) : nullptr;
    return key;
  }

  // Gives a new object one block for the texts of its row, sized by the
  // columns the entries made so far take as plain texts: a UTF-8 text never
  // widens to more UTF-16 code units than it has bytes. A text that does not
  // fit after all, or a row whose entries are not made yet, gets blocks of its
  // own as before.
  void ReserveTexts(TOmObject& aObject, std::span<const TomSqlValue> aValues) {
    std::size_t units = 0;
    for (const TEntry& entry : fEntries) {
      if (!entry.PlainText || entry.Column < 0) continue;
      const TomSqlValue& value = aValues[static_cast<std::size_t>(entry.Column)];
      if (value.Type == TomSqlType::Text && !value.Text.empty())
        units += TomStoredText::SpaceFor(value.Text.size());
    }
    if (units > 0) aObject.ReserveTextSpace(units);
  }

  // Where aObject's text space holds aValue, the ASCII text just loaded into
  // aProperty, so that the memo keeps it by that place; npos when elsewhere.
  static std::size_t LentPlace(const TOmObject& aObject, const TomStringProperty& aProperty,
                               const TomSqlValue& aValue) noexcept {
    const std::u16string_view loaded = aProperty.RawValue();
    if (loaded.size() != aValue.Text.size()) return std::u16string_view::npos;
    return aObject.TextSpaceOffset(loaded);
  }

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
          known.Generation == aProperty.PropertyDef()->Generation &&
          (known.Type == &typeid(aProperty) || *known.Type == typeid(aProperty)))
        return known;
    } else {
      fEntries.resize(aPosition + 1);
    }
    TEntry& entry = fEntries[aPosition];
    entry.Def = aProperty.PropertyDef();
    entry.Generation = entry.Def->Generation;
    entry.Type = &typeid(aProperty);
    entry.Kind = KindOf(aProperty);
    entry.Transient = aProperty.IsTransient();
    entry.PlainText = fFreshObjects && typeid(aProperty) == typeid(TomStringProperty);
    const std::string_view name = aProperty.FieldName();
    const auto hint = static_cast<std::int32_t>(aPosition);
    entry.Column =
        IsAscii(name) ? fRow.ColumnIndex(name, hint) : fRow.ColumnIndex(FieldNameUtf8(name), hint);
    return entry;
  }

  // Reads aValue into aProperty; true when it was a plain text of ASCII bytes
  // (TomStringProperty::LoadUtf8).
  bool Assign(TOmProperty& aProperty, const TEntry& aEntry, const TomSqlValue& aValue) {
    if (aEntry.PlainText) {
      // Into the object's block of the row's texts: a text straight from its
      // bytes, any other value through its text in the reused buffer.
      auto& text = static_cast<TomStringProperty&>(aProperty);
      if (aValue.Type == TomSqlType::Text) return text.LoadUtf8(aValue.Text);
      fReader.Text(aValue, fText);
      text.LoadText(fText);
      return false;
    }
    if (aEntry.Kind == TKind::Other) return false;  // a kind the engine does not know keeps its value
    kKindOps[static_cast<std::size_t>(aEntry.Kind)].Read(aProperty, fReader, aValue, fText);
    return false;
  }

  const TRow& fRow;               // borrowed; outlives the plan
  TLoadMemo& fMemo;               // the statement's
  std::vector<TEntry>& fEntries;  // the statement's memo, by property position
  const TOmObject& fSource;       // names the rows' origin, for errors
  TReader fReader;                // the dialect's reading rules
  bool fFreshObjects;             // loads new objects (see TLoadEntry::PlainText)
  bool fStoredNulls;              // null exactly where the column is NULL (TomRowNulls)
  std::u16string& fText;          // the statement's memo's, reused for texts parsed further
  TRowAsRead::TPacker& fAsRead;   // the statement's memo's, reused for each row as read
  std::vector<TomSqlValue> fValues;  // the statement's row, by column (kReadsStatement only)
};

// A statement lent by a connection, given back when it goes.
class TLent {
 public:
  TLent(IomSqlConnection& aConnection, std::string_view aSql)
      : fConnection(aConnection), fStatement(aConnection.Acquire(aSql)) {}
  // Takes over aStatement, which aConnection has just lent.
  TLent(IomSqlConnection& aConnection, IomSqlStatement& aStatement)
      : fConnection(aConnection), fStatement(aStatement) {}
  ~TLent() { fConnection.GiveBack(fStatement); }
  TLent(const TLent&) = delete;
  TLent& operator=(const TLent&) = delete;
  IomSqlStatement& operator*() const noexcept { return fStatement; }
  IomSqlStatement* operator->() const noexcept { return &fStatement; }

 private:
  IomSqlConnection& fConnection;
  IomSqlStatement& fStatement;
};

// Whether aConnection's transaction is still there, failed or not.
bool InTransaction(const IomSqlConnection& aConnection) {
  const TomSqlTransactionState state = aConnection.TransactionState();
  return state == TomSqlTransactionState::Open || state == TomSqlTransactionState::Failed;
}

TomSqlParam KeyParam(std::int64_t aKey) {
  TomSqlParam param;
  param.Type = TomSqlType::Integer;
  param.Integer = aKey;
  return param;
}

// With aStatement run up to its first row (aHasRow false: it has none): loads
// that row into aObject when it is the only one. Raises "Unable to locate
// record" or "Multiple objects discovered" (aSuffix ends the message) and
// leaves aObject untouched otherwise. The second row is looked for before
// aObject changes, so the first is copied; a statement with more rows is still
// run to its end, so that an error of the client in it is the one raised.
void LoadOnlyRow(TOmObject& aObject, IomSqlStatement& aStatement, bool aHasRow,
                 const std::string& aSuffix, const TomSqlDialect& aDialect) {
  if (!aHasRow) throw Exception("Unable to locate record" + aSuffix);
  TLoadMemo& memo = LoadMemoOf(aStatement, false);
  TomSqlRowCopy& values = memo.Row;
  values.Take(aStatement);
  if (aStatement.Step()) {
    while (aStatement.Step()) {
    }
    throw Exception("Multiple objects discovered" + aSuffix);
  }
  const TCopiedRow row(aStatement, values);
  TLoadPlan<TCopiedRow> plan(row, memo, aObject, aDialect);
  plan.LoadFromRow(aObject);
}

}  // namespace

// ---------------------------------------------------------------------------
// Dialect helpers and row copies

std::string DialectFieldName(const TomSqlDialect& aDialect, std::string_view aAnsiName) {
  std::string sql;
  aDialect.AppendFieldName(sql, aAnsiName);
  return sql;
}

std::string DialectTableName(const TomSqlDialect& aDialect, std::u16string_view aName) {
  std::string sql;
  aDialect.AppendTableName(sql, aName);
  return sql;
}

void TomSqlRowCopy::Take(const IomSqlStatement& aStatement) {
  fValues.resize(static_cast<std::size_t>(std::max(aStatement.ColumnCount(), 0)));
  aStatement.Columns(fValues);
  std::size_t bytes = 0;
  for (const TomSqlValue& value : fValues)
    if (value.Type == TomSqlType::Text) bytes += value.Text.size();
  // Only ever grown: a copy taken again, as a load by key's is, writes its
  // texts straight into the room the longest row left.
  if (fBytes.size() < bytes) fBytes.resize(bytes);
  char* at = fBytes.data();
  for (TomSqlValue& value : fValues) {
    if (value.Type != TomSqlType::Text) continue;
    const std::size_t size = value.Text.size();
    if (size > 0) std::memcpy(at, value.Text.data(), size);
    value.Text = std::string_view(at, size);
    at += size;
  }
}

// ---------------------------------------------------------------------------
// Lifecycle

TomSqlEngine::TomSqlEngine(std::unique_ptr<IomSqlClient> aClient, const TomSqlDialect& aDialect)
    : fDialect(aDialect), fClient(std::move(aClient)) {}

TomSqlEngine::~TomSqlEngine() {
  if (DBEngine == static_cast<IomDBEngine*>(this)) DBEngine = nullptr;
}

IomSqlConnection& TomSqlEngine::ConnectionLocked() {
  // A connection the server dropped is replaced, but never inside a transaction:
  // its earlier statements are gone, and carrying on would commit half of it.
  // The statement that met the loss has reported it (the client's error names
  // it), so the caller knows that the session's own state went with it; the new
  // connection makes the session settings afresh.
  if (fConnection && fTransactionDepth == 0 && fConnection->IsLost()) fConnection.reset();
  if (!fConnection) fConnection = fClient->Open();
  return *fConnection;
}

IomSqlConnection& TomSqlEngine::ConnectionFor(const std::string& aSql) {
  if (fTrace) fTrace(aSql);
  return ConnectionForStatement();
}

IomSqlConnection& TomSqlEngine::ConnectionForStatement() {
  IomSqlConnection& connection = ConnectionLocked();
  // A unit whose transaction has ended early (its work ran COMMIT or ROLLBACK, or
  // the database rolled back after a failure) must not go on committing each
  // statement on its own.
  if (fTransactionDepth > 0 && !InTransaction(connection)) {
    // A work that swallowed the loss of its connection still learns of it.
    if (connection.IsLost()) connection.RaiseLost({});
    throw Exception(kTransactionEnded);
  }
  return connection;
}

void TomSqlEngine::CommitLocked(const std::string& aCommit) {
  IomSqlConnection& connection = ConnectionFor(aCommit);
  try {
    connection.ExecuteControl(aCommit);
  } catch (const Exception& e) {
    // The connection was sound when COMMIT left, so the server may have
    // committed before the reply was lost: a failure a caller would retry could
    // do the work twice.
    if (connection.IsLost())
      throw ETransactionResolutionUnknown(std::string(kTransactionResolutionUnknown) + " (" +
                                          e.Message() + ")");
    throw;
  }
}

void TomSqlEngine::CloseLocked(const char* aRefusal) {
  if (fTransactionDepth > 0) throw Exception(aRefusal);
  fConnection.reset();
}

void TomSqlEngine::Connect() {
  std::lock_guard<std::recursive_mutex> guard(fDBOLock);
  ConnectionLocked();
}

bool TomSqlEngine::Connected() const {
  std::lock_guard<std::recursive_mutex> guard(fDBOLock);
  return fConnection != nullptr;
}

bool TomSqlEngine::Pragma(std::u16string_view /*aCmd*/, std::u16string_view /*aParam*/,
                          TomObjectSet& /*aResultList*/) {
  return false;
}

std::int64_t TomSqlEngine::ExecuteCmd(const IomDBCommand* aCmd) {
  detail::CheckCommand(aCmd);
  std::lock_guard<std::recursive_mutex> guard(fDBOLock);
  const std::string sql = Utf8(aCmd->GetCommand());
  return ConnectionFor(sql).ExecuteScript(sql);
}

void TomSqlEngine::RunInTransaction(const std::function<void()>& aWork) {
  RunUnit(aWork, fDialect.Begin);
}

void TomSqlEngine::RunInSnapshot(const std::function<void()>& aWork) {
  RunUnit(aWork, fDialect.BeginSnapshot);
}

void TomSqlEngine::RunUnit(const std::function<void()>& aWork, const char* aBegin) {
  std::lock_guard<std::recursive_mutex> guard(fDBOLock);
  // A nested unit is a savepoint, named by its depth, so that its failure takes
  // back its own work and leaves the outer unit to decide about the rest (and a
  // server that refuses every statement after a failure until the transaction
  // or savepoint is rolled back can carry on).
  const bool nested = fTransactionDepth > 0;
  const std::string savepoint = "om_unit_" + std::to_string(fTransactionDepth);
  const std::string begin =
      nested ? fDialect.SavepointBegin + savepoint : std::string(aBegin);
  const std::string commit = nested ? fDialect.SavepointRelease + savepoint : std::string("COMMIT");
  const std::string rollback =
      nested ? fDialect.SavepointRollback + savepoint + "; " + fDialect.SavepointRelease + savepoint
             : std::string("ROLLBACK");
  ConnectionFor(begin).ExecuteControl(begin);

  struct TDepth {
    int& Depth;
    explicit TDepth(int& aDepth) : Depth(aDepth) { ++Depth; }
    ~TDepth() { --Depth; }
    TDepth(const TDepth&) = delete;
    TDepth& operator=(const TDepth&) = delete;
  } depth(fTransactionDepth);
  try {
    aWork();
    // COMMIT of a transaction in which a statement failed may answer success
    // and roll back; that must not pass for a commit.
    if (fConnection && fConnection->TransactionState() == TomSqlTransactionState::Failed)
      fConnection->RaiseFailedTransaction(commit);
    if (nested)
      ConnectionFor(commit).ExecuteControl(commit);
    else
      CommitLocked(commit);
  } catch (...) {
    // The database ends the transaction itself after some failures (a full
    // disk, an I/O error); a ROLLBACK then has nothing to do and would only fail.
    if (fConnection && InTransaction(*fConnection)) {
      bool rolledBack = false;
      try {
        if (fTrace) fTrace(rollback);
        fConnection->ExecuteControl(rollback);
        rolledBack = nested || !InTransaction(*fConnection);
      } catch (...) {
        // The unit's own error says more than a failed rollback, whatever was
        // raised.
      }
      // Work that could not be rolled back must never be committed by a later
      // statement, so the connection goes, which ends its transaction without
      // committing; the next statement outside the units opens a fresh one, and
      // an outer unit's next statement finds its transaction ended.
      if (!rolledBack) fConnection.reset();
    }
    throw;
  }
}

// ---------------------------------------------------------------------------
// Counting and loading

std::int64_t TomSqlEngine::ScalarLocked(const std::string& aSql) {
  const TLent statement(ConnectionFor(aSql), aSql);
  if (!statement->Step() || statement->ColumnCount() == 0) return 0;
  const TomSqlRowCopy first(*statement);
  // Only a single row answers; the rest still runs, so that an error in it is raised.
  bool more = false;
  while (statement->Step()) more = true;
  if (more) return 0;
  return TReader{fDialect}.Int64(first.Column(0));
}

std::int32_t TomSqlEngine::Count(TOmObject& aObject, const IOmDBCriteriaPtr& aCriteria) {
  std::string sql;
  if (auto* query = dynamic_cast<IOmDbQuery*>(&aObject)) {
    sql = "select count(*) from (";
    sql += Utf8(query->GetQuery());
    sql += ")";
    sql += fDialect.CountAlias;
  } else if (auto* table = dynamic_cast<IOmDbTable*>(&aObject)) {
    sql = "select count(*) from ";
    fDialect.AppendTableName(sql, table->GetTableName());
  } else {
    detail::RaiseNotDatabaseObject("count");
  }
  if (aCriteria) {
    sql += " WHERE ";
    sql += Utf8(aCriteria->GetExpression());
  }
  // A count has one row: read straight from the statement.
  std::lock_guard<std::recursive_mutex> guard(fDBOLock);
  const TLent statement(ConnectionFor(sql), sql);
  if (!statement->Step() || statement->ColumnCount() == 0) return 0;
  return NarrowInt32(TReader{fDialect}.Int64(statement->Column(0)));
}

std::int64_t TomSqlEngine::Count(const IomDBCommand* aCmd) {
  detail::CheckCommand(aCmd);
  std::lock_guard<std::recursive_mutex> guard(fDBOLock);
  return ScalarLocked(Utf8(aCmd->GetCommand()));
}

std::vector<std::u16string> TomSqlEngine::Tables() {
  std::lock_guard<std::recursive_mutex> guard(fDBOLock);
  const std::string sql = fDialect.TablesSql;
  const TLent statement(ConnectionFor(sql), sql);
  std::vector<std::u16string> tables;
  while (statement->Step()) tables.push_back(Utf8ToUtf16(statement->Column(0).Text));
  return tables;
}

std::int64_t TomSqlEngine::TableRowCount(std::u16string_view aTable) {
  std::string sql = "SELECT count(*) FROM ";
  fDialect.AppendTableName(sql, aTable);
  std::lock_guard<std::recursive_mutex> guard(fDBOLock);
  return ScalarLocked(sql);
}

void TomSqlEngine::LoadSingle(TOmObject& aObject, const std::string& aSql, bool aDescribe) {
  {
    // The row goes into the object under the lock, straight from the statement.
    std::lock_guard<std::recursive_mutex> guard(fDBOLock);
    const TLent statement(ConnectionFor(aSql), aSql);
    const bool hasRow = statement->Step();
    LoadOnlyRow(aObject, *statement, hasRow, aDescribe ? " (" + aSql + ")" : std::string(),
                fDialect);
  }
  LoadRelations(aObject);
}

void TomSqlEngine::LoadByKey(TOmObject& aObject, const std::string& aSql, TomSqlParam aKey) {
  {
    std::lock_guard<std::recursive_mutex> guard(fDBOLock);
    const TLent statement(ConnectionForStatement(), aSql);
    statement->Bind(std::span<const TomSqlParam>(&aKey, 1));
    // Traced with the key in place where the client shows it: the statement as it runs.
    if (fTrace) fTrace(statement->TracedSql());
    const bool hasRow = statement->Step();
    LoadOnlyRow(aObject, *statement, hasRow, std::string(), fDialect);
  }
  LoadRelations(aObject);
}

namespace {

// Where aPart, a base of aObject's class, lies from aObject's TOmObject part.
// Every object of one most-derived class has its bases at the same places, so
// a distance found by one dynamic_cast serves each later object of the class.
std::ptrdiff_t DistanceOf(const TOmObject& aObject, const void* aPart) noexcept {
  return static_cast<const char*>(aPart) - reinterpret_cast<const char*>(&aObject);
}
template <class TPart>
TPart& PartAt(TOmObject& aObject, std::ptrdiff_t aDistance) noexcept {
  return *reinterpret_cast<TPart*>(reinterpret_cast<char*>(&aObject) + aDistance);
}

}  // namespace

template <class TKeyed>
const std::string& TomSqlEngine::KeyQuerySql(TOmObject& aObject, TKeyKind aKind,
                                             TKeyed& (*aKeyedOf)(TOmObject&),
                                             TOmProperty* (TKeyed::*aKeyOf)()) {
  const std::type_info& type = typeid(aObject);
  if (fLastKeyQuery[aKind] == nullptr || *fLastKeyClass[aKind] != type) {
    fLastKeyQuery[aKind] = &fKeyQueries[aKind][std::type_index(type)];
    fLastKeyClass[aKind] = &type;
  }
  TKeyQuery& memo = *fLastKeyQuery[aKind];
  // Whether an object reads through a query or a table is a matter of its
  // class, as every answer of a dynamic_cast is; once known, only the
  // interface that answers is asked, where the class holds it.
  std::u16string source;
  TKeyed* keyed = nullptr;
  if (!memo.Sql.empty()) {
    keyed = &PartAt<TKeyed>(aObject, memo.KeyedAt);
    source = memo.ViaQuery ? PartAt<IOmDbQuery>(aObject, memo.SourceAt).GetQuery()
                           : PartAt<IOmDbTable>(aObject, memo.SourceAt).GetTableName();
  } else {
    keyed = &aKeyedOf(aObject);
    memo.KeyedAt = DistanceOf(aObject, keyed);
    if (auto* query = dynamic_cast<IOmDbQuery*>(&aObject)) {
      memo.ViaQuery = true;
      memo.SourceAt = DistanceOf(aObject, query);
      source = query->GetQuery();
    } else if (auto* table = dynamic_cast<IOmDbTable*>(&aObject)) {
      memo.ViaQuery = false;
      memo.SourceAt = DistanceOf(aObject, table);
      source = table->GetTableName();
    } else {
      detail::RaiseNotDatabaseObject("query");
    }
  }
  const TOmProperty* key = (keyed->*aKeyOf)();
  if (key == nullptr) RaiseInvalidCast();
  if (memo.Sql.empty() || memo.Key != key->PropertyDef() ||
      memo.KeyGeneration != key->PropertyDef()->Generation || memo.Source != source) {
    // The key is a parameter, so that one prepared statement serves every key.
    std::string sql = SelectFromText(fDialect, memo.ViaQuery, source);
    sql += " WHERE ";
    fDialect.AppendFieldName(sql, key->FieldName());
    sql += " = ";
    sql += fDialect.KeyParam;
    memo.Sql = std::move(sql);
    memo.Source = std::move(source);
    memo.Key = key->PropertyDef();
    memo.KeyGeneration = memo.Key->Generation;
  }
  return memo.Sql;
}

void TomSqlEngine::Query(TOmObject& aObject, std::int64_t aInt) {
  std::lock_guard<std::recursive_mutex> guard(fDBOLock);
  const std::string& sql =
      KeyQuerySql(aObject, kByKey, &detail::KeyedObjectOf, &IomDBObject::GetPrimaryInt);
  LoadByKey(aObject, sql, KeyParam(aInt));
}

void TomSqlEngine::Query(TOmObject& aObject, const TGUID& aRecordGuid) {
  std::lock_guard<std::recursive_mutex> guard(fDBOLock);
  const std::string& sql = KeyQuerySql(aObject, kByRecordGuid, &detail::IdentifiedObjectOf,
                                       &IomObjectIdentity::GetObjectId);
  TomSqlParam guid;
  guid.Type = TomSqlType::Text;
  guid.Text = Narrow(GuidToText(aRecordGuid));
  LoadByKey(aObject, sql, std::move(guid));
}

void TomSqlEngine::Query(TOmObject& aObject, const IOmDBCriteriaPtr& aCriteria) {
  std::string sql = FromText(fDialect, aObject);
  if (aCriteria) {
    sql += " WHERE ";
    sql += Utf8(aCriteria->GetExpression());
  }
  LoadSingle(aObject, sql, true);
}

void TomSqlEngine::Query(TomObjectSet& aObjectList, const std::shared_ptr<IInterface>& aCriteria,
                         const TomPropArray& aOrderBy, std::int32_t aLimit) {
  LoadSet(aObjectList, aCriteria, aOrderBy, aLimit, true);
}

void TomSqlEngine::LoadSet(TomObjectSet& aObjectList, const std::shared_ptr<IInterface>& aCriteria,
                           const TomPropArray& aOrderBy, std::int32_t aLimit, bool aInChunks) {
  const detail::TomSqlNaming naming{
      [this](TOmObject& aObject) { return FromText(fDialect, aObject); }, fDialect.AppendFieldName};
  const std::string sql = detail::SetQuerySql(aObjectList, aCriteria, aOrderBy, aLimit, naming);

  // Rows go from the statement straight into new objects, under the lock, so
  // that no other statement runs between them. A record class whose
  // constructor calls the engine gets through: the lock is re-entrant, and a
  // nested query gets a statement of its own.
  //
  // With aInChunks, a client that fetches whole results reads this one in
  // chunks instead, asking for the next while the objects of one are made. Its
  // chunk may fail after rows were loaded, where the whole result would have
  // failed before any: the set then ends as it began, as it would have.
  const TomObjectClass objectClass = aObjectList.listOf();
  const std::int32_t firstNew = aObjectList.Count();
  {
    std::lock_guard<std::recursive_mutex> guard(fDBOLock);
    IomSqlConnection& connection = ConnectionFor(sql);
    auto* chunked = aInChunks ? dynamic_cast<IomSqlChunkedReads*>(&connection) : nullptr;
    const TLent statement(
        connection,
        chunked != nullptr ? chunked->AcquireChunked(sql, true) : connection.Acquire(sql));
    const auto step = [&] {
      if (chunked == nullptr || aObjectList.Count() == firstNew) return statement->Step();
      try {
        return statement->Step();
      } catch (...) {
        while (aObjectList.Count() > firstNew) aObjectList.Remove(aObjectList.Count() - 1, true);
        throw;
      }
    };
    const TOmObject& source = *objectClass.GetTemplate();
    if (step()) {
      TLoadPlan<IomSqlStatement> plan(*statement, LoadMemoOf(*statement, true), source, fDialect);
      do {
        std::unique_ptr<TOmObject> object = objectClass.Create();
        plan.LoadFromRow(*object);
        aObjectList.Add(std::move(object));
      } while (step());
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

void TomSqlEngine::ForEachRow(TomObjectClass aClass, const std::shared_ptr<IInterface>& aCriteria,
                              const TomPropArray& aOrderBy, std::int32_t aLimit, TomRowNulls aNulls,
                              const std::function<void(TOmObject&)>& aVisit) {
  const detail::TomSqlNaming naming{
      [this](TOmObject& aObject) { return FromText(fDialect, aObject); }, fDialect.AppendFieldName};
  TomObjectSet shape(aClass);  // names the class for the statement's text; stays empty
  const std::string sql = detail::SetQuerySql(shape, aCriteria, aOrderBy, aLimit, naming);
  const TOmObject& source = *aClass.GetTemplate();

  std::lock_guard<std::recursive_mutex> guard(fDBOLock);
  IomSqlConnection& connection = ConnectionFor(sql);
  // A client that fetches whole results is asked for its rows a chunk at a time.
  auto* chunked = dynamic_cast<IomSqlChunkedReads*>(&connection);
  const TLent statement(
      connection,
      chunked != nullptr ? chunked->AcquireChunked(sql, false) : connection.Acquire(sql));
  if (!statement->Step()) return;
  TLoadPlan<IomSqlStatement> plan(*statement, LoadMemoOf(*statement, true), source, fDialect,
                                  aNulls);
  do {
    const std::unique_ptr<TOmObject> object = aClass.Create();
    plan.LoadFromRow(*object);
    LoadRelations(*object);
    aVisit(*object);
  } while (statement->Step());
}

void TomSqlEngine::ForEachResultRow(const std::string& aSql,
                                    const std::function<void(const IomSqlStatement&)>& aVisit) {
  std::lock_guard<std::recursive_mutex> guard(fDBOLock);
  IomSqlConnection& connection = ConnectionFor(aSql);
  // No other statement runs between the rows, so the next chunk may come meanwhile.
  auto* chunked = dynamic_cast<IomSqlChunkedReads*>(&connection);
  const TLent statement(
      connection,
      chunked != nullptr ? chunked->AcquireChunked(aSql, true) : connection.Acquire(aSql));
  while (statement->Step()) aVisit(*statement);
}

// Holds the lock from its making to its end, so that no other thread's
// statement comes between two rows. Columns are those of an INSERT of the shape
// (plus its key with keys), by property position. Each row goes to the
// client's bulk writer when its connection has one, else as one INSERT of a
// statement the client keeps prepared.
class TomSqlEngine::TObjectWriter final : public IomDBObjectWriter {
 public:
  TObjectWriter(TomSqlEngine& aEngine, const TOmObject& aShape, bool aWithKeys)
      : fEngine(aEngine), fLock(aEngine.fDBOLock) {
    const TomSqlDialect& dialect = fEngine.fDialect;
    const detail::TomWrittenObject written =
        detail::WrittenObjectOf(const_cast<TOmObject&>(aShape), "update");
    const std::string table = DialectTableName(dialect, written.Table.GetTableName());
    std::vector<std::string> columns;
    std::string values;
    for (std::int32_t at = 0; at < aShape.PropertiesCount(); ++at) {
      const TOmProperty& property = *aShape.GetProperty(at);
      const bool key = aWithKeys && property.IsPrimaryKey() && !property.IsTransient();
      if (!key && !IsWrittenColumn(property)) continue;
      std::string& column = columns.emplace_back();
      dialect.AppendInsertFieldName(column, property.FieldName());
      if (!values.empty()) values += ", ";
      dialect.AppendParam(values, property.FieldName(), static_cast<std::size_t>(at),
                          columns.size());
      fPositions.push_back(at);
    }
    fSql = "INSERT INTO " + table + " (";
    for (std::size_t i = 0; i < columns.size(); ++i) fSql += (i == 0 ? "" : ", ") + columns[i];
    fSql += ") VALUES (" + values + ")";
    IomSqlConnection& connection = fEngine.ConnectionFor(fSql);
    if (auto* bulk = dynamic_cast<IomSqlBulkInsert*>(&connection))
      fRows = bulk->BeginInsert(table, columns);
    fParams.resize(fPositions.size());
  }

  void Add(const TOmObject& aObject) override {
    bool sent = false;
    try {
      const auto* table = dynamic_cast<const IOmDbTable*>(&aObject);
      if (table == nullptr ||
          (!fPositions.empty() && aObject.PropertiesCount() <= fPositions.back()))
        throw Exception("Unable to write an object of another shape in bulk");
      for (std::size_t i = 0; i < fPositions.size(); ++i) {
        const TOmProperty& property = *aObject.GetProperty(fPositions[i]);
        // By position: the markers are distinct and in column order, so the
        // client need not look each one up by name for every row.
        TomSqlParam& param = fParams[i];
        param.Type = TomSqlType::Null;
        if (property.IsNullable() && property.IsNull()) continue;
        TGUID guid{};
        if (!MakeParam(property, *table, fEngine.fDialect, KindOf(property), param, guid))
          throw Exception("Missing datatype conversion in update routine. (" +
                          std::string(property.ClassName()) + ")");
      }
      sent = true;
      if (fRows) {
        fEngine.ConnectionForStatement();  // refused when the transaction has ended
        fRows->Add(fParams);
      } else {
        const TLent statement(fEngine.ConnectionFor(fSql), fSql);
        statement->Bind(fParams);
        statement->Execute();
      }
    } catch (...) {
      fFailed = sent && fRows ? fRows->FailedRow() : fAdded;
      throw;
    }
    ++fAdded;
  }

  void Finish() override {
    if (!fRows) return;
    try {
      fEngine.ConnectionForStatement();
      fRows->Finish();
    } catch (...) {
      fFailed = fRows->FailedRow();
      throw;
    }
  }

  std::int64_t FailedObject() const noexcept override { return fFailed; }

 private:
  TomSqlEngine& fEngine;
  std::unique_lock<std::recursive_mutex> fLock;  // the engine's statement lock, held throughout
  std::vector<std::int32_t> fPositions;          // property positions of the columns
  std::string fSql;                              // the INSERT of one object
  std::unique_ptr<IomSqlRowWriter> fRows;        // the client's bulk writer; null: fSql per object
  std::vector<TomSqlParam> fParams;              // reused per object
  std::int64_t fAdded = 0;                       // objects written or held back
  std::int64_t fFailed = -1;                     // see FailedObject
};

std::unique_ptr<IomDBObjectWriter> TomSqlEngine::BeginInsert(const TOmObject& aShape,
                                                             bool aWithKeys) {
  return std::make_unique<TObjectWriter>(*this, aShape, aWithKeys);
}

void TomSqlEngine::LoadRelations(TOmObject& aObject) {
  for (std::int32_t i = 0; i < aObject.RelationsCount(); ++i) {
    TomRelation* relation = aObject.GetRelation(i);
    auto criteria = std::make_shared<TomSimpleCriteria>(relation->DBQuery());
    // Items are few, one load per object of a set: fetched whole, in one round trip.
    LoadSet(relation->Items(), criteria, TomPropArray{}, -1, false);
  }
}

// ---------------------------------------------------------------------------
// Writing

void TomSqlEngine::Update(TOmObject& aObject) {
  const detail::TomWrittenObject written = detail::WrittenObjectOf(aObject, "update");
  const bool stored = PrimaryIntOf(written.DBObject).Value() > 0;
  if (stored)
    UpdateObject(aObject, written.Table, written.DBObject);
  else
    InsertObject(aObject, written.Table);
  detail::UpdateRelations(*this, aObject, !stored);
}

void TomSqlEngine::Update(TomObjectSet& aObjectlist) {
  for (std::int32_t i = 0; i < aObjectlist.Count(); ++i) Update(*aObjectlist.GetObject(i));
}

void TomSqlEngine::InsertObject(TOmObject& aObject, const IOmDbTable& aTable) {
  std::string sql = "INSERT INTO ";
  fDialect.AppendTableName(sql, aTable.GetTableName());
  sql += " (";
  std::string values = "VALUES (";
  std::vector<TomSqlParam> params;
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
      sql += ", ";
      values += ", ";
    }
    first = false;
    fDialect.AppendInsertFieldName(sql, property.FieldName());
    if (property.IsNullable() && property.IsNull()) {
      values += "NULL";
      continue;
    }
    const TKind kind = KindOf(property);
    TomSqlParam param;
    TGUID guid{};
    if (!MakeParam(property, aTable, fDialect, kind, param, guid))
      throw Exception("Missing datatype conversion in update routine. (" +
                      std::string(property.ClassName()) + ")");
    fDialect.AppendParam(param.Name, property.FieldName(), at, params.size() + 1);
    values += param.Name;
    params.push_back(std::move(param));
    if (kind == TKind::Guid && property.IsRecordGuid()) {
      haveRecordGuid = true;
      recordGuid = guid;
    }
  }
  sql += ") ";
  sql += values;
  sql += ")";
  // The new key comes back with the insert itself where the dialect can, so no
  // other session's insert can come between; with a record GUID it is read only
  // to be checked, since the reload reads the key the database assigned.
  if (fDialect.ReturnsNewKey && keyProperty != nullptr) {
    sql += " RETURNING ";
    fDialect.AppendFieldName(sql, keyProperty->FieldName());
  }
  auto* key32 = dynamic_cast<TomIntegerProperty*>(keyProperty);

  std::int64_t key = 0;
  bool haveKey = false;
  // Runs the insert and checks a new 32-bit key; a row whose key does not fit is
  // not kept. Outside a unit the caller runs this as a transaction of its own,
  // whose rollback undoes the row (aUndoneByRollback); inside one, the row is
  // deleted again within the unit's transaction. Either way no other session
  // ever sees it, and a program stopped in between leaves nothing behind.
  const auto insert = [&](bool aUndoneByRollback) {
    IomSqlConnection& connection = ConnectionFor(sql);
    {
      const TLent statement(connection, sql);
      statement->Bind(params);
      if (!fDialect.ReturnsNewKey) {
        statement->Execute();
        if (keyProperty != nullptr) {
          key = connection.LastInsertKey();
          haveKey = true;
        }
      } else if (keyProperty != nullptr && statement->Step() && statement->ColumnCount() == 1 &&
                 statement->Column(0).Type != TomSqlType::Null) {
        key = TReader{fDialect}.Int64(statement->Column(0));
        haveKey = true;
        while (statement->Step()) {
        }
      } else {
        statement->Execute();
      }
    }
    if (haveKey && key32 != nullptr &&
        (key < std::numeric_limits<std::int32_t>::min() ||
         key > std::numeric_limits<std::int32_t>::max())) {
      if (!aUndoneByRollback) {
        // Still under the lock, so nobody else has used the key. By the key
        // column: a column named ROWID would hide SQLite's row id.
        std::string remove = "DELETE FROM ";
        fDialect.AppendTableName(remove, aTable.GetTableName());
        remove += " WHERE ";
        fDialect.AppendFieldName(remove, keyProperty->FieldName());
        remove += " = ";
        AppendDecimal(remove, key);
        ConnectionFor(remove).ExecuteScript(remove);
      }
      throw EConvertError("New row " + std::to_string(key) + " of table " +
                          Utf16ToUtf8(aTable.GetTableName()) +
                          " does not fit the 32-bit key column " +
                          FieldNameUtf8(keyProperty->FieldName()) + "; the row was not kept");
    }
  };
  {
    std::lock_guard<std::recursive_mutex> guard(fDBOLock);
    if (key32 != nullptr && fTransactionDepth == 0)
      RunInTransaction([&] { insert(true); });
    else
      insert(false);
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

void TomSqlEngine::UpdateObject(TOmObject& aObject, const IOmDbTable& aTable,
                                IomDBObject& aDBObject) {
  const TomIntegerProperty& key = PrimaryIntOf(aDBObject);
  TRowAsRead* asRead = RowAsReadOf(aObject, key.Value());
  std::string sql = "UPDATE ";
  fDialect.AppendTableName(sql, aTable.GetTableName());
  sql += " SET ";
  // Each changed column, the parameter it is written from (or none for NULL),
  // and its position.
  struct TChanged {
    TOmProperty* Property;
    std::size_t Position;
    std::size_t Param;  // index in params, or npos for NULL
  };
  std::vector<TChanged> changed;
  std::vector<TomSqlParam> params;
  params.reserve(static_cast<std::size_t>(aObject.PropertiesCount()) * 2 + 1);
  const std::size_t count = static_cast<std::size_t>(aObject.PropertiesCount());
  std::size_t position = 0;
  for (const auto& owned : aObject) {
    TOmProperty& property = *owned;
    const std::size_t at = position++;
    if (!IsWrittenColumn(property) || !property.IsDirty()) continue;
    if (!changed.empty()) sql += ", ";
    fDialect.AppendFieldName(sql, property.FieldName());
    sql += '=';
    if (property.IsNullable() && property.IsNull()) {
      sql += "NULL";
      changed.push_back({&property, at, std::string::npos});
      continue;
    }
    TomSqlParam param;
    TGUID guid{};
    if (!MakeParam(property, aTable, fDialect, KindOf(property), param, guid))
      throw Exception("Missing datatype conversion in update routine.");
    fDialect.AppendParam(param.Name, property.FieldName(), at, params.size() + 1);
    sql += param.Name;
    changed.push_back({&property, at, params.size()});
    params.push_back(std::move(param));
  }
  if (changed.empty()) return;  // nothing to write
  sql += " WHERE ";
  fDialect.AppendFieldName(sql, key.FieldName());
  sql += " = ";
  if (fDialect.KeysAsParameters) {
    TomSqlParam param = KeyParam(key.Value());
    fDialect.AppendParam(param.Name, key.FieldName(), count, params.size() + 1);
    sql += param.Name;
    params.push_back(std::move(param));
  } else {
    AppendDecimal(sql, key.Value());
  }
  // Each changed column must still hold what was read. The markers of these
  // values carry no field name, so they never meet those of the new values.
  bool compared = false;
  if (asRead != nullptr) {
    std::string oldText;
    for (const TChanged& column : changed) {
      const std::optional<TomSqlValue> old = asRead->Get(column.Position, aObject, oldText);
      if (!old) continue;
      compared = true;
      sql += " AND ";
      fDialect.AppendFieldName(sql, column.Property->FieldName());
      if (old->Type == TomSqlType::Null) {
        sql += " IS NULL";
        continue;
      }
      TomSqlParam param;
      param.Type = old->Type;
      param.Integer = old->Integer;
      param.Real = old->Real;
      param.Text = std::string(old->Text);
      sql += " = ";
      fDialect.AppendParam(param.Name, std::string_view(), count + 1 + column.Position,
                           params.size() + 1);
      sql += param.Name;
      params.push_back(std::move(param));
    }
  }

  std::lock_guard<std::recursive_mutex> guard(fDBOLock);
  IomSqlConnection& connection = ConnectionFor(sql);
  {
    const TLent statement(connection, sql);
    statement->Bind(params);
    statement->Execute();
  }
  if (connection.Changes() == 0) {
    // An UPDATE that matches no row succeeds in SQL; the caller's change would
    // be lost without a word. Either the row is gone, or another session
    // changed a column this one changes.
    if (!compared) detail::RaiseVanishedRow(aTable, key);
    std::string exists = "SELECT count(*) FROM ";
    fDialect.AppendTableName(exists, aTable.GetTableName());
    exists += " WHERE ";
    fDialect.AppendFieldName(exists, key.FieldName());
    exists += " = ";
    AppendDecimal(exists, key.Value());
    if (ScalarLocked(exists) == 0) detail::RaiseVanishedRow(aTable, key);
    std::string message = "The row was changed by another session since it was read (table " +
                          Utf16ToUtf8(aTable.GetTableName()) + ", " +
                          FieldNameUtf8(key.FieldName()) + " = " + std::to_string(key.Value()) +
                          "); nothing was written";
    throw EChangedByAnotherSession(message);
  }
  // The row now holds what was written: the next update of this object checks
  // against that, and writes only what changes after this.
  std::vector<std::optional<TomSqlValue>> values;
  std::deque<std::string> texts;  // the old memo's texts, which its walk lends
  if (asRead != nullptr) {
    asRead->Walk(aObject, [&](std::size_t, const std::optional<TomSqlValue>& aValue) {
      values.push_back(aValue);
      if (aValue && aValue->Type == TomSqlType::Text)
        values.back()->Text = texts.emplace_back(aValue->Text);
      return true;
    });
  }
  for (const TChanged& column : changed) {
    if (column.Position >= values.size()) values.resize(column.Position + 1);
    TomSqlValue& value = values[column.Position].emplace();
    if (column.Param == std::string::npos) continue;  // NULL
    const TomSqlParam& param = params[column.Param];
    value.Type = param.Type;
    value.Integer = param.Integer;
    value.Real = param.Real;
    value.Text = param.Text;
  }
  TRowAsRead::TPacker packer;
  for (std::size_t at = 0; at < values.size(); ++at) {
    if (values[at]) packer.Put(at, *values[at]);
  }
  // The old memo's texts are packed into the new one before it goes.
  TRowAsRead::Store(aObject.StorageMemo(), packer, key.Value(), true);
  for (const TChanged& column : changed) column.Property->SetIsDirty(false);
}

void TomSqlEngine::Delete(TOmObject& aObject) {
  const detail::TomWrittenObject written = detail::WrittenObjectOf(aObject, "delete");
  const TomIntegerProperty& key = PrimaryIntOf(written.DBObject);
  if (key.Value() <= 0) throw Exception("Must have a valid primary integer to delete");
  std::string sql = "DELETE FROM ";
  fDialect.AppendTableName(sql, written.Table.GetTableName());
  sql += " WHERE ";
  fDialect.AppendFieldName(sql, key.FieldName());
  sql += " = ";
  std::vector<TomSqlParam> params;
  if (fDialect.KeysAsParameters) {
    TomSqlParam param = KeyParam(key.Value());
    fDialect.AppendParam(param.Name, key.FieldName(), 0, 1);
    sql += param.Name;
    params.push_back(std::move(param));
  } else {
    AppendDecimal(sql, key.Value());
  }

  std::lock_guard<std::recursive_mutex> guard(fDBOLock);
  const TLent statement(ConnectionFor(sql), sql);
  statement->Bind(params);
  statement->Execute();
}

void TomSqlEngine::Delete(TomObjectSet& aObjectList) {
  for (std::int32_t i = 0; i < aObjectList.Count(); ++i) Delete(*aObjectList.GetObject(i));
}

}  // namespace om
