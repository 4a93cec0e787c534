// Tests of the GUID helpers: text forms, parsing, memory order and generation.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstring>
#include <set>
#include <memory>
#include <string>

#include "omGuid.h"
#include "omSysUtils.h"
#include "omText.h"

namespace om {
namespace {

// The bytes within each field differ, so a swapped byte order shows, and the letters A to F let
// the parsing tests vary the case.
const TGUID kSample{0x0123ABCD, 0x4567, 0x89EF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

struct TTextCase {
  const char* fName;
  TGUID fGuid;
  std::u16string fText;
};

class GuidToTextTest : public testing::TestWithParam<TTextCase> {};

TEST_P(GuidToTextTest, WritesBracedAndBare) {
  EXPECT_EQ(GuidToText(GetParam().fGuid), GetParam().fText);
  // The braced text has 38 characters; dropping the first and last leaves 32 digits and 4 hyphens,
  // which is 36.
  EXPECT_EQ(GuidToBareText(GetParam().fGuid), GetParam().fText.substr(1, 36));
  // Compares an optional with a value, so a text that fails to parse fails here too.
  EXPECT_EQ(TryTextToGuid(GetParam().fText), GetParam().fGuid);
}

// The last two groups both come from D4: its first two bytes form the fourth group and the other
// six the fifth, so {0x70, 0, ..., 0x08} prints as 7000-000000000008.
INSTANTIATE_TEST_SUITE_P(
    Cases, GuidToTextTest,
    testing::Values(
        TTextCase{"Sample", kSample, u"{0123ABCD-4567-89EF-0123-456789ABCDEF}"},
        TTextCase{"AllZero", TGUID{}, u"{00000000-0000-0000-0000-000000000000}"},
        TTextCase{
            "AllOnes",
            TGUID{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
            u"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"},
        // Each field's most significant digit first, bytes in their order.
        TTextCase{"FieldOrder", TGUID{0x10000002, 0x3004, 0x5006, {0x70, 0, 0, 0, 0, 0, 0, 0x08}},
                  u"{10000002-3004-5006-7000-000000000008}"}),
    [](const testing::TestParamInfo<TTextCase>& aInfo) { return aInfo.param.fName; });

struct TParseCase {
  const char* fName;
  std::u16string fText;
  bool fValid;
};

class TryTextToGuidTest : public testing::TestWithParam<TParseCase> {};

// The text lies in a heap block of exactly its length, so a read past the end
// shows under AddressSanitizer.
TEST_P(TryTextToGuidTest, ParsesOnlyTheBracedForm) {
  const std::u16string& text = GetParam().fText;
  // The empty text still gets one element, but the view passed on has length 0, so that element
  // must not be read.
  auto block = std::make_unique<char16_t[]>(text.empty() ? 1 : text.size());
  std::memcpy(block.get(), text.data(), text.size() * sizeof(char16_t));
  const std::optional<TGUID> guid = TryTextToGuid(std::u16string_view(block.get(), text.size()));
  if (GetParam().fValid) {
    ASSERT_TRUE(guid.has_value());
    EXPECT_EQ(*guid, kSample);
  } else {
    EXPECT_FALSE(guid.has_value());
  }
}

// The bad digits sit right beside the valid ranges: '/' and ':' around 0 to 9, '@' and 'G' around
// A to F, '`' and 'g' around a to f. A range check off by one would let one through. The cases
// with a single brace are padded to 38 characters, so a length check alone cannot reject them.
INSTANTIATE_TEST_SUITE_P(
    Cases, TryTextToGuidTest,
    testing::Values(
        TParseCase{"Upper", u"{0123ABCD-4567-89EF-0123-456789ABCDEF}", true},
        TParseCase{"Lower", u"{0123abcd-4567-89ef-0123-456789abcdef}", true},
        TParseCase{"Mixed", u"{0123aBcD-4567-89Ef-0123-456789AbCdEf}", true},
        TParseCase{"Empty", u"", false},
        TParseCase{"Bare", u"0123ABCD-4567-89EF-0123-456789ABCDEF", false},
        TParseCase{"OneShort", u"{0123ABCD-4567-89EF-0123-456789ABCDE}", false},
        TParseCase{"OneLong", u"{0123ABCD-4567-89EF-0123-456789ABCDEF0}", false},
        TParseCase{"TrailingSpace", u"{0123ABCD-4567-89EF-0123-456789ABCDEF} ", false},
        TParseCase{"OpenBraceOnly", u"{0123ABCD-4567-89EF-0123-456789ABCDEF0", false},
        TParseCase{"CloseBraceOnly", u"00123ABCD-4567-89EF-0123-456789ABCDEF}", false},
        TParseCase{"Parentheses", u"(0123ABCD-4567-89EF-0123-456789ABCDEF)", false},
        TParseCase{"BadHexFirstGroup", u"{0123ABCG-4567-89EF-0123-456789ABCDEF}", false},
        TParseCase{"BadHexSecondGroup", u"{0123ABCD-45g7-89EF-0123-456789ABCDEF}", false},
        TParseCase{"BadHexThirdGroup", u"{0123ABCD-4567-89E:-0123-456789ABCDEF}", false},
        TParseCase{"BadHexFourthGroup", u"{0123ABCD-4567-89EF-01/3-456789ABCDEF}", false},
        TParseCase{"BadHexLastGroup", u"{0123ABCD-4567-89EF-0123-456789ABCDE@}", false},
        TParseCase{"BacktickBeforeA", u"{0123ABCD-4567-89EF-0123-456789ABCDE`}", false},
        TParseCase{"SignInGroup", u"{+123ABCD-4567-89EF-0123-456789ABCDEF}", false},
        TParseCase{"FullwidthDigit", u"{\uFF10123ABCD-4567-89EF-0123-456789ABCDEF}", false},
        TParseCase{"HyphenShifted", u"{0123ABC-D4567-89EF-0123-456789ABCDEF}", false},
        TParseCase{"HyphensSwapped", u"{0123ABCD-456789EF-0123-4567-89ABCDEF}", false},
        TParseCase{"NoHyphens", u"{0123ABCDX4567X89EFX0123X456789ABCDEF}", false}),
    [](const testing::TestParamInfo<TParseCase>& aInfo) { return aInfo.param.fName; });

TEST(TextToGuid, ParsesValidText) {
  EXPECT_EQ(TextToGuid(u"{0123abcd-4567-89ef-0123-456789abcdef}"), kSample);
}

TEST(TextToGuid, RaisesConvertErrorNamingTheText) {
  // Caught by hand rather than with EXPECT_THROW, so that the class name and the message can be
  // checked.
  try {
    TextToGuid(u"{not a guid}");
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.ClassName(), "EConvertError");
    EXPECT_EQ(e.Message(), "'{not a guid}' is not a valid GUID value");
  }
}

TEST(GuidBytes, FieldsLowByteFirstThenFinalBytes) {
  // D1 is 0x0123ABCD and becomes CD AB 23 01; D2 and D3 are swapped likewise, while D4 keeps its
  // order.
  const std::array<std::uint8_t, 16> expected{0xCD, 0xAB, 0x23, 0x01, 0x67, 0x45, 0xEF, 0x89,
                                              0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(GuidBytes(kSample), expected);
}

TEST(NewGuid, IsRandomVersionFour) {
  // Unset version bits would pass a single round by chance one time in 16; over 64 rounds that is
  // practically ruled out.
  for (int i = 0; i < 64; ++i) {
    const TGUID guid = NewGuid();
    // The version is the top four bits of D3: 0x4A7C >> 12 gives 4.
    EXPECT_EQ(guid.D3 >> 12, 4) << Utf16ToUtf8(GuidToText(guid));
    // The top two bits of this byte must be 10, which allows 0x80 to 0xBF.
    EXPECT_EQ(guid.D4[0] & 0xC0, 0x80);
  }
}

TEST(NewGuid, TwoCallsDiffer) {
  const TGUID first = NewGuid();
  const TGUID second = NewGuid();
  EXPECT_NE(first, second);
  EXPECT_NE(first, TGUID{});
}

TEST(NewGuid, RoundTripsThroughText) {
  const TGUID guid = NewGuid();
  EXPECT_EQ(TextToGuid(GuidToText(guid)), guid);
}


TEST(NewGuid, ManyAreAllDistinct) {
  // Spans several blocks of buffered random bytes.
  std::set<std::u16string> seen;
  for (int i = 0; i < 2000; ++i) seen.insert(GuidToText(NewGuid()));
  // The set drops duplicates, so any repeated GUID makes it smaller than the number of calls.
  EXPECT_EQ(seen.size(), 2000u);
}

// Windows has no fork, and its GUIDs come from CoCreateGuid unbuffered.
#ifndef _WIN32
TEST(NewGuid, ForkedChildDoesNotRepeatTheParentsNext) {
  (void)NewGuid();  // random bytes are now buffered in this thread
  // The pipe must exist before the fork, so that both processes hold its ends.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The child gets a copy of this process's memory, buffered random bytes included. If it went on
  // using them, its next GUID would equal the parent's next.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const TGUID child = NewGuid();
    const bool written = write(fds[1], &child, sizeof child) == sizeof child;
    // _exit skips exit handlers and the flushing of copied output buffers, so the child neither
    // goes on with the test run nor prints the parent's pending output again.
    _exit(written ? 0 : 1);
  }
  // With the parent's write end closed, a child that dies before writing gives end of file;
  // otherwise the read would block forever.
  close(fds[1]);
  TGUID child{};
  const bool read_ok = read(fds[0], &child, sizeof child) == sizeof child;
  close(fds[0]);
  int status = 0;
  // Reaps the child before any assertion can leave the test, so a failure leaves no zombie behind.
  waitpid(pid, &status, 0);
  ASSERT_TRUE(read_ok);
  // This must be the parent's first NewGuid since the fork; only that one could draw the same
  // buffered bytes as the child.
  EXPECT_NE(NewGuid(), child);
}
#endif

}  // namespace
}  // namespace om
