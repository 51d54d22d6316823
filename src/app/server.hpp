#pragma once
// Start-up of serving: the settings, the banner, and port 5000.
#include <cstdint>

#include "http/loop.hpp"
#include "http/server.hpp"

namespace tindrake {

inline constexpr std::uint16_t serverPort = 5000;
inline constexpr http::ServerSettings serverSettings{
    .reuseAddress = true, .backlog = 4096, .bodyLimit = http::defaultBodyLimit};

// Writes the banner, then serves port 5000 on every IPv4 address for ever; fails with
// serving's failure (OsError when the port cannot be bound).
http::Awaitable<void> runServer();

}  // namespace tindrake
