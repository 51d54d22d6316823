// SipHash-2-4 against the reference vectors of its authors: key 00 01 .. 0f, message
// 00 01 .. of each length.
#include <gtest/gtest.h>

#include <string>

#include "platform/keyed_hash.hpp"

namespace tindrake {
namespace {

// Checks sipHash against known results, then that processHashKey gives one nonzero key for the
// whole process.
TEST(KeyedHash, MatchesTheReferenceVectors) {
  // The key bytes 00 to 0f as two little-endian words: byte 00 is the lowest of the first, 08 of
  // the second.
  const HashKey key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  struct Vector {
    std::size_t length;
    std::uint64_t hash;
  };
  const Vector vectors[] = {
      {0, 0x726fdb47dd0e0e31ULL},
      {1, 0x74f839c593dc67fdULL},
      {15, 0xa129ca6149be45e5ULL},
  };
  for (const Vector& v : vectors) {
    std::string message;
    for (std::size_t i = 0; i < v.length; ++i) message.push_back(static_cast<char>(i));
    EXPECT_EQ(sipHash(key, message), v.hash) << "length " << v.length;
  }
}

TEST(KeyedHash, TheProcessKeyIsDrawnAndStaysTheSame) {
  const HashKey& key = processHashKey();
  EXPECT_FALSE(key.k0 == 0 && key.k1 == 0);
  // Equal addresses show that both calls give the same object.
  EXPECT_EQ(&key, &processHashKey());
  EXPECT_EQ(sipHash(key, "content-length"), sipHash(processHashKey(), "content-length"));
}

}  // namespace
}  // namespace tindrake
