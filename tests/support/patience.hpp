#pragma once
// How long a test waits for an event before it takes the server for hung: long enough that
// only a hung server reaches it, also under the sanitizers on a busy machine.
#include <chrono>

namespace tindrake::testing {

inline constexpr std::chrono::milliseconds patience = std::chrono::seconds(30);

}  // namespace tindrake::testing
