// Text seams: UTF-16 texts, single-byte ANSI code-page texts, and the conversions
// between them and UTF-8.
//
// Texts of the model are UTF-16 (std::u16string): comparison, hashing and length
// count UTF-16 code units. Column names are single-byte texts in the process's
// ANSI code page (AnsiString). On Windows that code page is GetACP(); elsewhere
// it is Windows-1252 with its five unassigned bytes mapped to the code points of
// the same value, so every byte value maps to a character and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace om {

// A single-byte text in the process's ANSI code page.
using AnsiString = std::string;

// A length-prefixed single-byte text of at most N characters, usable in constant
// definitions. Longer input is cut off at N characters.
template <std::size_t N>
class TShortString {
  static_assert(N < 256, "a short string holds at most 255 characters");

 public:
  constexpr TShortString() = default;
  constexpr TShortString(const char* aText) {  // NOLINT: implicit from literals
    while (aText[fLength] != '\0' && fLength < N) {
      fChars[fLength] = aText[fLength];
      ++fLength;
    }
  }
  constexpr explicit TShortString(std::string_view aText) {
    while (fLength < aText.size() && fLength < N) {
      fChars[fLength] = aText[fLength];
      ++fLength;
    }
  }
  constexpr std::string_view View() const { return {fChars, fLength}; }
  constexpr operator std::string_view() const { return View(); }  // NOLINT
  constexpr std::size_t Length() const { return fLength; }
  constexpr bool IsEmpty() const { return fLength == 0; }

 private:
  std::uint8_t fLength = 0;  // characters in use
  char fChars[N] = {};       // the characters; the rest stay zero
};

// UTF-8 to UTF-16. Invalid sequences become U+FFFD; never fails.
std::u16string Utf8ToUtf16(std::string_view aText);
// Writes every byte of aBytes as one code unit to aOut, which has room for
// aBytes.size(), and answers whether all were ASCII: then aOut holds exactly
// Utf8ToUtf16(aBytes). The fast path of every UTF-8 reader, as nearly every
// stored text is ASCII. Never fails.
bool WidenAscii(std::string_view aBytes, char16_t* aOut) noexcept;
// UTF-16 to UTF-8. Unpaired surrogates become U+FFFD; never fails.
std::string Utf16ToUtf8(std::u16string_view aText);
// Appends Utf16ToUtf8(aText) to aOut, for a writer that gathers many texts in
// one buffer. Raises only what growing aOut raises.
void AppendUtf16AsUtf8(std::string& aOut, std::u16string_view aText);

// ANSI code-page text to UTF-16; every byte maps to one code unit.
std::u16string AnsiToUtf16(std::string_view aText);
// UTF-16 to ANSI code-page text; characters the code page cannot represent
// become its default character '?'.
AnsiString Utf16ToAnsi(std::u16string_view aText);
// UTF-16 to ASCII bytes, one byte per character as Utf16ToAnsi takes them (a
// surrogate pair is one character): ASCII as it is, anything else '?'. Never fails.
std::string Utf16ToAscii(std::u16string_view aText);

// ASCII-only case mapping: only A-Z / a-z change.
char16_t AsciiLower(char16_t c);
char16_t AsciiUpper(char16_t c);
char AsciiLower(char c);
char AsciiUpper(char c);
std::u16string AsciiLowerCase(std::u16string_view aText);
std::u16string AsciiUpperCase(std::u16string_view aText);
std::string AsciiLowerCase(std::string_view aText);
std::string AsciiUpperCase(std::string_view aText);

// Compares by UTF-16 code unit ignoring the case of A-Z only; the result is the
// difference of the first differing (lower-cased) code units, or of the lengths.
int CompareTextAscii(std::u16string_view a, std::u16string_view b);
// Equality ignoring the case of A-Z only.
bool SameTextAscii(std::string_view a, std::string_view b);
bool SameTextAscii(std::u16string_view a, std::u16string_view b);
// Equality of two ANSI texts ignoring letter case under the user's locale rules
// (the letters of the ANSI code page, not only A-Z).
bool SameTextLocale(std::string_view a, std::string_view b);

// Short UTF-16 literal helper for ASCII text: u16("abc").
std::u16string u16(std::string_view aAscii);

}  // namespace om
