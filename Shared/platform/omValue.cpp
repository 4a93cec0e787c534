// Conversions of TValue between its kinds.
#include "omValue.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "omLocale.h"
#include "omSysUtils.h"

namespace om {
namespace {

// Converts the one value a TValue holds into the kind a caller asks for, by testing which
// alternative of fData is active and, except for the text form, raising when no conversion
// applies. The 32-bit integer read goes through the 64-bit one, and both currency helpers produce
// the scaled count of ten-thousandths that AsCurrency returns. The stored value is never changed.
template <class T>
constexpr bool kIsInteger = std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>;

// Rounds to the nearest ten-thousandth, ties to the even count (the current
// rounding mode, as the floating-point unit converts). NaN and amounts beyond
// the 64-bit range raise.
TCurrency CurrencyFromDouble(double aValue) {
  // In the default rounding mode 0.03125 gives 312.5 and becomes 312, while 0.09375 gives 937.5
  // and becomes 938.
  const double scaled = std::nearbyint(aValue * 10000.0);
  // 2^63 is exact in a double; the comparison also refuses NaN.
  if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0)) RaiseInvalidCast();
  return TCurrency::FromScaled(static_cast<std::int64_t>(scaled));
}

TCurrency CurrencyFromInteger(std::int64_t aValue) {
  std::int64_t scaled = 0;
  // The overflow test makes 922337203685477 the largest whole amount accepted; one more raises
  // instead of wrapping.
  if (__builtin_mul_overflow(aValue, std::int64_t{10000}, &scaled)) RaiseInvalidCast();
  return TCurrency::FromScaled(scaled);
}

}  // namespace

std::u16string TValue::AsString() const {
  return std::visit(
      [](const auto& aValue) -> std::u16string {
        using T = std::decay_t<decltype(aValue)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return {};
        } else if constexpr (std::is_same_v<T, std::u16string>) {
          return aValue;
        } else if constexpr (std::is_same_v<T, bool>) {
          return aValue ? u"True" : u"False";
        } else if constexpr (kIsInteger<T>) {
          return IntToStr(aValue);
        } else if constexpr (std::is_same_v<T, double>) {
          return FloatToStr(aValue);
        } else {
          // Only TCurrency is left here, so a kind added to the variant needs a branch of its own
          // above.
          return CurrToStr(aValue);
        }
      },
      fData);
}

std::int32_t TValue::AsInt32() const {
  const std::int64_t value = AsInt64();
  // The range is checked before narrowing, which would turn 2147483648 into a negative number.
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    RaiseInvalidCast();
  }
  return static_cast<std::int32_t>(value);
}

std::int64_t TValue::AsInt64() const {
  if (const auto* value = std::get_if<std::int32_t>(&fData)) return *value;
  if (const auto* value = std::get_if<std::int64_t>(&fData)) return *value;
  if (const auto* value = std::get_if<bool>(&fData)) return *value ? 1 : 0;
  // Doubles and currency amounts end here even when they are whole, so 2.0 raises rather than
  // becoming 2.
  RaiseInvalidCast();
}

double TValue::AsDouble() const {
  if (const auto* value = std::get_if<std::int32_t>(&fData)) return *value;
  // Integers beyond 2^53 in magnitude may be rounded to a neighbouring double.
  if (const auto* value = std::get_if<std::int64_t>(&fData)) return static_cast<double>(*value);
  if (const auto* value = std::get_if<double>(&fData)) return *value;
  if (const auto* value = std::get_if<TCurrency>(&fData)) {
    return static_cast<double>(value->Scaled) / 10000.0;
  }
  RaiseInvalidCast();
}

TCurrency TValue::AsCurrency() const {
  if (const auto* value = std::get_if<std::int32_t>(&fData)) return CurrencyFromInteger(*value);
  if (const auto* value = std::get_if<std::int64_t>(&fData)) return CurrencyFromInteger(*value);
  if (const auto* value = std::get_if<double>(&fData)) return CurrencyFromDouble(*value);
  if (const auto* value = std::get_if<TCurrency>(&fData)) return *value;
  RaiseInvalidCast();
}

bool TValue::AsBoolean() const {
  if (const auto* value = std::get_if<bool>(&fData)) return *value;
  if (const auto* value = std::get_if<std::int32_t>(&fData)) return *value != 0;
  if (const auto* value = std::get_if<std::int64_t>(&fData)) return *value != 0;
  RaiseInvalidCast();
}

}  // namespace om
