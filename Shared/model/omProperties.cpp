// The nine typed property kinds: stored values, defaults, comparison, hashing,
// text forms and conversion to and from TValue.
#include "omProperties.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <typeinfo>
#include <vector>

#include "omHash.h"
#include "omLocale.h"
#include "omPropertyKinds.h"

namespace om {

namespace {

// aOther as kind T, for Compare and CopyFrom. Sorting runs this millions of
// times, so the common case (same dynamic class) costs one type_info test; a
// descendant of T (or a date against a date-time) takes the dynamic_cast.
// Raises EInvalidCast for any other class.
template <class T>
const T& SameKind(const TOmProperty& aSelf, const TOmProperty& aOther) {
  // Both objects having one dynamic class makes the static_cast valid, because callers pass *this
  // as aSelf and so that class is T or a descendant of T.
  if (typeid(aOther) == typeid(aSelf)) return static_cast<const T&>(aOther);
  if (const auto* other = dynamic_cast<const T*>(&aOther)) return *other;
  RaiseInvalidCast();
}

// Uses only the less-than operator and never subtracts, so integers at the far ends of their range
// can't overflow: Sign(INT32_MIN, 1) is -1. Anything that is neither less nor greater gives 0.
template <class T>
std::int32_t Sign(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// The hash of 8 bytes held in memory low byte first, whatever the host's order.
std::int32_t Hash64(std::uint64_t aValue) {
  // The shift picks byte i counted from the low end, so 0x0102 becomes 02 01 00 00 00 00 00 00 on
  // any host and the hash stays the same across platforms.
  std::array<unsigned char, 8> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<unsigned char>(aValue >> (8 * i));
  }
  return static_cast<std::int32_t>(HashLittle(bytes.data(), bytes.size(), 0));
}

// Raises EConvertError "'text' is not a valid <what>".
[[noreturn]] void RaiseConvertError(std::u16string_view aText, std::string_view aWhat) {
  throw EConvertError("'" + Utf16ToUtf8(aText) + "' is not a valid " + std::string(aWhat));
}

// Turns a parser's "no value" into the EConvertError. The setters call this while building the
// argument of SetValue, so a text that doesn't parse raises before the property is touched and the
// old value stays.
template <class T>
T ParsedOrRaise(const std::optional<T>& aParsed, std::u16string_view aText,
                std::string_view aWhat) {
  if (!aParsed) RaiseConvertError(aText, aWhat);
  return *aParsed;
}

// These words end the message of RaiseConvertError, as in "'abc' is not a valid integer value".
// Both integer kinds share the first, and the double and currency kinds share the second.
constexpr std::string_view kIntegerValue = "integer value";
constexpr std::string_view kFloatValue = "floating point value";
constexpr std::string_view kBooleanValue = "boolean value";
constexpr std::string_view kDateTimeValue = "date and time";
constexpr std::string_view kGuidValue = "GUID value";

TGUID ParseGuid(std::u16string_view aText) {
  return ParsedOrRaise(TryTextToGuid(aText), aText, kGuidValue);
}

// An empty text means "no default" and gives nullopt, which the constructor taking an optional
// answers by leaving the value unset. A text that is not empty but doesn't parse raises, and so
// ends the construction of the property.
std::optional<TGUID> ParseGuidDefault(std::u16string_view aDefault) {
  if (aDefault.empty()) return std::nullopt;
  return ParseGuid(aDefault);
}

// The braced GUID text built on the stack, so that comparing GUIDs allocates
// nothing; the same characters as GuidToText.
using TGuidChars = std::array<char16_t, 38>;
TGuidChars GuidChars(const TGUID& aGuid) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The size is exact: 2 braces, 4 hyphens and 32 hex digits make 38. The writes below advance pos
  // without a bounds check, so any change to the layout has to change TGuidChars too.
  TGuidChars text{};
  std::size_t pos = 0;
  // Writes aDigits hex digits, highest first, with leading zeros. For put(0x1F, 4) the shifts 12,
  // 8, 4 and 0 give 0, 0, 1 and F.
  auto put = [&](std::uint64_t aValue, int aDigits) {
    for (int shift = 4 * (aDigits - 1); shift >= 0; shift -= 4) {
      text[pos++] = static_cast<char16_t>(kHex[(aValue >> shift) & 0xF]);
    }
  };
  text[pos++] = u'{';
  put(aGuid.D1, 8);
  text[pos++] = u'-';
  put(aGuid.D2, 4);
  text[pos++] = u'-';
  put(aGuid.D3, 4);
  text[pos++] = u'-';
  put(aGuid.D4[0], 2);
  put(aGuid.D4[1], 2);
  text[pos++] = u'-';
  // The first two bytes of D4 form the fourth group; the remaining six go here as the last group
  // of 12 digits.
  for (std::size_t i = 2; i < aGuid.D4.size(); ++i) put(aGuid.D4[i], 2);
  text[pos++] = u'}';
  return text;
}

// The view borrows the array, so the array must be a named local that outlives it, as in
// TomGuidProperty::Compare.
std::u16string_view View(const TGuidChars& aChars) { return {aChars.data(), aChars.size()}; }

// 24 * 60 * 60 * 1000. Date-times are counted in days, so this factor turns a fraction of a day
// into milliseconds.
constexpr double kMsPerDay = 86400000.0;

}  // namespace

// ---------------------------------------------------------------------------
// TomStringProperty

TomStringProperty::TomStringProperty(TOmObject* aParentObject, pOmPropertyDef aPropertyDef)
    : TOmProperty(aParentObject, aPropertyDef) {}

// An empty default returns early and leaves the property as the base constructor made it.
TomStringProperty::TomStringProperty(TOmObject* aParentObject, pOmPropertyDef aPropertyDef,
                                     std::u16string_view aDefault)
    : TOmProperty(aParentObject, aPropertyDef) {
  if (aDefault.empty()) return;
  SetValue(aDefault);
  // Has to follow SetValue, which marks the property dirty; a default is not a change that needs
  // saving.
  SetIsDirty(false);
}

std::u16string TomStringProperty::FieldType() const {
  return std::u16string(PropertyKindFacts(TomPropertyKind::String).Name);
}

// Replaces the text, reusing the current block only when it is not lent and has exactly the new
// length. An empty text gets no block at all but goes to Clear, so code that fills a block can
// count on at least one character.
void TomStoredText::Assign(std::u16string_view aText) {
  if (aText.empty()) {
    Clear();
    return;
  }
  // Keeps the length within 31 bits, so the top bit of the second header unit is clear in every
  // stored length. That unit also carries the kLent flag.
  if (aText.size() > 0x7FFFFFFFu) throw std::length_error("text too long for a property");
  // A lent piece is never written over: it keeps the text as loaded, which the
  // object's storage engine may still read as the row's value.
  if (fBlock == nullptr || LengthOf(fBlock) != aText.size() || (fBlock[1] & kLent) != 0) {
    // The text may be this one's own (a view of it), so the old block goes last.
    auto* block = new char16_t[kHeader + aText.size()];
    // The length is split over two 16-bit units, low half first. A text of 70000 characters
    // (0x11170) stores 0x1170 and then 0x0001.
    block[0] = static_cast<char16_t>(aText.size() & 0xFFFF);
    block[1] = static_cast<char16_t>(aText.size() >> 16);
    std::copy(aText.begin(), aText.end(), block + kHeader);
    // Released only after the new block is complete. Besides the case of a text viewing its own
    // block, this means that a failed allocation leaves the old text in place.
    Release();
    fBlock = block;
    return;
  }
  // Same length: in place; the text may be this very one, hence a move.
  std::char_traits<char16_t>::move(fBlock + kHeader, aText.data(), aText.size());
}

// Copies the text behind the header and then hands the place over. aPlace must have room for
// kHeader plus the text, and must stay valid for as long as fBlock points to it, since nothing is
// allocated here. Copying comes before TakeLent because that releases the old block, which aText
// may be a view of.
void TomStoredText::Lend(char16_t* aPlace, std::u16string_view aText) noexcept {
  std::copy(aText.begin(), aText.end(), aPlace + kHeader);
  TakeLent(aPlace, aText.size());
}

// Expects the characters to be in place behind the header already and writes only the header: the
// length in two halves, with kLent added to the upper one. The length must fit in 31 bits or it
// would run into the top bit; LoadText and LoadUtf8 check this before they ask for space.
void TomStoredText::TakeLent(char16_t* aPlace, std::size_t aLength) noexcept {
  aPlace[0] = static_cast<char16_t>(aLength & 0xFFFF);
  aPlace[1] = static_cast<char16_t>((aLength >> 16) | kLent);
  Release();
  fBlock = aPlace;
}

// Widens the bytes straight into the place, one unit for each byte, and returns true if they were
// all ASCII. Otherwise the bytes are decoded and Lend writes the result over whatever the first
// attempt left. Space for one unit per byte is enough in both cases: a two-byte character becomes
// one unit, a four-byte one becomes two.
bool TomStoredText::LendUtf8(char16_t* aPlace, std::string_view aBytes) {
  if (!WidenAscii(aBytes, aPlace + kHeader)) {
    // Never longer than its bytes, and never empty when they are not.
    Lend(aPlace, Utf8ToUtf16(aBytes));
    return false;
  }
  TakeLent(aPlace, aBytes.size());
  return true;
}

std::u16string TomStringProperty::Value() const {
  return IsNull() ? std::u16string() : std::u16string(fValue.View());
}

// An equal text returns before the null and dirty states are touched. For a new text Assign runs
// first, so if it throws, both states are still those of the old text.
void TomStringProperty::SetValue(std::u16string_view aValue) {
  if (fValue.View() == aValue) return;
  fValue.Assign(aValue);
  SetNotNull();
  SetIsDirty(true);
}

// Does what SetValue does, but first tries to place the text in space taken from the parent
// object, which saves a separate allocation. Without a parent, without space, or for an empty text
// it falls back to Assign. An oversized text goes there as well and ends in the length_error.
void TomStringProperty::LoadText(std::u16string_view aValue) {
  if (fValue.View() == aValue) return;
  char16_t* place = nullptr;
  if (!aValue.empty() && aValue.size() <= 0x7FFFFFFFu && ParentObj() != nullptr)
    place = ParentObj()->TakeTextSpace(TomStoredText::SpaceFor(aValue.size()));
  if (place != nullptr)
    fValue.Lend(place, aValue);
  else
    fValue.Assign(aValue);
  SetNotNull();
  SetIsDirty(true);
}

// Loads a UTF-8 text and returns whether it was pure ASCII. With no text stored yet, the bytes are
// converted directly into the parent's space; otherwise they go through a temporary string.
bool TomStringProperty::LoadUtf8(std::string_view aBytes) {
  // Only a new text goes in place: LoadText leaves an equal text as it is.
  char16_t* place = nullptr;
  if (fValue.View().empty() && !aBytes.empty() && aBytes.size() <= 0x7FFFFFFFu &&
      ParentObj() != nullptr)
    place = ParentObj()->TakeTextSpace(TomStoredText::SpaceFor(aBytes.size()));
  if (place == nullptr) {
    // One unit per byte is exactly what widening ASCII needs. If the bytes turn out not to be
    // ASCII, this buffer is dropped and the decoded text is passed on instead. LoadText then
    // compares with the stored text and sets the null and dirty states only if they differ.
    std::u16string text(aBytes.size(), u'\0');
    const bool ascii = WidenAscii(aBytes, text.data());
    LoadText(ascii ? text : Utf8ToUtf16(aBytes));
    return ascii;
  }
  const bool ascii = fValue.LendUtf8(place, aBytes);
  SetNotNull();
  SetIsDirty(true);
  return ascii;
}

// A null property becomes an empty TValue, and SetAsTValue turns an empty TValue back into a call
// of Clear, so null survives the round trip. The other kinds follow the same scheme.
TValue TomStringProperty::AsTValue() const {
  return IsNull() ? TValue() : TValue(std::u16string(fValue.View()));
}

void TomStringProperty::SetAsTValue(const TValue& aValue) {
  if (aValue.IsEmpty()) {
    Clear();
    return;
  }
  fValue.Assign(aValue.AsString());
}

// The stored text is dropped along with the base state because Compare and GetHashCode read fValue
// without asking IsNull first.
void TomStringProperty::Clear() {
  TOmProperty::Clear();
  fValue.Clear();
}

std::int32_t TomStringProperty::Compare(const TOmProperty& aToProperty) const {
  return CompareTextAscii(fValue.View(),
                          SameKind<TomStringProperty>(*this, aToProperty).fValue.View());
}

// Writes fValue directly instead of through SetValue, so the null and dirty states are whatever
// the base call made of them. Assign copies the characters, so the two properties don't share a
// block, even when the source's text is lent. A null source gives an empty text.
void TomStringProperty::CopyFrom(const TOmProperty& aSource, bool aValueOnly) {
  TOmProperty::CopyFrom(aSource, aValueOnly);
  const TomStringProperty& source = SameKind<TomStringProperty>(*this, aSource);
  fValue.Assign(source.IsNull() ? std::u16string_view() : source.fValue.View());
}

std::u16string TomStringProperty::ToString() const {
  return IsNull() ? std::u16string() : std::u16string(fValue.View());
}

// Hashes the UTF-16 units as bytes, low byte first, so "A" goes in as 41 00. A little-endian host
// already has them that way in memory and needs no copy; other hosts build the same byte sequence
// first, which keeps the hash equal on both.
std::int32_t TomStringProperty::GetHashCode() const {
  const std::u16string_view text = fValue.View();
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::int32_t>(HashLittle(text.data(), text.size() * sizeof(char16_t), 0));
  } else {
    std::vector<unsigned char> bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t c : text) {
      bytes.push_back(static_cast<unsigned char>(c & 0xFF));
      bytes.push_back(static_cast<unsigned char>(c >> 8));
    }
    return static_cast<std::int32_t>(HashLittle(bytes.data(), bytes.size(), 0));
  }
}

// ---------------------------------------------------------------------------
// TomIntegerProperty

TomIntegerProperty::TomIntegerProperty(TOmObject* aParentObject, pOmPropertyDef aPropertyDef)
    : TOmProperty(aParentObject, aPropertyDef) {}

TomIntegerProperty::TomIntegerProperty(TOmObject* aParentObject, pOmPropertyDef aPropertyDef,
                                       std::int32_t aDefault)
    : TOmProperty(aParentObject, aPropertyDef) {
  // -1 is what Value returns for a null property, so a default of -1 means "no default" and the
  // property keeps its base state.
  if (aDefault == -1) return;
  SetValue(aDefault);
  SetIsDirty(false);
}

std::u16string TomIntegerProperty::FieldType() const {
  return std::u16string(PropertyKindFacts(TomPropertyKind::Integer).Name);
}

// Callers see -1 both for null and for a stored -1; only IsNull tells the two apart.
std::int32_t TomIntegerProperty::Value() const { return IsNull() ? -1 : fValue; }

// An equal value leaves the null and dirty states alone, so assigning the same number again
// doesn't make the object look changed.
void TomIntegerProperty::SetValue(std::int32_t aValue) {
  if (fValue == aValue) return;
  fValue = aValue;
  SetNotNull();
  SetIsDirty(true);
}

TValue TomIntegerProperty::AsTValue() const { return IsNull() ? TValue() : TValue(fValue); }

// Text is parsed here and raises EConvertError if it is not an integer; any other non-empty value
// is converted by the TValue itself. Both ways end in SetValue, so an unchanged number doesn't
// mark the property dirty.
void TomIntegerProperty::SetAsTValue(const TValue& aValue) {
  if (aValue.IsEmpty()) {
    Clear();
  } else if (aValue.IsText()) {
    const std::u16string text = aValue.AsString();
    SetValue(ParsedOrRaise(TryStrToInt(text), text, kIntegerValue));
  } else {
    SetValue(aValue.AsInt32());
  }
}

// The number is reset as well because GetHashCode returns fValue without a null test, so all
// cleared properties hash alike.
void TomIntegerProperty::Clear() {
  TOmProperty::Clear();
  fValue = 0;
}

std::int32_t TomIntegerProperty::Compare(const TOmProperty& aToProperty) const {
  return Sign(fValue, SameKind<TomIntegerProperty>(*this, aToProperty).Value());
}

void TomIntegerProperty::CopyFrom(const TOmProperty& aSource, bool aValueOnly) {
  TOmProperty::CopyFrom(aSource, aValueOnly);
  fValue = SameKind<TomIntegerProperty>(*this, aSource).Value();
}

std::u16string TomIntegerProperty::ToString() const {
  return IsNull() ? std::u16string() : IntToStr(fValue);
}

std::int32_t TomIntegerProperty::GetHashCode() const { return fValue; }

// ---------------------------------------------------------------------------
// TomInt64Property

TomInt64Property::TomInt64Property(TOmObject* aParentObject, pOmPropertyDef aPropertyDef)
    : TOmProperty(aParentObject, aPropertyDef) {}

TomInt64Property::TomInt64Property(TOmObject* aParentObject, pOmPropertyDef aPropertyDef,
                                   std::int64_t aDefault)
    : TOmProperty(aParentObject, aPropertyDef) {
  // Same convention as the 32-bit kind: -1 stands for "no default", matching what Value returns
  // for null.
  if (aDefault == -1) return;
  SetValue(aDefault);
  SetIsDirty(false);
}

std::u16string TomInt64Property::FieldType() const {
  return std::u16string(PropertyKindFacts(TomPropertyKind::Int64).Name);
}

std::int64_t TomInt64Property::Value() const { return IsNull() ? -1 : fValue; }

void TomInt64Property::SetValue(std::int64_t aValue) {
  if (fValue == aValue) return;
  fValue = aValue;
  SetNotNull();
  SetIsDirty(true);
}

TValue TomInt64Property::AsTValue() const { return IsNull() ? TValue() : TValue(fValue); }

// Follows the same three branches as the 32-bit kind, but with the 64-bit parser and conversion,
// so values beyond the int32 range pass through whole.
void TomInt64Property::SetAsTValue(const TValue& aValue) {
  if (aValue.IsEmpty()) {
    Clear();
  } else if (aValue.IsText()) {
    const std::u16string text = aValue.AsString();
    SetValue(ParsedOrRaise(TryStrToInt64(text), text, kIntegerValue));
  } else {
    SetValue(aValue.AsInt64());
  }
}

void TomInt64Property::Clear() {
  TOmProperty::Clear();
  fValue = 0;
}

std::int32_t TomInt64Property::Compare(const TOmProperty& aToProperty) const {
  return Sign(fValue, SameKind<TomInt64Property>(*this, aToProperty).Value());
}

void TomInt64Property::CopyFrom(const TOmProperty& aSource, bool aValueOnly) {
  TOmProperty::CopyFrom(aSource, aValueOnly);
  fValue = SameKind<TomInt64Property>(*this, aSource).Value();
}

std::u16string TomInt64Property::ToString() const {
  return IsNull() ? std::u16string() : IntToStr(fValue);
}

// The cast to unsigned keeps the bit pattern, so negative numbers are well defined here: -1 is
// hashed as eight bytes of FF.
std::int32_t TomInt64Property::GetHashCode() const {
  return Hash64(static_cast<std::uint64_t>(fValue));
}

// ---------------------------------------------------------------------------
// TomDoubleProperty

TomDoubleProperty::TomDoubleProperty(TOmObject* aParentObject, pOmPropertyDef aPropertyDef)
    : TOmProperty(aParentObject, aPropertyDef) {}

TomDoubleProperty::TomDoubleProperty(TOmObject* aParentObject, pOmPropertyDef aPropertyDef,
                                     double aDefault)
    : TOmProperty(aParentObject, aPropertyDef) {
  // A default of zero counts as "no default" for this kind, and the property keeps the state the
  // base constructor gave it.
  if (aDefault == 0.0) return;
  SetValue(aDefault);
  SetIsDirty(false);
}

std::u16string TomDoubleProperty::FieldType() const {
  return std::u16string(PropertyKindFacts(TomPropertyKind::Double).Name);
}

// The test is exact, unlike the one in Compare: a change too small for Compare to notice is still
// stored and marks the property dirty. NaN is never equal to itself, so assigning it always counts
// as a change.
void TomDoubleProperty::SetValue(double aValue) {
  if (fValue == aValue) return;
  fValue = aValue;
  SetNotNull();
  SetIsDirty(true);
}

TValue TomDoubleProperty::AsTValue() const { return IsNull() ? TValue() : TValue(fValue); }

void TomDoubleProperty::SetAsTValue(const TValue& aValue) {
  if (aValue.IsEmpty()) {
    Clear();
  } else if (aValue.IsText()) {
    const std::u16string text = aValue.AsString();
    SetValue(ParsedOrRaise(TryStrToFloat(text), text, kFloatValue));
  } else {
    SetValue(aValue.AsDouble());
  }
}

void TomDoubleProperty::Clear() {
  TOmProperty::Clear();
  fValue = 0.0;
}

std::int32_t TomDoubleProperty::Compare(const TOmProperty& aToProperty) const {
  const double a = fValue;
  const double b = SameKind<TomDoubleProperty>(*this, aToProperty).fValue;
  // Equal values first: also makes equal infinities equal, where the
  // difference below would be NaN.
  if (a == b) return 0;
  // The tolerance is relative to the smaller magnitude, but never below 1E-12, which takes over
  // for magnitudes under 1. For 1000000 and 1000000.0000005 it is 1E-6, so the difference of 5E-7
  // counts as equal; 1.0 and 1.1 differ by far more than 1E-12 and give -1.
  const double tolerance = std::max(std::min(std::fabs(a), std::fabs(b)) * 1E-12, 1E-12);
  if (std::fabs(a - b) <= tolerance) return 0;
  return a < b ? -1 : 1;
}

void TomDoubleProperty::CopyFrom(const TOmProperty& aSource, bool aValueOnly) {
  TOmProperty::CopyFrom(aSource, aValueOnly);
  fValue = SameKind<TomDoubleProperty>(*this, aSource).fValue;
}

std::u16string TomDoubleProperty::ToString() const {
  return IsNull() ? std::u16string() : FloatToStr(fValue);
}

// Hashes the exact bits and knows nothing of the tolerance in Compare, so only values with the
// same bits are sure to share a hash.
std::int32_t TomDoubleProperty::GetHashCode() const {
  return Hash64(std::bit_cast<std::uint64_t>(fValue));
}

// ---------------------------------------------------------------------------
// TomCurrencyProperty

TomCurrencyProperty::TomCurrencyProperty(TOmObject* aParentObject, pOmPropertyDef aPropertyDef)
    : TOmProperty(aParentObject, aPropertyDef) {}

TomCurrencyProperty::TomCurrencyProperty(TOmObject* aParentObject, pOmPropertyDef aPropertyDef,
                                         TCurrency aDefault)
    : TOmProperty(aParentObject, aPropertyDef) {
  // Scaled holds the amount in ten-thousandths, as the division in Compare shows, so 1.25 is
  // 12500. Zero counts as "no default".
  if (aDefault.Scaled == 0) return;
  SetValue(aDefault);
  SetIsDirty(false);
}

std::u16string TomCurrencyProperty::FieldType() const {
  return std::u16string(PropertyKindFacts(TomPropertyKind::Currency).Name);
}

void TomCurrencyProperty::SetValue(TCurrency aValue) {
  if (fValue == aValue) return;
  fValue = aValue;
  SetNotNull();
  SetIsDirty(true);
}

TValue TomCurrencyProperty::AsTValue() const { return IsNull() ? TValue() : TValue(fValue); }

// Text goes through the currency parser rather than the floating point one, though a failure is
// reported with the same words as for a double.
void TomCurrencyProperty::SetAsTValue(const TValue& aValue) {
  if (aValue.IsEmpty()) {
    Clear();
  } else if (aValue.IsText()) {
    const std::u16string text = aValue.AsString();
    SetValue(ParsedOrRaise(TryStrToCurr(text), text, kFloatValue));
  } else {
    SetValue(aValue.AsCurrency());
  }
}

void TomCurrencyProperty::Clear() {
  TOmProperty::Clear();
  fValue = TCurrency{};
}

std::int32_t TomCurrencyProperty::Compare(const TOmProperty& aToProperty) const {
  const std::int64_t own = fValue.Scaled;
  const std::int64_t other = SameKind<TomCurrencyProperty>(*this, aToProperty).fValue.Scaled;
  if (own == other) return 0;
  // The amounts in extended precision: large amounts a few counts apart
  // compare equal, as the relative tolerance says.
  const long double a = static_cast<long double>(own) / 10000.0L;
  const long double b = static_cast<long double>(other) / 10000.0L;
  // One count is 0.0001, so the tolerance only reaches it for amounts from about 1E12. At
  // 2000000000000 it is 0.0002 and a neighbour one count away compares equal; 1.2345 and 1.2346
  // have a tolerance near 1.2E-16 and give -1.
  const long double tolerance = std::max(std::min(std::fabs(a), std::fabs(b)) * 1E-16L, 1E-16L);
  if (std::fabs(a - b) <= tolerance) return 0;
  return a < b ? -1 : 1;
}

void TomCurrencyProperty::CopyFrom(const TOmProperty& aSource, bool aValueOnly) {
  TOmProperty::CopyFrom(aSource, aValueOnly);
  fValue = SameKind<TomCurrencyProperty>(*this, aSource).fValue;
}

std::u16string TomCurrencyProperty::ToString() const {
  return IsNull() ? std::u16string() : CurrToStr(fValue);
}

// Hashes the scaled integer, so no floating point rounding enters: equal amounts give equal
// hashes.
std::int32_t TomCurrencyProperty::GetHashCode() const {
  return Hash64(static_cast<std::uint64_t>(fValue.Scaled));
}

// ---------------------------------------------------------------------------
// TomBooleanProperty

TomBooleanProperty::TomBooleanProperty(TOmObject* aParentObject, pOmPropertyDef aPropertyDef)
    : TOmProperty(aParentObject, aPropertyDef) {}

TomBooleanProperty::TomBooleanProperty(TOmObject* aParentObject, pOmPropertyDef aPropertyDef,
                                       bool aDefault)
    : TOmProperty(aParentObject, aPropertyDef) {
  // Only a default of true is stored; false leaves the property as the base constructor made it.
  if (!aDefault) return;
  SetValue(aDefault);
  SetIsDirty(false);
}

std::u16string TomBooleanProperty::FieldType() const {
  return std::u16string(PropertyKindFacts(TomPropertyKind::Boolean).Name);
}

void TomBooleanProperty::SetValue(bool aValue) {
  if (fValue == aValue) return;
  fValue = aValue;
  SetNotNull();
  SetIsDirty(true);
}

TValue TomBooleanProperty::AsTValue() const { return IsNull() ? TValue() : TValue(fValue); }

void TomBooleanProperty::SetAsTValue(const TValue& aValue) {
  if (aValue.IsEmpty()) {
    Clear();
  } else if (aValue.IsText()) {
    const std::u16string text = aValue.AsString();
    SetValue(ParsedOrRaise(TryStrToBool(text), text, kBooleanValue));
  } else {
    SetValue(aValue.AsBoolean());
  }
}

void TomBooleanProperty::Clear() {
  TOmProperty::Clear();
  fValue = false;
}

std::int32_t TomBooleanProperty::Compare(const TOmProperty& aToProperty) const {
  // Compares as int, where false is 0 and true is 1, so false sorts before true.
  return Sign<int>(fValue, SameKind<TomBooleanProperty>(*this, aToProperty).fValue);
}

void TomBooleanProperty::CopyFrom(const TOmProperty& aSource, bool aValueOnly) {
  TOmProperty::CopyFrom(aSource, aValueOnly);
  fValue = SameKind<TomBooleanProperty>(*this, aSource).fValue;
}

std::u16string TomBooleanProperty::ToString() const {
  if (IsNull()) return std::u16string();
  return fValue ? u"True" : u"False";
}

std::int32_t TomBooleanProperty::GetHashCode() const { return fValue ? 1 : 0; }

// ---------------------------------------------------------------------------
// TomDateTimeProperty and TomDateProperty

TomDateTimeProperty::TomDateTimeProperty(TOmObject* aParentObject, pOmPropertyDef aPropertyDef)
    : TOmProperty(aParentObject, aPropertyDef) {}

TomDateTimeProperty::TomDateTimeProperty(TOmObject* aParentObject, pOmPropertyDef aPropertyDef,
                                         TDateTime aDefault)
    : TOmProperty(aParentObject, aPropertyDef) {
  if (aDefault == 0.0) return;
  SetValue(aDefault);
  SetIsDirty(false);
}

std::u16string TomDateTimeProperty::FieldType() const {
  return std::u16string(PropertyKindFacts(TomPropertyKind::DateTime).Name);
}

// Compares the full double, while Compare below rounds to milliseconds. A shift of less than a
// millisecond is therefore stored and marks the property dirty even where Compare reports no
// difference.
void TomDateTimeProperty::SetValue(TDateTime aValue) {
  if (fValue == aValue) return;
  fValue = aValue;
  SetNotNull();
  SetIsDirty(true);
}

// The text form, so that the date kind hands out only its date.
TValue TomDateTimeProperty::AsTValue() const { return IsNull() ? TValue() : TValue(ToString()); }

// Text is parsed as date and time; any other non-empty value is taken as a plain number of days,
// with the time as its fraction.
void TomDateTimeProperty::SetAsTValue(const TValue& aValue) {
  if (aValue.IsEmpty()) {
    Clear();
  } else if (aValue.IsText()) {
    const std::u16string text = aValue.AsString();
    SetValue(ParsedOrRaise(TryStrToDateTime(text), text, kDateTimeValue));
  } else {
    SetValue(aValue.AsDouble());
  }
}

void TomDateTimeProperty::Clear() {
  TOmProperty::Clear();
  fValue = 0.0;
}

std::int32_t TomDateTimeProperty::Compare(const TOmProperty& aToProperty) const {
  const double a = fValue;
  const double b = SameKind<TomDateTimeProperty>(*this, aToProperty).fValue;
  // trunc cuts toward zero, so a negative value keeps a negative fraction: -1.25 splits into day
  // -1 and -0.25. The signed fractions still order correctly within one day, as -21600000 ms is
  // less than 0 ms.
  const double dayA = std::trunc(a);
  const double dayB = std::trunc(b);
  // Rounded as doubles: a cast of an out-of-range value to an integer would be
  // undefined, and the millisecond counts of real dates are exact in a double.
  if (dayA == dayB) {
    // Taking the day off first leaves only the time, compared in whole milliseconds. 45000.5 and
    // 45000.500000001 both round to 43200000 ms and are equal.
    return Sign(std::round((a - dayA) * kMsPerDay), std::round((b - dayB) * kMsPerDay));
  }
  // Values on either side of midnight can still be the same millisecond: 44999.999999999 and
  // 45000.0 both round to 3888000000000 ms, so they compare equal although their days differ.
  if (std::round(a * kMsPerDay) == std::round(b * kMsPerDay)) return 0;
  return a < b ? -1 : 1;
}

void TomDateTimeProperty::CopyFrom(const TOmProperty& aSource, bool aValueOnly) {
  TOmProperty::CopyFrom(aSource, aValueOnly);
  fValue = SameKind<TomDateTimeProperty>(*this, aSource).fValue;
}

std::u16string TomDateTimeProperty::ToString() const {
  return IsNull() ? std::u16string() : DateTimeToStr(fValue);
}

std::int32_t TomDateTimeProperty::GetHashCode() const {
  return Hash64(std::bit_cast<std::uint64_t>(fValue));
}

std::u16string TomDateProperty::FieldType() const {
  return std::u16string(PropertyKindFacts(TomPropertyKind::Date).Name);
}

// AsTValue of the date-time kind takes its text from ToString, so this override settles what both
// of them hand out. The stored number itself is not cut to whole days here.
std::u16string TomDateProperty::ToString() const {
  return IsNull() ? std::u16string() : DateToStr(Value());
}

// ---------------------------------------------------------------------------
// TomGuidProperty

TomGuidProperty::TomGuidProperty(TOmObject* aParentObject, pOmPropertyDef aPropertyDef)
    : TOmProperty(aParentObject, aPropertyDef) {}

TomGuidProperty::TomGuidProperty(TOmObject* aParentObject, pOmPropertyDef aPropertyDef,
                                 const TGUID& aDefault)
    : TOmProperty(aParentObject, aPropertyDef) {
  SetValue(aDefault);
  // A fresh record GUID must reach storage; any other GUID default is a
  // placeholder that storage already agrees with.
  SetIsDirty(IsRecordGuid());
}

// The text is parsed into an optional, which selects the constructor below instead of the one
// taking a TGUID. A default given as text therefore always leaves the property not dirty.
TomGuidProperty::TomGuidProperty(TOmObject* aParentObject, pOmPropertyDef aPropertyDef,
                                 std::u16string_view aDefault)
    : TomGuidProperty(aParentObject, aPropertyDef, ParseGuidDefault(aDefault)) {}

TomGuidProperty::TomGuidProperty(TOmObject* aParentObject, pOmPropertyDef aPropertyDef,
                                 std::optional<TGUID> aDefault)
    : TOmProperty(aParentObject, aPropertyDef) {
  if (!aDefault) return;
  SetValue(*aDefault);
  SetIsDirty(false);
}

std::u16string TomGuidProperty::FieldType() const {
  return std::u16string(PropertyKindFacts(TomPropertyKind::Guid).Name);
}

TGUID TomGuidProperty::Value() const { return IsNull() ? TGUID{} : fValue; }

void TomGuidProperty::SetValue(const TGUID& aValue) {
  if (fValue == aValue) return;
  fValue = aValue;
  SetNotNull();
  SetIsDirty(true);
}

TValue TomGuidProperty::AsTValue() const {
  return IsNull() ? TValue() : TValue(GuidToText(fValue));
}

// There is no numeric branch as in the other kinds: whatever the TValue holds is taken as text and
// parsed. A failed parse raises before SetValue runs, so the old GUID stays.
void TomGuidProperty::SetAsTValue(const TValue& aValue) {
  if (aValue.IsEmpty()) {
    Clear();
    return;
  }
  SetValue(ParseGuid(aValue.AsString()));
}

void TomGuidProperty::Clear() {
  TOmProperty::Clear();
  fValue = TGUID{};
}

// Orders GUIDs by their braced text, so D1 decides first, then D2, D3 and the bytes of D4. Both
// texts have the same length with hyphens in the same places, so digits are always matched against
// digits.
std::int32_t TomGuidProperty::Compare(const TOmProperty& aToProperty) const {
  const TGuidChars own = GuidChars(fValue);
  const TGuidChars other = GuidChars(SameKind<TomGuidProperty>(*this, aToProperty).fValue);
  return CompareTextAscii(View(own), View(other));
}

// Value gives the all-zero GUID for a null source, so the copy then holds the same content that
// Clear would leave.
void TomGuidProperty::CopyFrom(const TOmProperty& aSource, bool aValueOnly) {
  TOmProperty::CopyFrom(aSource, aValueOnly);
  fValue = SameKind<TomGuidProperty>(*this, aSource).Value();
}

std::u16string TomGuidProperty::ToString() const { return GuidToText(fValue); }

// Hashes the 16 bytes that GuidBytes returns rather than the memory of the struct, so the result
// follows that function's byte order.
std::int32_t TomGuidProperty::GetHashCode() const {
  const std::array<std::uint8_t, 16> bytes = GuidBytes(fValue);
  return static_cast<std::int32_t>(HashLittle(bytes.data(), bytes.size(), 0));
}

}  // namespace om
