/*
 * Turns byte strings into 64-bit hashes under a 128-bit key, taking eight bytes at a time. The
 * process key is filled during static initialisation and only read afterwards, so processHashKey
 * needs no lock. sipHash keeps its state local.
 */
#include "platform/keyed_hash.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tindrake {

namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
};

// Takes at most 8 bytes; going through unsigned char keeps a byte such as 0x80 from sign-extending
// over the higher ones.
std::uint64_t littleEndian(const char* p, std::size_t n) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < n; ++i)
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return value;
}

HashKey drawKey() {
  HashKey key;
  char bytes[16];
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked for or be interrupted, so the loop resumes at
  // `got`.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    got += static_cast<std::size_t>(n);
  }
  key.k0 = littleEndian(bytes, 8);
  key.k1 = littleEndian(bytes + 8, 8);
  return key;
}

// Drawn before main runs, not at the first request that needs it.
const HashKey key = drawKey();

}  // namespace

std::uint64_t sipHash(const HashKey& k, std::string_view bytes) {
  SipState s{k.k0 ^ 0x736f6d6570736575ULL, k.k1 ^ 0x646f72616e646f6dULL, k.k0 ^ 0x6c7967656e657261ULL,
             k.k1 ^ 0x7465646279746573ULL};
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  for (; left >= 8; p += 8, left -= 8) s.absorb(littleEndian(p, 8));
  // An 11-byte input leaves 3 bytes here, with the length 11 in the top byte; empty input still
  // absorbs this one block.
  s.absorb(littleEndian(p, left) | (static_cast<std::uint64_t>(bytes.size() & 0xff) << 56));
  s.v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

const HashKey& processHashKey() { return key; }

}  // namespace tindrake
