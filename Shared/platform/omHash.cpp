// Bob Jenkins' lookup3 hash (hashlittle), public-domain algorithm of May 2006.
//
// The published code reads whole 32-bit words, and on aligned keys even the word
// that holds the last bytes; that can touch bytes past the key. Here every 12-byte
// block and the tail are assembled from single bytes, little-endian, which gives
// the same results on every machine and reads exactly aLength bytes.
#include "omHash.h"

namespace om {

namespace {

constexpr std::uint32_t Rot(std::uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

// clang-format off
// Mixes three 32-bit values reversibly.
constexpr void Mix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
  a -= c;  a ^= Rot(c, 4);   c += b;
  b -= a;  b ^= Rot(a, 6);   a += c;
  c -= b;  c ^= Rot(b, 8);   b += a;
  a -= c;  a ^= Rot(c, 16);  c += b;
  b -= a;  b ^= Rot(a, 19);  a += c;
  c -= b;  c ^= Rot(b, 4);   b += a;
}

// Final mixing of three 32-bit values into c.
constexpr void Final(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
  c ^= b;  c -= Rot(b, 14);
  a ^= c;  a -= Rot(c, 11);
  b ^= a;  b -= Rot(a, 25);
  c ^= b;  c -= Rot(b, 16);
  a ^= c;  a -= Rot(c, 4);
  b ^= a;  b -= Rot(a, 14);
  c ^= b;  c -= Rot(b, 24);
}
// clang-format on

// The little-endian word of the (up to) aCount bytes at aBytes; missing bytes
// count as zero.
std::uint32_t Word(const std::uint8_t* aBytes, std::size_t aCount) {
  std::uint32_t result = 0;
  for (std::size_t i = 0; i < aCount && i < 4; ++i) {
    result |= static_cast<std::uint32_t>(aBytes[i]) << (8 * i);
  }
  return result;
}

}  // namespace

std::uint32_t HashLittle(const void* aKey, std::size_t aLength, std::uint32_t aInitVal) {
  const auto* key = static_cast<const std::uint8_t*>(aKey);
  // The algorithm folds the length in as a 32-bit value.
  std::uint32_t a = 0xDEADBEEF + static_cast<std::uint32_t>(aLength) + aInitVal;
  std::uint32_t b = a;
  std::uint32_t c = a;

  while (aLength > 12) {
    a += Word(key, 4);
    b += Word(key + 4, 4);
    c += Word(key + 8, 4);
    Mix(a, b, c);
    aLength -= 12;
    key += 12;
  }

  // The last 1..12 bytes; zero bytes add nothing to a, b or c.
  if (aLength == 0) return c;
  a += Word(key, aLength);
  if (aLength > 4) b += Word(key + 4, aLength - 4);
  if (aLength > 8) c += Word(key + 8, aLength - 8);
  Final(a, b, c);
  return c;
}

}  // namespace om
