// Helpers of the SQL storage engine that neither name a client nor need one.
#include "omDBEngineSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>


#include "omLocale.h"
#include "omSqlEngine.h"  // EomDBException
#include "omSysUtils.h"
#include "omText.h"

namespace om::detail {

// Turns stored text into typed values and back, refuses values that cannot be stored, and builds
// or checks what an engine needs before it runs a statement. The text readers answer nothing for
// input they do not accept and leave it to the caller to raise, while the functions that check
// objects, commands and values raise themselves. Set loads get their statement from SetQuerySql,
// with the engine's own naming passed in. Writes find their key and table through WrittenObjectOf,
// and UpdateRelations then carries a parent's key to its items and has the engine write them. The
// functions share no changing state.
constexpr std::string_view kOmUnitName = "omDBEngineSupport";

bool IsWrittenColumn(const TOmProperty& aProperty) {
  return !aProperty.IsTransient() && !aProperty.IsReadOnly();
}

// A missing key property raises as well, because the cast of a null pointer is null.
TomIntegerProperty& PrimaryIntOf(IomDBObject& aDBObject) {
  auto* key = dynamic_cast<TomIntegerProperty*>(aDBObject.GetPrimaryInt());
  if (key == nullptr) RaiseInvalidCast();
  return *key;
}

bool IsAscii(std::string_view aText) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass as
  // ASCII.
  for (char c : aText)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string FieldNameUtf8(std::string_view aAnsiName) {
  // ASCII bytes are the same in the code page and in UTF-8, so only other names need the way
  // through UTF-16.
  if (IsAscii(aAnsiName)) return std::string(aAnsiName);
  return Utf16ToUtf8(AnsiToUtf16(aAnsiName));
}

std::string Utf8(std::u16string_view aText) { return Utf16ToUtf8(aText); }

std::string Narrow(std::u16string_view aAsciiText) {
  std::string out(aAsciiText.size(), '\0');
  // Each code unit keeps only its low byte, so the caller must pass ASCII: U+00E9 would become the
  // single byte E9, which is not valid UTF-8.
  for (std::size_t i = 0; i < aAsciiText.size(); ++i) out[i] = static_cast<char>(aAsciiText[i]);
  return out;
}

void WidenUtf8(std::string_view aText, std::u16string& aOut) {
  if (aOut.capacity() < aText.size()) {
    // Emptying the text first keeps the reallocation from copying old characters that are about to
    // be overwritten.
    aOut.clear();
    aOut.reserve(aText.size());
  }
  // WidenAscii needs room for one code unit per byte. If it meets a byte that is not ASCII, what
  // it wrote is discarded and the whole text is converted again.
  aOut.resize(aText.size());
  if (!WidenAscii(aText, aOut.data())) aOut = Utf8ToUtf16(aText);
}

namespace {

// The value of each byte as a hexadecimal digit, or -1; by table, as it runs 32
// times for each GUID a set load reads.
struct THexDigits {
  std::int8_t Value[256];
  constexpr THexDigits() : Value{} {
    for (int c = 0; c < 256; ++c) {
      Value[c] = c >= '0' && c <= '9'   ? static_cast<std::int8_t>(c - '0')
                 : c >= 'A' && c <= 'F' ? static_cast<std::int8_t>(c - 'A' + 10)
                 : c >= 'a' && c <= 'f' ? static_cast<std::int8_t>(c - 'a' + 10)
                                        : std::int8_t{-1};
    }
  }
};
constexpr THexDigits kHexDigits;

// The index goes through unsigned char, as a negative char would read before the table.
int HexDigit(char aChar) { return kHexDigits.Value[static_cast<unsigned char>(aChar)]; }

}  // namespace

// The length is tested first because the fixed positions after it are read without further checks;
// 38 is 32 digits, four hyphens and two braces.
std::optional<TGUID> TryGuidUtf8(std::string_view aText) {
  if (aText.size() != 38 || aText[0] != '{' || aText[37] != '}' || aText[9] != '-' ||
      aText[14] != '-' || aText[19] != '-' || aText[24] != '-')
    return std::nullopt;
  // The 32 digits, skipping the hyphens, into 16 bytes in text order.
  std::uint8_t bytes[16];
  std::size_t at = 1;
  for (std::uint8_t& byte : bytes) {
    // Every group has an even number of digits, so a pair never straddles a hyphen and testing
    // before each pair is enough.
    if (at == 9 || at == 14 || at == 19 || at == 24) ++at;  // a hyphen, checked above
    const int high = HexDigit(aText[at]);
    const int low = HexDigit(aText[at + 1]);
    // This must come before the shift, since -1 marks a character that is no digit.
    if (high < 0 || low < 0) return std::nullopt;
    byte = static_cast<std::uint8_t>(high << 4 | low);
    at += 2;
  }
  TGUID guid;
  // The first three fields are put together by shifts, most significant byte first, so the result
  // does not depend on the machine's byte order: "00112233" gives 0x00112233.
  guid.D1 = static_cast<std::uint32_t>(bytes[0]) << 24 |
            static_cast<std::uint32_t>(bytes[1]) << 16 |
            static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
  guid.D2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  guid.D3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
  // The last two groups are kept as plain bytes in text order, so they are copied without any
  // swapping.
  std::memcpy(guid.D4.data(), bytes + 8, guid.D4.size());
  return guid;
}

void AppendDecimal(std::string& aSql, std::int64_t aValue) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room. No terminator is written, hence the append up to end.
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, aValue).ptr;
  aSql.append(buffer, end);
}

std::string_view TrimBlanks(std::string_view aText) {
  while (!aText.empty() && (aText.front() == ' ' || aText.front() == '\t')) aText.remove_prefix(1);
  while (!aText.empty() && (aText.back() == ' ' || aText.back() == '\t')) aText.remove_suffix(1);
  // The result still points into the caller's storage and is valid only as long as that is; a text
  // of nothing but blanks gives an empty view.
  return aText;
}

void RaiseConvert(std::string_view aText, std::string_view aWhat) {
  throw EConvertError("'" + std::string(aText) + "' is not a valid " + std::string(aWhat));
}

// Gathers the digits as an unsigned count of ten-thousandths and applies the sign last. For
// "-12.34565" the count reaches 123456, the fifth decimal 5 raises it to 123457, and the result is
// -12.3457.
std::optional<TCurrency> ParseCurrencyText(std::string_view aText) {
  aText = TrimBlanks(aText);
  bool negative = false;
  if (!aText.empty() && (aText.front() == '-' || aText.front() == '+')) {
    negative = aText.front() == '-';
    aText.remove_prefix(1);
  }
  if (aText.empty()) return std::nullopt;
  // The magnitude of the most negative amount is one more than the largest.
  const std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1u : 0u);
  std::uint64_t scaled = 0;
  // Once this is 0 or more, a second point fails the digit test below and the text is refused.
  int decimals = -1;  // -1 before the point
  bool digits = false;
  bool roundUp = false;
  auto push = [&](std::uint64_t aDigit) {
    // Dividing the limit instead of multiplying scaled keeps the test itself from overflowing; it
    // holds exactly when scaled * 10 + aDigit stays within limit.
    if (scaled > (limit - aDigit) / 10) return false;
    scaled = scaled * 10 + aDigit;
    return true;
  };
  for (char c : aText) {
    if (c == '.' && decimals < 0) {
      decimals = 0;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    digits = true;
    if (decimals >= 4) {
      // Only the fifth decimal decides the rounding. Later ones must still be digits but change
      // nothing, so 0.000049 gives 0 and 0.00005 gives one ten-thousandth.
      if (decimals == 4) roundUp = c >= '5';
      ++decimals;
      continue;
    }
    if (!push(static_cast<std::uint64_t>(c - '0'))) return std::nullopt;
    if (decimals >= 0) ++decimals;
  }
  // Refuses a lone point, while ".5" and "5." both pass.
  if (!digits) return std::nullopt;
  // Pads to four decimals: "12.3" arrives as 123 with one decimal, and three more zeros make it
  // 123000.
  for (int d = decimals < 0 ? 0 : decimals; d < 4; ++d)
    if (!push(0)) return std::nullopt;
  if (roundUp) {
    // Rounding up from the limit would leave the 64-bit range, so such a text is refused.
    if (scaled == limit) return std::nullopt;
    ++scaled;
  }
  // Negating through unsigned arithmetic keeps the most negative amount exact.
  const std::uint64_t bits = negative ? 0 - scaled : scaled;
  return TCurrency::FromScaled(static_cast<std::int64_t>(bits));
}

namespace {

// The form a timestamp column prints with DateStyle ISO,
// "YYYY-MM-DD HH:MM:SS" with up to six decimals of seconds, read as the general
// reader below reads it; nothing for any other text (other years, blanks, a
// time zone, "infinity"), which then takes the general way. Being no number,
// such a text never meant a count of days.
std::optional<TDateTime> ReadIsoTimestamp(std::string_view aText) {
  // 19 characters have no fraction, and 21 to 26 have a point with one to six decimals; 20 would
  // be a point with nothing after it. The fixed positions read below rely on this check.
  if (aText.size() != 19 && (aText.size() < 21 || aText.size() > 26)) return std::nullopt;
  if (aText[4] != '-' || aText[7] != '-' || aText[10] != ' ' || aText[13] != ':' ||
      aText[16] != ':')
    return std::nullopt;
  // Shared by every call of number, which keeps computing after a wrong character; the values
  // count only once this flag has been tested below.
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
    // The scale runs 100, 10, 1, so ".5" gives 500 milliseconds and ".123456" gives 123.
    for (std::size_t i = 20, scale = 100; i < 23 && i < aText.size(); ++i, scale /= 10)
      millisecond += (aText[i] - '0') * static_cast<int>(scale);
  }
  if (!digits || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const std::optional<TDateTime> date = EncodeDate(year, month, day);
  if (!date) return std::nullopt;
  const TDateTime time = EncodeTime(hour, minute, second, millisecond);
  // Before day 0 the time of day still counts away from zero: 29 December 1899 at 06:00 is day -1
  // with a quarter, stored as -1.25 and not -0.75.
  return *date < 0 ? *date - time : *date + time;
}

std::optional<TDateTime> TryDateTimeTextGeneral(std::string_view aText) {
  aText = TrimBlanks(aText);
  // A plain number is tried first. A date such as "2024-01-02" is not taken for 2024, because
  // ParseWhole demands that the whole text be used.
  if (auto days = ParseWhole<double>(aText)) return *days;
  // The reading position shared by number and literal, which move it only when they succeed; a
  // failed optional part therefore leaves the text where it was.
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
  // A date alone means midnight.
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
      // A point after the seconds needs at least one digit.
      if (digits == 0) return std::nullopt;
    }
  }
  // Anything left unread, such as a time zone after the seconds, refuses the whole text.
  if (at != aText.size() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const TDateTime time = EncodeTime(hour, minute, second, millisecond);
  return *date < 0 ? *date - time : *date + time;
}

}  // namespace

std::optional<TDateTime> TryDateTimeText(std::string_view aText) {
  // A text the quick reader declines is not yet wrong; the general reader decides.
  if (auto value = ReadIsoTimestamp(aText)) return *value;
  return TryDateTimeTextGeneral(aText);
}

// The earliest and latest date-times whose stored text has four year digits.
constexpr int kFirstYear = 1;
constexpr int kLastYear = 9999;

bool IsStorableDateTime(TDateTime aValue) {
  // NaN and the infinities have no calendar date, so they are refused before decoding.
  if (!std::isfinite(aValue)) return false;
  // Decoding rounds to whole milliseconds, as the stored text does.
  const int year = DecodeDateTime(aValue).Year;
  return year >= kFirstYear && year <= kLastYear;
}

std::string ShownDouble(double aValue) {
  // The shortest exact form of a double takes at most 24 characters, so the buffer suffices.
  char buffer[32];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, aValue).ptr;
  return std::string(buffer, end);
}

void RaiseUnstorable(const TOmProperty& aProperty, const IOmDbTable& aTable,
                     std::string_view aValue, std::string_view aReason) {
  throw EConvertError("Unable to store " + std::string(aValue) + " in column " +
                      FieldNameUtf8(aProperty.FieldName()) + " of table " +
                      Utf16ToUtf8(aTable.GetTableName()) + ": " + std::string(aReason));
}

void CheckFiniteDouble(const TOmProperty& aProperty, const IOmDbTable& aTable, double aValue) {
  if (!std::isfinite(aValue))
    RaiseUnstorable(aProperty, aTable, ShownDouble(aValue), "not a finite number");
}

void CheckStorableDateTime(const TOmProperty& aProperty, const IOmDbTable& aTable,
                           TDateTime aValue) {
  if (!IsStorableDateTime(aValue))
    RaiseUnstorable(aProperty, aTable, ShownDouble(aValue), "not a date-time from year 1 to 9999");
}

IomDBObject& KeyedObjectOf(TOmObject& aObject) {
  auto* dbObject = dynamic_cast<IomDBObject*>(&aObject);
  if (dbObject == nullptr)
    throw Exception("Unable to query individual objects missing a primaryint method");
  return *dbObject;
}

IomObjectIdentity& IdentifiedObjectOf(TOmObject& aObject) {
  auto* identity = dynamic_cast<IomObjectIdentity*>(&aObject);
  if (identity == nullptr)
    throw Exception("Unable to query individual objects missing a object identity method");
  return *identity;
}

void RaiseNotDatabaseObject(std::string_view aVerb) {
  throw Exception("Unable to " + std::string(aVerb) +
                  " non database objects using the database engine");
}

std::string SetQuerySql(TomObjectSet& aObjectList, const std::shared_ptr<IInterface>& aCriteria,
                        const TomPropArray& aOrderBy, std::int32_t aLimit,
                        const TomSqlNaming& aNaming) {
  std::string sql;
  const IOmDBCriteria* criteria = nullptr;
  bool wholeStatement = false;
  if (aCriteria) {
    // Criteria that offer both interfaces count as a condition, since the query is tried only when
    // this cast fails.
    if ((criteria = dynamic_cast<const IOmDBCriteria*>(aCriteria.get())) == nullptr) {
      auto* query = dynamic_cast<const IOmDbQuery*>(aCriteria.get());
      if (query == nullptr) throw EomDBException("Unable to fetch criteria for query");
      // The query replaces the select and its condition, yet the order and limit are still
      // appended below, so its text must allow those clauses to follow it.
      sql = Utf8(query->GetQuery());
      wholeStatement = true;
    }
  }
  if (!wholeStatement) {
    sql = aNaming.FromText(*aObjectList.listOf().GetTemplate());
    if (criteria != nullptr) {
      sql += " WHERE ";
      sql += Utf8(criteria->GetExpression());
    }
  }
  if (!aOrderBy.empty()) {
    sql += " ORDER BY";
    for (const TOmProperty* property : aOrderBy) {
      OM_ASSERT(property != nullptr, "Internal Error (order-by property is nil).");
      sql += ' ';
      aNaming.AppendFieldName(sql, property->FieldName());
      // Each property leaves a comma behind, and the last one is removed after the loop: a text
      // column a and a date-time column b give " ORDER BY a, b desc " when names are written
      // plainly.
      sql += dynamic_cast<const TomDateTimeProperty*>(property) != nullptr ? " desc ," : ",";
    }
    sql.pop_back();
  }
  // Only -1 means no limit; 0 is written out as LIMIT 0 and loads no rows.
  if (aLimit != -1) {
    sql += " LIMIT ";
    AppendDecimal(sql, aLimit);
  }
  return sql;
}

void CheckCommand(const IomDBCommand* aCmd) {
  // The null test must stay first, as the second test calls through the pointer.
  if (aCmd == nullptr || aCmd->GetCommand().empty())
    throw Exception("Unable to execute command, not implemented");
}

TomWrittenObject WrittenObjectOf(TOmObject& aObject, std::string_view aVerb) {
  // The key is checked before the table, so an object lacking both gets the message about the
  // missing key. The result holds references into aObject, which must outlive it.
  IomDBObject& dbObject = KeyedObjectOf(aObject);
  const auto* table = dynamic_cast<const IOmDbTable*>(&aObject);
  if (table == nullptr) {
    // Nothing is written either way; this only picks the message that fits an object whose rows
    // come from a query.
    if (dynamic_cast<IOmDbQuery*>(&aObject) != nullptr)
      throw Exception("Unable to " + std::string(aVerb) + " database objects defined by a query");
    RaiseNotDatabaseObject(aVerb);
  }
  return TomWrittenObject{dbObject, *table};
}

void RaiseVanishedRow(const IOmDbTable& aTable, const TomIntegerProperty& aKey) {
  std::string message = "Unable to update record: table ";
  message += Utf8(aTable.GetTableName());
  message += " has no row with ";
  message += FieldNameUtf8(aKey.FieldName());
  message += " = ";
  AppendDecimal(message, aKey.Value());
  throw Exception(message);
}

void UpdateRelations(IomDBEngine& aEngine, TOmObject& aObject, bool aInserted) {
  // The hook runs before any relation is read, so changes it makes to the items are part of what
  // is written.
  if (auto* hook = dynamic_cast<IomDBUpdateHook*>(&aObject)) hook->BeforeRelationsUpdate();
  for (std::int32_t i = 0; i < aObject.RelationsCount(); ++i) {
    TomRelation* relation = aObject.GetRelation(i);
    // Items added to a new parent took its key before it had one; they get the
    // key the insert gave it, or they would be written as orphans.
    if (aInserted) {
      if (const TOmProperty* parentKey = relation->ParentProperty()) {
        TomObjectSet& items = relation->Items();
        // The keys are copied before the update below, so that items are written with the parent's
        // key; a relation without a parent property, or an item without a matching one, is left as
        // it is.
        for (std::int32_t j = 0; j < items.Count(); ++j)
          if (TOmProperty* itemKey = relation->ItemProperty(items.GetObject(j)))
            itemKey->CopyFrom(*parentKey, true);
      }
    }
    aEngine.Update(relation->Items());
  }
}

}  // namespace om::detail
