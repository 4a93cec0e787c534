// Scalar value types of the model (currency, date-time) and TValue, the variant
// that carries one column value in or out of a property without naming its type.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <variant>

namespace om {

// A fixed-point amount: a signed 64-bit count of ten-thousandths.
struct TCurrency {
  std::int64_t Scaled = 0;  // amount times 10000

  static constexpr TCurrency FromScaled(std::int64_t aScaled) { return TCurrency{aScaled}; }
  friend constexpr bool operator==(TCurrency, TCurrency) = default;
  friend constexpr auto operator<=>(TCurrency, TCurrency) = default;
};

// A date-time: days since 30 December 1899; the fraction is the time of day.
using TDateTime = double;

// A variant value: empty, or one value of a kind. Conversions between kinds that
// are impossible raise EInvalidCast; none of them parses text (that is the
// properties' job, with the locale's rules).
class TValue {
 public:
  enum class TKind { Empty, UnicodeString, Int32, Int64, Double, Currency, Boolean };

  TValue() = default;
  TValue(std::u16string aValue) : fData(std::move(aValue)) {}  // NOLINT
  TValue(const char16_t* aValue) : fData(std::u16string(aValue)) {}  // NOLINT
  TValue(const char*) = delete;  // texts are UTF-16; keeps char* away from bool
  TValue(std::int32_t aValue) : fData(aValue) {}  // NOLINT
  TValue(std::int64_t aValue) : fData(aValue) {}  // NOLINT
  TValue(double aValue) : fData(aValue) {}         // NOLINT
  TValue(TCurrency aValue) : fData(aValue) {}      // NOLINT
  TValue(bool aValue) : fData(aValue) {}           // NOLINT

  TKind Kind() const { return static_cast<TKind>(fData.index()); }
  bool IsEmpty() const { return Kind() == TKind::Empty; }
  // True when the value holds Unicode text.
  bool IsText() const { return Kind() == TKind::UnicodeString; }

  // Text form of any value (numbers in the current locale, Booleans as
  // "True"/"False"); the empty value gives the empty text. Never raises.
  std::u16string AsString() const;
  // Integer kinds (range-checked), Booleans (0/1). Raises EInvalidCast otherwise.
  std::int32_t AsInt32() const;
  std::int64_t AsInt64() const;
  // Any number kind. Raises EInvalidCast for empty, text and Boolean.
  double AsDouble() const;
  // Any number kind, rounded to four decimals; out of range raises EInvalidCast.
  TCurrency AsCurrency() const;
  // Booleans, and integers (zero is false). Raises EInvalidCast otherwise.
  bool AsBoolean() const;

  friend bool operator==(const TValue&, const TValue&) = default;

 private:
  std::variant<std::monostate, std::u16string, std::int32_t, std::int64_t, double, TCurrency,
               bool>
      fData;  // index order matches TKind
};

}  // namespace om
