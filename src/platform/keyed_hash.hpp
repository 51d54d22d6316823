#pragma once
// A keyed 64-bit hash (SipHash-2-4) whose key is drawn from the system's random source once
// per process, so that no peer can choose inputs that collide.
#include <cstdint>
#include <string_view>

namespace tindrake {

struct HashKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

// SipHash-2-4 of the bytes under the key.
std::uint64_t sipHash(const HashKey& key, std::string_view bytes);

// The process's own key, drawn with getrandom at start-up; the same for its whole life.
const HashKey& processHashKey();

}  // namespace tindrake
