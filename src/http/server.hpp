#pragma once
// The HTTP/1.1 server: a listening socket, and a listener that takes every waiting
// connection and serves each on its own.
#include <cstdint>
#include <string_view>

#include "http/connection.hpp"
#include "http/loop.hpp"
#include "http/reader.hpp"

namespace tindrake::http {

struct ServerSettings {
  bool reuseAddress = true;
  int backlog = 4096;
  std::uint64_t bodyLimit = defaultBodyLimit;  // for bodies announced by Content-Length
};

// Creates the IPv4 socket, sets the options, binds and listens; "" binds every address.
// SO_REUSEPORT is never set, so a second server on the port fails to bind. Fails with OsError.
Acceptor listenOn(const Executor& executor, const ServerSettings& settings, std::string_view bindAddress,
                  std::uint16_t port);

// Accepts connections for ever, each served on its own. Fails with OsError on an error
// other than a lost connection or a lack of resources.
Awaitable<void> acceptConnections(Acceptor& acceptor, Handler handler, std::uint64_t bodyLimit);

// listenOn, then acceptConnections: serving's whole life.
Awaitable<void> serve(ServerSettings settings, std::string_view bindAddress, std::uint16_t port,
                      Handler handler);

}  // namespace tindrake::http
