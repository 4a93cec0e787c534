// Tests of the lookup3 hash against its published values.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "omHash.h"

namespace om {
namespace {

struct THashCase {
  const char* fName;
  std::string fKey;
  std::uint32_t fInitVal;
  std::uint32_t fExpected;
};

class HashLittleTest : public testing::TestWithParam<THashCase> {};

TEST_P(HashLittleTest, GivesPublishedValue) {
  const std::string& key = GetParam().fKey;
  EXPECT_EQ(HashLittle(key.data(), key.size(), GetParam().fInitVal), GetParam().fExpected);
}

// The values printed by the author's own self-test of lookup3.
INSTANTIATE_TEST_SUITE_P(
    Published, HashLittleTest,
    testing::Values(THashCase{"Empty", "", 0, 0xDEADBEEF},
                    THashCase{"EmptyWithInitVal", "", 0xDEADBEEF, 0xBD5B7DDE},
                    THashCase{"FourScore", "Four score and seven years ago", 0, 0x17770551},
                    THashCase{"FourScoreInitVal1", "Four score and seven years ago", 1,
                              0xCD628161}),
    [](const testing::TestParamInfo<THashCase>& aInfo) { return aInfo.param.fName; });

TEST(HashLittle, DefaultInitValIsZero) {
  const char key[] = "Four score and seven years ago";
  EXPECT_EQ(HashLittle(key, 30), 0x17770551u);
}

// Keys in heap blocks of exactly their length: AddressSanitizer reports any read
// past the end, for every tail length and both sides of the 12-byte blocks.
TEST(HashLittle, ReadsExactlyTheKey) {
  const std::string text = "Four score and seven years ago our fathers brought forth";
  for (std::size_t length = 0; length <= text.size(); ++length) {
    auto block = std::make_unique<char[]>(length == 0 ? 1 : length);
    std::memcpy(block.get(), text.data(), length);
    EXPECT_EQ(HashLittle(block.get(), length), HashLittle(text.data(), length)) << length;
  }
}

TEST(HashLittle, IgnoresAlignment) {
  const char text[] = "..Four score and seven years ago";
  alignas(8) char buffer[40] = {};
  const std::uint32_t expected = 0x17770551;
  for (std::size_t offset = 0; offset < 8; ++offset) {
    std::memcpy(buffer + offset, text + 2, 30);
    EXPECT_EQ(HashLittle(buffer + offset, 30), expected) << offset;
  }
}

TEST(HashLittle, EveryByteCounts) {
  // Differing only in the last byte of a tail, and in the length with zero bytes.
  const char zeros[13] = {};
  EXPECT_NE(HashLittle("abcdefghijklm", 13), HashLittle("abcdefghijkln", 13));
  EXPECT_NE(HashLittle(zeros, 12), HashLittle(zeros, 13));
  EXPECT_NE(HashLittle(zeros, 0), HashLittle(zeros, 1));
}

}  // namespace
}  // namespace om
