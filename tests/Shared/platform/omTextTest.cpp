// Tests of the text seams: UTF conversions, the ANSI code page and the ASCII-only
// case rules.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "omText.h"

namespace om {
namespace {

// A copy of aText in a heap block of exactly its size, without a terminator, so
// that AddressSanitizer sees any read past the end.
template <typename Char>
class TExactBuffer {
 public:
  // An empty view still yields an allocation: make_unique accepts a count of zero and returns a
  // non-null pointer, so View works for empty input too.
  explicit TExactBuffer(std::basic_string_view<Char> aText)
      : fSize(aText.size()), fData(std::make_unique<Char[]>(aText.size())) {
    // An empty string_view may hold a null pointer, and memcpy must not be given one even for zero
    // bytes. The size is in bytes, so three char16_t units copy six.
    if (fSize != 0) std::memcpy(fData.get(), aText.data(), fSize * sizeof(Char));
  }
  // The view borrows the heap block and is valid only while this object lives, so the tests keep
  // the buffer in a named local for the whole call.
  std::basic_string_view<Char> View() const { return {fData.get(), fSize}; }

 private:
  std::size_t fSize;
  std::unique_ptr<Char[]> fData;  // owned, exactly fSize characters
};

// One row: input bytes and the UTF-16 they must decode to. fName becomes part of the test name, so
// it must be unique within the suite and hold only letters and digits. The strings are built from
// literals and end at the first NUL, so a row written this way can't carry an embedded zero.
struct TUtf8Case {
  const char* fName;
  std::string fUtf8;
  std::u16string fUtf16;
};

class Utf8ToUtf16Test : public testing::TestWithParam<TUtf8Case> {};

TEST_P(Utf8ToUtf16Test, Decodes) {
  const TExactBuffer<char> input{std::string_view(GetParam().fUtf8)};
  EXPECT_EQ(Utf8ToUtf16(input.View()), GetParam().fUtf16);
}

// Malformed input gives one U+FFFD for each longest start of a valid sequence, or for each byte
// that can't start one. E2 82 at the end is such a start and gives one. In E0 80 AF the byte 80
// may not follow E0, so all three bytes are replaced singly; ED A0 80 and F4 90 80 80 fail at
// their second byte in the same way and give three and four.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToUtf16Test,
    testing::Values(TUtf8Case{"Empty", "", u""}, TUtf8Case{"Ascii", "Name_1", u"Name_1"},
                    TUtf8Case{"TwoBytes", "caf\xC3\xA9", u"caf\u00E9"},
                    TUtf8Case{"ThreeBytes", "\xE2\x82\xAC", u"\u20AC"},
                    TUtf8Case{"FourBytesGiveSurrogatePair", "a\xF0\x9F\x98\x80z",
                              u"a\xD83D\xDE00z"},
                    TUtf8Case{"HighestCodePoint", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
                    TUtf8Case{"StrayContinuation", "a\x80z", u"a\uFFFDz"},
                    TUtf8Case{"InvalidLeadByte", "\xFF\xFE", u"\uFFFD\uFFFD"},
                    TUtf8Case{"TruncatedAtEnd", "ab\xE2\x82", u"ab\uFFFD"},
                    TUtf8Case{"TruncatedFourAtEnd", "\xF0\x9F\x98", u"\uFFFD"},
                    TUtf8Case{"LoneLeadAtEnd", "\xC3", u"\uFFFD"},
                    TUtf8Case{"TruncatedBeforeAscii", "\xE2\x82z", u"\uFFFDz"},
                    TUtf8Case{"Overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
                    TUtf8Case{"OverlongThreeBytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
                    TUtf8Case{"EncodedSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                    TUtf8Case{"BeyondUnicode", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}),
    [](const testing::TestParamInfo<TUtf8Case>& aInfo) { return aInfo.param.fName; });

struct TUtf16Case {
  const char* fName;
  std::u16string fUtf16;
  std::string fUtf8;
};

class Utf16ToUtf8Test : public testing::TestWithParam<TUtf16Case> {};

TEST_P(Utf16ToUtf8Test, Encodes) {
  const TExactBuffer<char16_t> input{std::u16string_view(GetParam().fUtf16)};
  EXPECT_EQ(Utf16ToUtf8(input.View()), GetParam().fUtf8);
}

// Each unpaired surrogate becomes EF BF BD, the UTF-8 form of U+FFFD, so a reversed pair gives it
// twice. The row with a high surrogate before "A" splits its literals because a \x escape takes
// every hex digit that follows, and A is one; "z" in other rows needs no split.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16ToUtf8Test,
    testing::Values(TUtf16Case{"Empty", u"", ""}, TUtf16Case{"Ascii", u"abc", "abc"},
                    TUtf16Case{"TwoBytes", u"\u00E9", "\xC3\xA9"},
                    TUtf16Case{"ThreeBytes", u"\uFFFF", "\xEF\xBF\xBF"},
                    TUtf16Case{"SurrogatePair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
                    TUtf16Case{"HighSurrogateAtEnd", u"a\xD83D", "a\xEF\xBF\xBD"},
                    TUtf16Case{"LoneLowSurrogate", u"\xDE00z", "\xEF\xBF\xBDz"},
                    TUtf16Case{"HighSurrogateBeforeAscii",
                               u"\xD83D"
                               u"A",
                               "\xEF\xBF\xBD"
                               "A"},
                    TUtf16Case{"ReversedPair", u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"}),
    [](const testing::TestParamInfo<TUtf16Case>& aInfo) { return aInfo.param.fName; });

// The widening works in steps of 16 and 8 bytes and a byte-wise tail, so one
// high byte is tried at every place of every length across those steps.
TEST(WidenAscii, FindsAHighByteAtEveryPlaceOfEveryLength) {
  // With the steps named above, length 31 takes one of each kind, 16 + 8 + a tail of 7, and length
  // 40 takes 16 + 16 + 8 with no tail.
  for (std::size_t length = 0; length <= 40; ++length) {
    std::string bytes(length, '\0');
    // The values stay within 0x20 to 0x7E. As 7 and 95 share no factor, the first 95 places all
    // differ, so a block that is swapped, repeated or skipped shows up in the comparison.
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(' ' + (i * 7) % 95);
    // WidenAscii gets a bare pointer without a size, so the caller must provide one unit per input
    // byte. The extra unit is a guard that must still be '#' afterwards.
    std::u16string out(length + 1, u'#');
    ASSERT_TRUE(WidenAscii(bytes, out.data())) << length;
    EXPECT_EQ(out.substr(0, length), Utf8ToUtf16(bytes)) << length;
    EXPECT_EQ(out[length], u'#') << "nothing written past the text, length " << length;
    for (std::size_t high = 0; high < length; ++high) {
      std::string spoilt = bytes;
      // With high at most 39 the byte lies between 0x80 and 0xA7, so its top bit is always set.
      spoilt[high] = static_cast<char>(0x80 | high);
      // Only the result is checked; what the output buffer holds after a refusal is left open.
      EXPECT_FALSE(WidenAscii(spoilt, out.data())) << length << " at " << high;
    }
  }
}

TEST(Utf8ToUtf16, RoundTripsEveryPlane) {
  // Covers one-, two- and three-byte forms and the pairs for U+10000, U+1F600 and U+10FFFF, the
  // first and last code points that need a pair. The trip is lossless only because every surrogate
  // here is paired; a lone one would come back as U+FFFD.
  const std::u16string text = u"A\u00E9\u20AC\xD800\xDC00\xD83D\xDE00\xDBFF\xDFFF\uFFFD";
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(text)), text);
}

// Windows-1252 with its five holes filled by the C1 controls of the same value.
struct TAnsiCase {
  // Unsigned, so that the shift and mask in the name generator below give indexes from 0 to 15.
  unsigned char fByte;
  char16_t fChar;
};

class AnsiToUtf16Test : public testing::TestWithParam<TAnsiCase> {};

TEST_P(AnsiToUtf16Test, MapsByteBothWays) {
  const std::string byte(1, static_cast<char>(GetParam().fByte));
  EXPECT_EQ(AnsiToUtf16(byte), std::u16string(1, GetParam().fChar));
  EXPECT_EQ(Utf16ToAnsi(std::u16string(1, GetParam().fChar)), byte);
}

// The rows take the holes, some remapped bytes between 0x80 and 0x9F, and both ends of the range
// from 0xA0 to 0xFF, where byte and code point are equal.
INSTANTIATE_TEST_SUITE_P(Cases, AnsiToUtf16Test,
                         testing::Values(TAnsiCase{0x41, u'A'}, TAnsiCase{0x80, u'\u20AC'},
                                         TAnsiCase{0x81, u'\u0081'}, TAnsiCase{0x8A, u'\u0160'},
                                         TAnsiCase{0x8D, u'\u008D'}, TAnsiCase{0x8F, u'\u008F'},
                                         TAnsiCase{0x90, u'\u0090'}, TAnsiCase{0x9D, u'\u009D'},
                                         TAnsiCase{0x9F, u'\u0178'}, TAnsiCase{0xA0, u'\u00A0'},
                                         TAnsiCase{0xE9, u'\u00E9'}, TAnsiCase{0xFF, u'\u00FF'}),
                         [](const testing::TestParamInfo<TAnsiCase>& aInfo) {
                           // Builds the name from the two hex digits: 0x8A gives 8 and 10, hence
                           // "Byte8A".
                           constexpr char kHex[] = "0123456789ABCDEF";
                           return std::string("Byte") + kHex[aInfo.param.fByte >> 4] +
                                  kHex[aInfo.param.fByte & 15];
                         });

TEST(AnsiToUtf16, EveryByteRoundTrips) {
  std::string all;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
  // never end.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::u16string wide = AnsiToUtf16(all);
  ASSERT_EQ(wide.size(), all.size());
  // Passes only if no two bytes share a character, since the way back could not tell them apart.
  EXPECT_EQ(Utf16ToAnsi(wide), all);
}

struct TUnrepresentableCase {
  const char* fName;
  std::u16string fText;
  std::string fAnsi;
};

class Utf16ToAnsiTest : public testing::TestWithParam<TUnrepresentableCase> {};

TEST_P(Utf16ToAnsiTest, UnrepresentableBecomesQuestionMark) {
  EXPECT_EQ(Utf16ToAnsi(GetParam().fText), GetParam().fAnsi);
}

// There is no best-fit substitution: U+0100 gives "?" and not "A". A surrogate pair counts as one
// character and gives a single "?".
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16ToAnsiTest,
    testing::Values(TUnrepresentableCase{"Cjk", u"a\u4E2Db", "a?b"},
                    TUnrepresentableCase{"LatinExtended", u"\u0100", "?"},
                    // U+0080 is not byte 0x80: that byte is the euro sign.
                    TUnrepresentableCase{"C1ControlTakenByEuro", u"\u0080", "?"},
                    TUnrepresentableCase{"SurrogatePairIsOneCharacter", u"\xD83D\xDE00", "?"},
                    TUnrepresentableCase{"LoneSurrogate", u"\xD83D", "?"}),
    [](const testing::TestParamInfo<TUnrepresentableCase>& aInfo) { return aInfo.param.fName; });

TEST(AsciiCase, ChangesOnlyAsciiLetters) {
  // U+0130 and, in the next line, U+0131 have Unicode case mappings to the ASCII letters i and I,
  // so they would change under a wider rule.
  EXPECT_EQ(AsciiLowerCase(u"Name_\u00C9\u0130Z"), u"name_\u00C9\u0130z");
  EXPECT_EQ(AsciiUpperCase(u"name_\u00E9\u0131z"), u"NAME_\u00E9\u0131Z");
  // '@' and '[' are the neighbours of A to Z, and '`' and '{' below those of a to z, so a range
  // that is off by one at either end fails here.
  EXPECT_EQ(AsciiLowerCase(std::string_view("AbZ@[\xC9")), "abz@[\xC9");
  EXPECT_EQ(AsciiUpperCase(std::string_view("abz`{\xE9")), "ABZ`{\xE9");
  EXPECT_EQ(AsciiLower('\xC9'), '\xC9');
  EXPECT_EQ(AsciiUpper(u'\u00E9'), u'\u00E9');
}

// fExpected is the exact result, not just its sign.
struct TCompareCase {
  const char* fName;
  std::u16string fLeft;
  std::u16string fRight;
  int fExpected;
};

class CompareTextAsciiTest : public testing::TestWithParam<TCompareCase> {};

TEST_P(CompareTextAsciiTest, AnswersDifference) {
  EXPECT_EQ(CompareTextAscii(GetParam().fLeft, GetParam().fRight), GetParam().fExpected);
}

// The result is the difference of the first unequal code units after lowering, or else of the
// lengths. "B" against "a" gives 98 - 97 = 1, and "abcde" against "ab" gives 5 - 2 = 3. Folding to
// upper case would turn '[' against "A" from -6 into 26. Comparing code points would put U+1F600
// after U+FFFD, while its first unit 0xD83D sorts before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompareTextAsciiTest,
    testing::Values(TCompareCase{"Equal", u"abc", u"abc", 0},
                    TCompareCase{"IgnoresAsciiCase", u"NaMe", u"nAmE", 0},
                    TCompareCase{"BothEmpty", u"", u"", 0},
                    TCompareCase{"DifferenceNotClamped", u"a", u"d", -3},
                    TCompareCase{"ComparesLowerCase", u"B", u"a", 1},
                    // '[' lies between the upper- and lower-case letters.
                    TCompareCase{"FoldsToLowerNotUpper", u"[", u"A", '[' - 'a'},
                    TCompareCase{"PrefixSortsFirst", u"ab", u"abc", -1},
                    TCompareCase{"LongerSortsLast", u"abcde", u"ab", 3},
                    TCompareCase{"EmptySortsFirst", u"", u"x", -1},
                    TCompareCase{"NonAsciiNotFolded", u"\u00C9", u"\u00E9", 0xC9 - 0xE9},
                    TCompareCase{"CodeUnitsNotCodePoints", u"\xD83D\xDE00", u"\uFFFD",
                                 0xD83D - 0xFFFD}),
    [](const testing::TestParamInfo<TCompareCase>& aInfo) { return aInfo.param.fName; });

TEST(SameTextAscii, IgnoresOnlyAsciiCase) {
  EXPECT_TRUE(SameTextAscii(std::string_view("Field_Name"), std::string_view("FIELD_NAME")));
  EXPECT_FALSE(SameTextAscii(std::string_view("\xC9"), std::string_view("\xE9")));
  EXPECT_FALSE(SameTextAscii(std::string_view("ab"), std::string_view("abc")));
  EXPECT_TRUE(SameTextAscii(std::u16string_view(u"Field"), std::u16string_view(u"fIELD")));
  EXPECT_FALSE(SameTextAscii(std::u16string_view(u"\u00C9"), std::u16string_view(u"\u00E9")));
  EXPECT_FALSE(SameTextAscii(std::u16string_view(u"a"), std::u16string_view(u"")));
}

struct TLocaleCase {
  const char* fName;
  std::string fLeft;
  std::string fRight;
  bool fSame;
};

class SameTextLocaleTest : public testing::TestWithParam<TLocaleCase> {};

// Both argument orders are tried, as the answer must be symmetric. Flipping bit 0x20 would not
// satisfy the rows: 0xFF and 0x9F are a case pair without differing by it, while 0xD7 and 0xF7
// differ by just that bit and are signs, not letters.
TEST_P(SameTextLocaleTest, Compares) {
  EXPECT_EQ(SameTextLocale(GetParam().fLeft, GetParam().fRight), GetParam().fSame);
  EXPECT_EQ(SameTextLocale(GetParam().fRight, GetParam().fLeft), GetParam().fSame);
}

// The bytes are Windows-1252.
INSTANTIATE_TEST_SUITE_P(Cases, SameTextLocaleTest,
                         testing::Values(TLocaleCase{"AsciiCase", "Contact", "CONTACT", true},
                                         TLocaleCase{"Different", "abc", "abd", false},
                                         TLocaleCase{"DifferentLength", "ab", "abc", false},
                                         TLocaleCase{"Empty", "", "", true},
                                         TLocaleCase{"LatinOneLetter", "caf\xC9", "caf\xE9", true},
                                         TLocaleCase{"SCaron", "\x8A", "\x9A", true},
                                         TLocaleCase{"YDiaeresis", "\xFF", "\x9F", true},
                                         TLocaleCase{"SignsAreNotLetters", "\xD7", "\xF7", false}),
                         [](const testing::TestParamInfo<TLocaleCase>& aInfo) {
                           return aInfo.param.fName;
                         });

TEST(U16, WidensAscii) { EXPECT_EQ(u16("Key_ID"), u"Key_ID"); }

}  // namespace
}  // namespace om
