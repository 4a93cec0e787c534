// Bob Jenkins' lookup3 hash, little-endian form (hashlittle).
#pragma once

#include <cstddef>
#include <cstdint>

namespace om {

// Hashes aLength bytes at aKey with the initial value aInitVal; the empty input
// with initial value 0 gives 0xDEADBEEF. Reads exactly aLength bytes.
std::uint32_t HashLittle(const void* aKey, std::size_t aLength, std::uint32_t aInitVal = 0);

}  // namespace om
