// Text seams: UTF-8 / UTF-16 conversion, the ANSI code page and ASCII-only case
// rules.
//
// The UTF-8 decoder replaces each maximal ill-formed subpart with one U+FFFD (the
// Unicode "best practice"), so a truncated sequence at the end of the input costs
// one replacement character and a stray continuation byte costs one each. It never
// looks past the end of its input.
//
// Off Windows the ANSI code page is Windows-1252; its five unassigned bytes map to
// the C1 control of the same value so that every byte survives a round trip, as
// they do on Windows itself.
#include "omText.h"

#include <array>
#include <cstddef>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <locale.h>

#include <cwctype>
#endif

namespace om {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void AppendUtf16(std::u16string& aOut, char32_t aCodePoint) {
  if (aCodePoint < 0x10000) {
    aOut += static_cast<char16_t>(aCodePoint);
    return;
  }
  aCodePoint -= 0x10000;
  aOut += static_cast<char16_t>(0xD800 + (aCodePoint >> 10));
  aOut += static_cast<char16_t>(0xDC00 + (aCodePoint & 0x3FF));
}

void AppendUtf8(std::string& aOut, char32_t aCodePoint) {
  if (aCodePoint < 0x80) {
    aOut += static_cast<char>(aCodePoint);
  } else if (aCodePoint < 0x800) {
    aOut += static_cast<char>(0xC0 | (aCodePoint >> 6));
    aOut += static_cast<char>(0x80 | (aCodePoint & 0x3F));
  } else if (aCodePoint < 0x10000) {
    aOut += static_cast<char>(0xE0 | (aCodePoint >> 12));
    aOut += static_cast<char>(0x80 | ((aCodePoint >> 6) & 0x3F));
    aOut += static_cast<char>(0x80 | (aCodePoint & 0x3F));
  } else {
    aOut += static_cast<char>(0xF0 | (aCodePoint >> 18));
    aOut += static_cast<char>(0x80 | ((aCodePoint >> 12) & 0x3F));
    aOut += static_cast<char>(0x80 | ((aCodePoint >> 6) & 0x3F));
    aOut += static_cast<char>(0x80 | (aCodePoint & 0x3F));
  }
}

#ifndef _WIN32
// Windows-1252 bytes 0x80..0x9F; the five unassigned ones keep their own value.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
};

char16_t Cp1252ToUtf16(unsigned char aByte) {
  if (aByte >= 0x80 && aByte <= 0x9F) return kCp1252High[aByte - 0x80];
  return aByte;
}

// Answers the byte for aChar, or '?' when Windows-1252 has none.
char Utf16ToCp1252(char16_t aChar) {
  if (aChar < 0x80 || (aChar >= 0xA0 && aChar <= 0xFF)) return static_cast<char>(aChar);
  for (std::size_t i = 0; i < kCp1252High.size(); ++i) {
    if (kCp1252High[i] == aChar) return static_cast<char>(0x80 + i);
  }
  return '?';
}

// The default "C" locale folds only ASCII in towlower/towupper, so the letters of
// Windows-1252 are folded under the built-in C.UTF-8 locale when the C library
// has it, and under the process locale otherwise.
class TCaseLocale {
 public:
  TCaseLocale() : fLocale(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {}
  ~TCaseLocale() {
    if (fLocale != static_cast<locale_t>(nullptr)) freelocale(fLocale);
  }
  TCaseLocale(const TCaseLocale&) = delete;
  TCaseLocale& operator=(const TCaseLocale&) = delete;

  // Maps upper then lower, so that both halves of a case pair meet.
  wint_t Fold(wint_t c) const {
    if (fLocale == static_cast<locale_t>(nullptr)) return std::towlower(std::towupper(c));
    return towlower_l(towupper_l(c, fLocale), fLocale);
  }

 private:
  locale_t fLocale;  // owned; null when C.UTF-8 is missing
};
#endif

}  // namespace

bool WidenAscii(std::string_view aBytes, char16_t* aOut) noexcept {
  // Stored texts are mostly short, so whole steps of 16 and 8 bytes leave the
  // byte-wise tail at most seven.
  const auto* bytes = reinterpret_cast<const unsigned char*>(aBytes.data());
  const std::size_t size = aBytes.size();
  std::size_t at = 0;
  unsigned high = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i highs = zero;
  for (; at + 16 <= size; at += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    highs = _mm_or_si128(highs, chunk);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(aOut + at), _mm_unpacklo_epi8(chunk, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(aOut + at + 8), _mm_unpackhi_epi8(chunk, zero));
  }
  if (at + 8 <= size) {
    const __m128i chunk = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + at));
    highs = _mm_or_si128(highs, chunk);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(aOut + at), _mm_unpacklo_epi8(chunk, zero));
    at += 8;
  }
  high = _mm_movemask_epi8(highs) != 0 ? 0x80u : 0u;
#endif
  for (; at < size; ++at) {
    high |= bytes[at];
    aOut[at] = bytes[at];
  }
  return high < 0x80;
}

std::u16string Utf8ToUtf16(std::string_view aText) {
  std::u16string result;
  result.reserve(aText.size());
  const std::size_t length = aText.size();
  std::size_t i = 0;
  while (i < length) {
    const auto lead = static_cast<unsigned char>(aText[i]);
    ++i;
    if (lead < 0x80) {
      result += static_cast<char16_t>(lead);
      continue;
    }
    // Number of continuation bytes and the range the first of them must fall in;
    // the narrowed ranges exclude overlong forms, surrogates and values past
    // U+10FFFF.
    int trail = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t codePoint = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      trail = 1;
      codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trail = 2;
      codePoint = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      trail = 3;
      codePoint = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      result += static_cast<char16_t>(kReplacement);
      continue;
    }
    bool complete = true;
    for (int k = 0; k < trail; ++k) {
      if (i >= length) {
        complete = false;
        break;
      }
      const auto next = static_cast<unsigned char>(aText[i]);
      if (next < low || next > high) {
        complete = false;  // the offending byte starts the next round
        break;
      }
      codePoint = (codePoint << 6) | (next & 0x3F);
      ++i;
      low = 0x80;
      high = 0xBF;
    }
    AppendUtf16(result, complete ? codePoint : kReplacement);
  }
  return result;
}

std::string Utf16ToUtf8(std::u16string_view aText) {
  std::string result;
  AppendUtf16AsUtf8(result, aText);
  return result;
}

void AppendUtf16AsUtf8(std::string& aOut, std::u16string_view aText) {
  std::string& result = aOut;
  result.reserve(result.size() + aText.size());
  const std::size_t length = aText.size();
  for (std::size_t i = 0; i < length; ++i) {
    const char16_t unit = aText[i];
    if (IsHighSurrogate(unit) && i + 1 < length && IsLowSurrogate(aText[i + 1])) {
      const char32_t codePoint =
          0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (aText[i + 1] - 0xDC00);
      AppendUtf8(result, codePoint);
      ++i;
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      AppendUtf8(result, kReplacement);
    } else {
      AppendUtf8(result, unit);
    }
  }
}

#ifdef _WIN32

std::u16string AnsiToUtf16(std::string_view aText) {
  if (aText.empty()) return {};
  const int size = static_cast<int>(aText.size());
  const int needed = MultiByteToWideChar(CP_ACP, 0, aText.data(), size, nullptr, 0);
  if (needed <= 0) return {};
  std::u16string result(static_cast<std::size_t>(needed), u'\0');
  MultiByteToWideChar(CP_ACP, 0, aText.data(), size, reinterpret_cast<wchar_t*>(result.data()),
                      needed);
  return result;
}

AnsiString Utf16ToAnsi(std::u16string_view aText) {
  if (aText.empty()) return {};
  // WideCharToMultiByte makes two '?' of a surrogate pair, which no ANSI code
  // page holds; it is one character and so one '?', as elsewhere (the CM
  // password cipher works on these bytes, and both builds read one file).
  std::u16string text;
  text.reserve(aText.size());
  for (std::size_t i = 0; i < aText.size(); ++i) {
    const bool pair =
        IsHighSurrogate(aText[i]) && i + 1 < aText.size() && IsLowSurrogate(aText[i + 1]);
    text += pair ? u'?' : aText[i];
    if (pair) ++i;
  }
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  const int size = static_cast<int>(text.size());
  // Without WC_NO_BEST_FIT_CHARS a character the code page lacks may become a
  // look-alike (U+0100 would turn into 'A') instead of '?', as elsewhere.
  constexpr DWORD kFlags = WC_NO_BEST_FIT_CHARS;
  const int needed = WideCharToMultiByte(CP_ACP, kFlags, wide, size, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  AnsiString result(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_ACP, kFlags, wide, size, result.data(), needed, nullptr, nullptr);
  return result;
}

bool SameTextLocale(std::string_view a, std::string_view b) {
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()),
                        b.data(), static_cast<int>(b.size())) == CSTR_EQUAL;
}

#else

std::u16string AnsiToUtf16(std::string_view aText) {
  std::u16string result;
  result.reserve(aText.size());
  for (const char c : aText) result += Cp1252ToUtf16(static_cast<unsigned char>(c));
  return result;
}

AnsiString Utf16ToAnsi(std::u16string_view aText) {
  AnsiString result;
  result.reserve(aText.size());
  const std::size_t length = aText.size();
  for (std::size_t i = 0; i < length; ++i) {
    // A surrogate pair is one character and so one '?'.
    if (IsHighSurrogate(aText[i]) && i + 1 < length && IsLowSurrogate(aText[i + 1])) ++i;
    result += Utf16ToCp1252(aText[i]);
  }
  return result;
}

bool SameTextLocale(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  static const TCaseLocale caseLocale;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    const wint_t left = Cp1252ToUtf16(static_cast<unsigned char>(a[i]));
    const wint_t right = Cp1252ToUtf16(static_cast<unsigned char>(b[i]));
    if (caseLocale.Fold(left) != caseLocale.Fold(right)) return false;
  }
  return true;
}

#endif

std::string Utf16ToAscii(std::u16string_view aText) {
  std::string result;
  result.reserve(aText.size());
  const std::size_t length = aText.size();
  for (std::size_t i = 0; i < length; ++i) {
    // A surrogate pair is one character and so one '?', as in Utf16ToAnsi.
    if (IsHighSurrogate(aText[i]) && i + 1 < length && IsLowSurrogate(aText[i + 1])) ++i;
    result += aText[i] < 0x80 ? static_cast<char>(aText[i]) : '?';
  }
  return result;
}

char16_t AsciiLower(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}
char16_t AsciiUpper(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - (u'a' - u'A')) : c;
}
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }

std::u16string AsciiLowerCase(std::u16string_view aText) {
  std::u16string result(aText);
  for (char16_t& c : result) c = AsciiLower(c);
  return result;
}

std::u16string AsciiUpperCase(std::u16string_view aText) {
  std::u16string result(aText);
  for (char16_t& c : result) c = AsciiUpper(c);
  return result;
}

std::string AsciiLowerCase(std::string_view aText) {
  std::string result(aText);
  for (char& c : result) c = AsciiLower(c);
  return result;
}

std::string AsciiUpperCase(std::string_view aText) {
  std::string result(aText);
  for (char& c : result) c = AsciiUpper(c);
  return result;
}

int CompareTextAscii(std::u16string_view a, std::u16string_view b) {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < common; ++i) {
    const int left = AsciiLower(a[i]);
    const int right = AsciiLower(b[i]);
    if (left != right) return left - right;
  }
  // Only texts beyond 2 GiB code units could overflow int here; keep the sign.
  const auto difference =
      static_cast<std::ptrdiff_t>(a.size()) - static_cast<std::ptrdiff_t>(b.size());
  if (difference > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (difference < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(difference);
}

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool SameTextAscii(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

std::u16string u16(std::string_view aAscii) {
  std::u16string result;
  result.reserve(aAscii.size());
  for (const char c : aAscii) result += static_cast<char16_t>(static_cast<unsigned char>(c));
  return result;
}

}  // namespace om
