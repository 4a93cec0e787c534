// Tests of the user security operations: digests and Base64 against published
// vectors, the stored formats (hash, security string, CM cipher) against values
// computed independently, and the pepper setting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "omSysUtils.h"
#include "omTestPlatform.h"
#include "omText.h"
#include "unUserUtils.h"

namespace {

// Converting char to uint8_t is modulo 256, so "\xFB" arrives as 251 even where char is signed. An
// embedded NUL is kept too, because the view carries its own length.
std::vector<std::uint8_t> BytesOf(std::string_view aText) { return {aText.begin(), aText.end()}; }

// Writes the high four bits of each byte first, in lower case like the expected texts: 0xE3
// becomes "e3", and 32 bytes become 64 characters.
std::string Hex(const std::array<std::uint8_t, 32>& aDigest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : aDigest) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Sets the pepper variable for one scope and restores what was there before.
class TPepperScope {
 public:
  // An empty optional is passed on as a null pointer, which keeps "no value" apart from an empty
  // string; the tests below use both.
  explicit TPepperScope(std::optional<std::string> aValue) {
    const std::string name(TUserUtils::kPepperVariable);
    // The text is copied before the variable is changed, since the pointer getenv returns may no
    // longer be valid after a change to the environment.
    if (const char* old = std::getenv(name.c_str())) fOld = old;
    om::test::SetEnvironment(name.c_str(), aValue ? aValue->c_str() : nullptr);
  }
  // Scopes nest: an inner one puts back what the outer one had set, so they must end in the
  // reverse order of their creation, as locals and members do.
  ~TPepperScope() {
    const std::string name(TUserUtils::kPepperVariable);
    om::test::SetEnvironment(name.c_str(), fOld ? fOld->c_str() : nullptr);
  }
  // A copy would restore the variable a second time, possibly in the middle of a later scope.
  TPepperScope(const TPepperScope&) = delete;
  TPepperScope& operator=(const TPepperScope&) = delete;

 private:
  // Stays empty when the variable did not exist before; a variable that existed with an empty
  // value is held as an empty string.
  std::optional<std::string> fOld;
};

// --- SHA-256 -----------------------------------------------------------------

struct TDigestCase {
  // Becomes the last part of the test's name through the lambda at the end of the table, so it
  // must be unique there and made of ASCII letters, digits or underscores. The other case
  // structures below follow the same rule.
  const char* Name;
  std::string Input;
  const char* Expected;
};

class TUserUtilsSha256Test : public testing::TestWithParam<TDigestCase> {};

// Hex returns a std::string, so the comparison with Expected is by content and not by pointer.
TEST_P(TUserUtilsSha256Test, MatchesPublishedVector) {
  const std::vector<std::uint8_t> bytes = BytesOf(GetParam().Input);
  EXPECT_EQ(Hex(TUserUtils::Sha256(bytes)), GetParam().Expected);
}

// The lengths exercise the padding. "TwoBlocks" has 56 bytes: with the 0x80 marker and the 8-byte
// length that makes 65, one too many for a 64-byte block, so a second block is needed. A million
// bytes are exactly 15625 blocks, so the padding takes a block of its own.
INSTANTIATE_TEST_SUITE_P(
    TUserUtils, TUserUtilsSha256Test,
    testing::Values(
        TDigestCase{"Empty", "",
                    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        TDigestCase{"Abc", "abc",
                    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        TDigestCase{"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                    "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        TDigestCase{"MillionA", std::string(1000000, 'a'),
                    "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    [](const testing::TestParamInfo<TDigestCase>& aInfo) { return aInfo.param.Name; });

// --- Base64 ------------------------------------------------------------------

struct TBase64Case {
  const char* Name;
  std::string Bytes;
  std::u16string Encoded;
};

class TUserUtilsBase64Test : public testing::TestWithParam<TBase64Case> {};

// Checks both directions from one row. For the long rows the decoder must also pass over the line
// breaks that the encoder put in.
TEST_P(TUserUtilsBase64Test, EncodesAndDecodesBack) {
  const std::vector<std::uint8_t> bytes = BytesOf(GetParam().Bytes);
  EXPECT_EQ(TUserUtils::Base64Encode(bytes), GetParam().Encoded);
  EXPECT_EQ(TUserUtils::Base64Decode(GetParam().Encoded), bytes);
}

// One full output line: 19 groups of 4 characters are 76, after which the encoder is expected to
// write CR LF.
const std::u16string k76As = [] {
  // 57 bytes "AAA..." encode as 19 groups "QUFB".
  std::u16string line;
  for (int i = 0; i < 19; ++i) line += u"QUFB";
  return line;
}();

// 56 bytes are 18 full groups (72 characters) and two bytes left over, "QUE="; the line reaches 76
// characters without a break because its last group is padded. 58 bytes leave one byte after the
// break, "QQ==". "HighBytes" splits FB FF BF into the six-bit values 62, 63, 62, 63, which covers
// both symbols of the alphabet, '+' and '/'.
INSTANTIATE_TEST_SUITE_P(
    TUserUtils, TUserUtilsBase64Test,
    testing::Values(
        TBase64Case{"Empty", "", u""}, TBase64Case{"OneByte", "f", u"Zg=="},
        TBase64Case{"TwoBytes", "fo", u"Zm8="}, TBase64Case{"ThreeBytes", "foo", u"Zm9v"},
        TBase64Case{"FourBytes", "foob", u"Zm9vYg=="},
        TBase64Case{"FiveBytes", "fooba", u"Zm9vYmE="},
        TBase64Case{"SixBytes", "foobar", u"Zm9vYmFy"},
        TBase64Case{"HighBytes", "\xFB\xFF\xBF", u"+/+/"},
        // 56 bytes fill a line to 76 with the padded group: no break.
        TBase64Case{"FiftySixBytesNoBreak", std::string(56, 'A'), k76As.substr(0, 72) + u"QUE="},
        // 57 bytes fill a line with full groups: the break ends the text.
        TBase64Case{"FiftySevenBytesEndWithBreak", std::string(57, 'A'), k76As + u"\r\n"},
        TBase64Case{"FiftyEightBytesContinueAfterBreak", std::string(58, 'A'), k76As + u"\r\nQQ=="},
        TBase64Case{"TwoFullLines", std::string(114, 'A'), k76As + u"\r\n" + k76As + u"\r\n"}),
    [](const testing::TestParamInfo<TBase64Case>& aInfo) { return aInfo.param.Name; });

struct TLenientCase {
  const char* Name;
  std::u16string Text;
  std::string Bytes;
};

class TUserUtilsBase64LenientTest : public testing::TestWithParam<TLenientCase> {};

// Only decoding is checked here, because encoding the bytes again would not give back the
// irregular text.
TEST_P(TUserUtilsBase64LenientTest, SkipsCharactersOutsideTheAlphabet) {
  EXPECT_EQ(TUserUtils::Base64Decode(GetParam().Text), BytesOf(GetParam().Bytes));
}

// Skipped characters do not restart a group; the six-bit values simply run on. "Zg==Zm8=" is read
// as Z, g, Z, m, 8: 30 bits, giving 66 06 66 and six bits that are dropped. That expected text is
// written as two literals because "\x06f" would be read as the single escape 0x6F.
INSTANTIATE_TEST_SUITE_P(
    TUserUtils, TUserUtilsBase64LenientTest,
    testing::Values(TLenientCase{"LineBreaks", u"Zm9v\r\nYmFy", "foobar"},
                    TLenientCase{"Spaces", u" Zm 9v Ym Fy ", "foobar"},
                    TLenientCase{"PaddingInTheMiddleIsSkipped", u"Zg==Zm8=",
                                 "f\x06"
                                 "f"},
                    TLenientCase{"NoPadding", u"Zm8", "fo"},
                    TLenientCase{"LoneSixBitsDropped", u"Zm9vY", "foo"},
                    TLenientCase{"NothingFromTheAlphabet", u"!@#$%^&*()=-_\u00e9", ""},
                    TLenientCase{"UrlAlphabetIsNotBase64", u"-_-_Zg", "f"},
                    TLenientCase{"NonAsciiSkipped", u"Z\u00FCm\u4E2D8=", "fo"}),
    [](const testing::TestParamInfo<TLenientCase>& aInfo) { return aInfo.param.Name; });

// --- Security string -----------------------------------------------------------

const std::u16string kAllZero = u"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

// 32 bytes are ten groups of three and two bytes over, 44 characters in all. The last 16 one-bits
// fill two characters and four bits of a third, 111100 or 60, which is '8'.
TEST(TUserUtilsTest, AllSecurityBitsIsThirtyTwoFullBytes) {
  EXPECT_EQ(TUserUtils::AllSecurityBits(), u"//////////////////////////////////////////8=");
}

// An empty string counts as having no bit set, and the first write widens it to 32 bytes. Byte 0
// becomes 1, whose bits split into 000000 and 010000, hence "AQ".
TEST(TUserUtilsTest, SetBitZeroOnEmptyString) {
  EXPECT_EQ(TUserUtils::SetSecurityBit(0, true, u""),
            u"AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
}

// Clearing a bit that is already clear changes nothing, so the empty string must not turn into 32
// encoded zero bytes.
TEST(TUserUtilsTest, ClearingOnEmptyStringKeepsItEmpty) {
  for (std::int32_t bit = 0; bit <= 255; ++bit) {
    EXPECT_EQ(TUserUtils::SetSecurityBit(bit, false, u""), u"") << bit;
  }
}

// Bit 200 is the lowest bit of byte 25. Clearing the last set bit leaves the full width in place
// and does not go back to the empty string, so "no bits" has two stored forms.
TEST(TUserUtilsTest, SetThenClearGivesThirtyTwoZeroBytes) {
  const std::u16string set = TUserUtils::SetSecurityBit(200, true, u"");
  EXPECT_EQ(TUserUtils::SetSecurityBit(200, false, set), kAllZero);
}

TEST(TUserUtilsTest, UnchangedBitReturnsTheStringAsItCame) {
  // Not normalised: the same characters come back, odd ones included.
  const std::u16string odd = u"AQAA AAAA\r\n";
  // The text decodes to 01 00 00 00 00 00, so bit 0 is already set and bit 1 already clear.
  // Encoding it again would lose the space and the line break and widen it to 32 bytes.
  EXPECT_EQ(TUserUtils::SetSecurityBit(0, true, odd), odd);
  EXPECT_EQ(TUserUtils::SetSecurityBit(1, false, odd), odd);
}

TEST(TUserUtilsTest, EveryBitSetsAndReadsAlone) {
  for (std::int32_t bit = 0; bit <= 255; ++bit) {
    const std::u16string s = TUserUtils::SetSecurityBit(bit, true, u"");
    // 44 characters are the encoded length of 32 bytes, whichever bit was set.
    ASSERT_EQ(s.size(), 44u);
    // The fixed numbers sit on byte edges: 0 and 7 end the first byte, 8 begins the second, 254
    // and 255 close the last. Adding the bit itself makes sure that each round also expects one
    // true answer.
    for (std::int32_t other : {0, 7, 8, 81, 254, 255, bit}) {
      EXPECT_EQ(TUserUtils::IsSecurityBitSet(other, s), other == bit) << bit << " vs " << other;
    }
  }
}

TEST(TUserUtilsTest, BitNumberingIsLeastSignificantFirst) {
  // Bit 9 is the value 2 in byte 1.
  const std::vector<std::uint8_t> bytes =
      TUserUtils::Base64Decode(TUserUtils::SetSecurityBit(9, true, u""));
  // Must be an ASSERT, because the lines after it index the vector and would read past the end of
  // a shorter one.
  ASSERT_EQ(bytes.size(), 32u);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[1], 2);
}

TEST(TUserUtilsTest, BitsOfAllSecurityBitsReadAsSet) {
  const std::u16string all = TUserUtils::AllSecurityBits();
  EXPECT_TRUE(TUserUtils::IsSecurityBitSet(0, all));
  EXPECT_TRUE(TUserUtils::IsSecurityBitSet(255, all));
}

TEST(TUserUtilsTest, ShortStringReadsBitsBeyondItsBytesAsClear) {
  // '/' is 63 and 'w' is 48, so the first eight bits are ones and the four left over are dropped.
  // Bit 7 is the last bit this string holds; bit 8 would be in byte 1.
  const std::u16string oneByte = u"/w==";  // a single 0xFF
  EXPECT_TRUE(TUserUtils::IsSecurityBitSet(7, oneByte));
  EXPECT_FALSE(TUserUtils::IsSecurityBitSet(8, oneByte));
  EXPECT_FALSE(TUserUtils::IsSecurityBitSet(255, oneByte));
}

// The byte already there must survive the widening: byte 0 stays FF, while bit 255 lands in byte
// 31 as its top bit, 80.
TEST(TUserUtilsTest, ShortStringGrowsToThirtyTwoBytesWhenWritten) {
  const std::u16string grown = TUserUtils::SetSecurityBit(255, true, u"/w==");
  const std::vector<std::uint8_t> bytes = TUserUtils::Base64Decode(grown);
  ASSERT_EQ(bytes.size(), 32u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[31], 0x80);
}

// Bit numbers run from 0 to 255. The values tried are the first one above that range, one far
// above it and one below zero.
class TUserUtilsOverflowTest : public testing::TestWithParam<std::int32_t> {};

TEST_P(TUserUtilsOverflowTest, BothOperationsRaiseTheOverflowAssertion) {
  const std::int32_t bit = GetParam();
  // Stops just before the line number, so that moving code in the unit does not break the test.
  // The text names SetSecurityBit even when IsSecurityBitSet raises it.
  const std::string prefix =
      "SetSecurityBit overflow " + std::to_string(bit) + " (unUserUtils, line ";
  try {
    TUserUtils::IsSecurityBitSet(bit, TUserUtils::AllSecurityBits());
    // Reached only if nothing was raised. FAIL returns from the test at once, so the second
    // operation is then not tried.
    FAIL() << "IsSecurityBitSet did not raise";
  } catch (const om::EAssertionFailed& e) {
    // rfind with start position 0 can match only at the beginning, so this checks that the message
    // starts with the prefix.
    EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
  }
  try {
    TUserUtils::SetSecurityBit(bit, true, u"");
    FAIL() << "SetSecurityBit did not raise";
  } catch (const om::EAssertionFailed& e) {
    EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(TUserUtils, TUserUtilsOverflowTest, testing::Values(256, 1000, -1),
                         [](const testing::TestParamInfo<std::int32_t>& aInfo) {
                           // A minus sign is not allowed in a test name, so -1 is shown as
                           // "BitMinus1" and 256 as "Bit256".
                           return aInfo.param < 0 ? "BitMinus" + std::to_string(-aInfo.param)
                                                  : "Bit" + std::to_string(aInfo.param);
                         });

// --- User name and password in Base64 ----------------------------------------

struct TCredentialsCase {
  const char* Name;
  std::u16string Username;
  std::u16string Password;
};

class TUserUtilsCredentialsTest : public testing::TestWithParam<TCredentialsCase> {};

TEST_P(TUserUtilsCredentialsTest, RoundTrips) {
  const std::u16string encoded =
      TUserUtils::EncodeUsernamePassword(GetParam().Username, GetParam().Password);
  // The old contents show that both output strings are overwritten, also when the decoded part is
  // empty.
  std::u16string username = u"stale";
  std::u16string password = u"stale";
  TUserUtils::DecodeUsernamePasssword(encoded, username, password);
  EXPECT_EQ(username, GetParam().Username);
  EXPECT_EQ(password, GetParam().Password);
}

// The colons are in passwords only: the text is split at the first colon, so one inside a user
// name would move the rest into the password. The long case has 40 + 1 + 100 = 141 bytes, enough
// for breaks after bytes 57 and 114, which decoding has to skip.
INSTANTIATE_TEST_SUITE_P(
    TUserUtils, TUserUtilsCredentialsTest,
    testing::Values(TCredentialsCase{"Plain", u"ann", u"secret"},
                    TCredentialsCase{"ColonsInPassword", u"ann", u"a:b::c:"},
                    TCredentialsCase{"EmptyPassword", u"ann", u""},
                    TCredentialsCase{"EmptyUser", u"", u"pw"},
                    TCredentialsCase{"CaseKept", u"AnN", u"PwD"},
                    TCredentialsCase{"NonAscii", u"J\u00F6rg", u"\u00DF\u4E2D\U0001F600"},
                    TCredentialsCase{"LongEnoughForLineBreaks", std::u16string(40, u'u'),
                                     std::u16string(100, u'p')}),
    [](const testing::TestParamInfo<TCredentialsCase>& aInfo) { return aInfo.param.Name; });

// Fixes the joined form as user name, one colon, password: 19 bytes here, so six full groups and a
// padded one, 28 characters.
TEST(TUserUtilsTest, EncodeUsernamePasswordIsBase64OfUtf8) {
  EXPECT_EQ(TUserUtils::EncodeUsernamePassword(u"Aladdin", u"open sesame"),
            u"QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

TEST(TUserUtilsTest, FiftySevenBytesOfCredentialsEndWithALineBreak) {
  // 28 + ":" + 28 = 57 bytes.
  const std::u16string encoded =
      TUserUtils::EncodeUsernamePassword(std::u16string(28, u'u'), std::u16string(28, u'p'));
  // 76 characters of text and the two of the line break. With one byte more, a padded group of
  // four follows and the length becomes 82.
  ASSERT_EQ(encoded.size(), 78u);
  EXPECT_EQ(encoded.substr(76), u"\r\n");
  // One byte more: the break stays after character 76 and text follows it.
  const std::u16string longer =
      TUserUtils::EncodeUsernamePassword(std::u16string(28, u'u'), std::u16string(29, u'p'));
  EXPECT_EQ(longer.substr(76, 2), u"\r\n");
  EXPECT_GT(longer.size(), 78u);
}

struct TDecodeCase {
  const char* Name;
  std::u16string Encoded;
  std::u16string Username;
  std::u16string Password;
};

class TUserUtilsDecodeTest : public testing::TestWithParam<TDecodeCase> {};

// Without a colon the whole text is the user name and the password is empty. Text with no Base64
// characters decodes to nothing and gives the same result as an empty string; neither case raises.
TEST_P(TUserUtilsDecodeTest, SplitsAtTheFirstColon) {
  std::u16string username = u"stale";
  std::u16string password = u"stale";
  TUserUtils::DecodeUsernamePasssword(GetParam().Encoded, username, password);
  EXPECT_EQ(username, GetParam().Username);
  EXPECT_EQ(password, GetParam().Password);
}

INSTANTIATE_TEST_SUITE_P(
    TUserUtils, TUserUtilsDecodeTest,
    testing::Values(TDecodeCase{"Empty", u"", u"", u""},
                    TDecodeCase{"NoColon", u"YW5u", u"ann", u""},            // "ann"
                    TDecodeCase{"OnlyColon", u"Og==", u"", u""},             // ":"
                    TDecodeCase{"TrailingColon", u"YW5uOg==", u"ann", u""},  // "ann:"
                    TDecodeCase{"Garbage", u"!!!", u"", u""}),
    [](const testing::TestParamInfo<TDecodeCase>& aInfo) { return aInfo.param.Name; });

// --- CM cipher -------------------------------------------------------------------

struct TCipherCase {
  const char* Name;
  std::u16string Username;
  std::u16string Password;
  // Kept as bytes because the enciphered text may hold any code-page character; the test converts
  // it to UTF-16 before comparing.
  std::string EncipheredAnsi;  // the expected result in ANSI code-page bytes
};

class TUserUtilsCMCipherTest : public testing::TestWithParam<TCipherCase> {};

// The fixed texts matter beyond the round trip: a change made to both directions alike would still
// round-trip, yet passwords already stored could no longer be read.
TEST_P(TUserUtilsCMCipherTest, EnciphersToKnownTextAndBack) {
  const std::u16string enciphered =
      TUserUtils::EncryptCMPassword(GetParam().Username, GetParam().Password);
  EXPECT_EQ(enciphered, om::AnsiToUtf16(GetParam().EncipheredAnsi));
  // The cipher replaces characters one for one, so the length shows and an empty password stays
  // empty.
  EXPECT_EQ(enciphered.size(), GetParam().Password.size());
  EXPECT_EQ(TUserUtils::DecryptCMPassword(GetParam().Username, enciphered), GetParam().Password);
  // The stored text survives the trip through the code page.
  EXPECT_EQ(om::AnsiToUtf16(om::Utf16ToAnsi(enciphered)), enciphered);
}

// In "RotationZero" the password comes out as it went in, the euro sign being the single byte 80
// in the expected text. An unchanged character is therefore a valid result, as is the first one of
// "EmptyUserUsesPosition".
INSTANTIATE_TEST_SUITE_P(
    TUserUtils, TUserUtilsCMCipherTest,
    testing::Values(TCipherCase{"Bob", u"bob", u"secret", "\x9B\x95\x1B\x4E\x59\x8E"},
                    TCipherCase{"EmptyUserUsesPosition", u"", u"abc", "\x61\xC4\xD8"},
                    TCipherCase{"NonAsciiUserAndPassword", u"Zo\u00EB", u"p\u00E4ssw\u00F6rd",
                                "\x1C\x72\xE6\xCD\xEE\x7B\x9C\x32"},
                    TCipherCase{"RotationZero", u"x", u"\u20ACuro", "\x80uro"},
                    TCipherCase{"EmptyPassword", u"bob", u"", ""}),
    [](const testing::TestParamInfo<TCipherCase>& aInfo) { return aInfo.param.Name; });

// A user may type the login name in another case than the one used at enciphering, and the stored
// password must still be readable.
TEST(TUserUtilsTest, CMCipherIgnoresAsciiCaseOfTheUserName) {
  EXPECT_EQ(TUserUtils::EncryptCMPassword(u"bob", u"hunter2"),
            TUserUtils::EncryptCMPassword(u"BOB", u"hunter2"));
}

// The key takes one byte per character, as the password does: a character outside
// the Basic Multilingual Plane (two UTF-16 code units) is one '?' like any other
// character outside ASCII, not two.
TEST(TUserUtilsTest, CMCipherKeyTakesOneBytePerCharacter) {
  const std::u16string password = u"hunter2";
  const std::u16string enciphered = TUserUtils::EncryptCMPassword(u"a\U0001F600b", password);
  EXPECT_EQ(enciphered, TUserUtils::EncryptCMPassword(u"a\u00E9b", password));
  // Comparing with a literal '?' fixes the replacement itself, not just that the two other names
  // agree. It follows that user names differing only in such characters share a key.
  EXPECT_EQ(enciphered, TUserUtils::EncryptCMPassword(u"a?b", password));
  EXPECT_EQ(TUserUtils::DecryptCMPassword(u"A\U0001F600B", enciphered), password);
}

TEST(TUserUtilsTest, CMCipherRoundTripsEveryCodePageCharacter) {
  std::string all;
  // Starts at 1, leaving out the NUL character. The resulting 255 characters are far longer than
  // the longest user name tried, so the cipher also has to work beyond the end of the name.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  const std::u16string password = om::AnsiToUtf16(all);
  for (const std::u16string user : {u"", u"a", u"bob", u"Zo\u00EB", u"LONG-USER-NAME-123"}) {
    EXPECT_EQ(TUserUtils::DecryptCMPassword(user, TUserUtils::EncryptCMPassword(user, password)),
              password);
  }
}

// --- Password hash and pepper ---------------------------------------------------

class TUserUtilsHashTest : public testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so a value set on the machine running
  // the tests cannot change the expected hashes, and it is put back afterwards.
  TPepperScope fPepper{std::nullopt};  // every case starts from the default
};

// The first check ties the unset variable to the constant. The second fixes the constant's text,
// since a different default would make hashes stored with it stop matching.
TEST_F(TUserUtilsHashTest, DefaultPepperIsTheShippedValue) {
  EXPECT_EQ(TUserUtils::HashPepper(), TUserUtils::kDefaultPepper);
  EXPECT_EQ(TUserUtils::kDefaultPepper,
            "A0C7E2B94D1F8A36C5E0B7D29F4A1C8E63B0D5F7A2E9C41B8D06F3A7E5C2B914");
}

TEST_F(TUserUtilsHashTest, KnownHashesWithTheDefaultPepper) {
  // Computed independently: Base64(SHA-256(UTF-8(upper(user) + pepper + password))).
  EXPECT_EQ(TUserUtils::HashUsernamePassword(u"admin", u"secret"),
            u"EtzFJCdXv0LyQl1iDxbmQvoYl+J8py0H1ln89dfN7qw=");
  EXPECT_EQ(TUserUtils::HashUsernamePassword(u"", u""),
            u"lJ09fEa4raoJzD6DeBRJZ4hLYmgTHknvDedWOUwcQUw=");
  // Only A-Z are upper-cased; the rest goes in as UTF-8.
  EXPECT_EQ(TUserUtils::HashUsernamePassword(u"Zo\u00EB", u"p\u00E4ssw\u00F6rd"),
            u"lEejh/m8tf+jXzuLG6ytm/8vA6/VsYFgHxypKcIAYew=");
}

// Follows from the formula above: the user name is upper-cased before hashing, while the password
// goes in unchanged.
TEST_F(TUserUtilsHashTest, LoginNameIsCaseInsensitivePasswordIsNot) {
  EXPECT_EQ(TUserUtils::HashUsernamePassword(u"admin", u"pw"),
            TUserUtils::HashUsernamePassword(u"ADMIN", u"pw"));
  EXPECT_NE(TUserUtils::HashUsernamePassword(u"admin", u"pw"),
            TUserUtils::HashUsernamePassword(u"admin", u"pW"));
}

// The same credentials as in the default case must give another hash, so the variable really
// reaches the digest. The pepper has to be read anew after each change; a value kept from an
// earlier test in this process would fail here. The local scope ends before the fixture's, as
// nesting requires.
TEST_F(TUserUtilsHashTest, PepperFromTheEnvironment) {
  const TPepperScope pepper{std::string(64, '0')};
  EXPECT_EQ(TUserUtils::HashPepper(), std::string(64, '0'));
  EXPECT_EQ(TUserUtils::HashUsernamePassword(u"admin", u"secret"),
            u"LX59vuvXMi4hotfMN37rLzzKDc8J9PhxsoQBLkM3rMk=");
}

// An empty value is treated like an unset one and is not refused for its length, unlike the other
// malformed values below.
TEST_F(TUserUtilsHashTest, EmptyPepperVariableMeansTheDefault) {
  const TPepperScope pepper{std::string()};
  EXPECT_EQ(TUserUtils::HashPepper(), TUserUtils::kDefaultPepper);
}

struct TBadPepperCase {
  const char* Name;
  std::string Value;
};

class TUserUtilsBadPepperTest : public testing::TestWithParam<TBadPepperCase> {};

TEST_P(TUserUtilsBadPepperTest, IsRefusedWithoutShowingTheValue) {
  // This class does not use the hash fixture, so the local scope alone sets the variable and
  // restores it.
  const TPepperScope pepper{GetParam().Value};
  try {
    TUserUtils::HashUsernamePassword(u"admin", u"secret");
    FAIL() << "a malformed pepper was used";
  } catch (const om::Exception& e) {
    const std::string message = e.what();
    // The message has to name the setting, so that an administrator can find it, but must not
    // contain the value, which could otherwise end up in a log.
    EXPECT_NE(message.find("HELPDESK_PASSWORD_PEPPER"), std::string::npos) << message;
    EXPECT_EQ(message.find(GetParam().Value), std::string::npos) << message;
  }
}

// The accepted form is 64 digits from 0-9 and A-F. The last three values have the right length, so
// only the check of the characters can refuse them: "Blank" is 32 + 1 + 31 = 64. Lower case is
// refused because the pepper is hashed as text, where 'a' and 'A' give different digests.
INSTANTIATE_TEST_SUITE_P(
    TUserUtils, TUserUtilsBadPepperTest,
    testing::Values(TBadPepperCase{"TooShort", std::string(63, 'A')},
                    TBadPepperCase{"TooLong", std::string(65, 'A')},
                    TBadPepperCase{"LowerCase", std::string(64, 'a')},
                    TBadPepperCase{"NotHex", std::string(63, 'A') + "G"},
                    TBadPepperCase{"Blank", std::string(32, 'A') + " " + std::string(31, 'A')}),
    [](const testing::TestParamInfo<TBadPepperCase>& aInfo) { return aInfo.param.Name; });

// The differing texts change the first character, change the last one before the padding, or cut
// off the '='.
TEST(TUserUtilsTest, SameHashComparesWholeTexts) {
  const std::u16string hash = u"EtzFJCdXv0LyQl1iDxbmQvoYl+J8py0H1ln89dfN7qw=";
  EXPECT_TRUE(TUserUtils::SameHash(hash, hash));
  EXPECT_FALSE(TUserUtils::SameHash(hash, u"etzFJCdXv0LyQl1iDxbmQvoYl+J8py0H1ln89dfN7qw="));
  // The texts are compared, not the bytes they stand for. 'w' is 48 and 'x' is 49, which differ
  // only in a bit that decoding drops in a group padded with one '=', so both texts decode to the
  // same 32 bytes and must still count as different.
  EXPECT_FALSE(TUserUtils::SameHash(hash, u"EtzFJCdXv0LyQl1iDxbmQvoYl+J8py0H1ln89dfN7qx="));
  EXPECT_FALSE(TUserUtils::SameHash(hash, hash.substr(0, 43)));
  EXPECT_FALSE(TUserUtils::SameHash(hash, u""));
  // Two empty texts are equal; no special case turns an empty hash into a mismatch, so a caller
  // that wants one must test for it.
  EXPECT_TRUE(TUserUtils::SameHash(u"", u""));
}

}  // namespace
