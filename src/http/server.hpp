#pragma once
// The HTTP/1.1 server: a listener that accepts without pause, and one coroutine per
// connection that reads, hands each request to the handler, and answers in order.
#include <cstdint>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "http/request.hpp"

namespace tindrake::http {

// Called once per request; completes when its answer has been written.
using Handler = asio::awaitable<void> (*)(const Request&);

struct ServerSettings {
  bool reuseAddress = true;
  bool reusePort = false;
  int backlog = 4096;
  std::uint64_t bodyLimit = 8388608;  // for bodies announced by Content-Length
};

// Creates the IPv4 socket, sets the options, binds and listens; "" binds every address.
// Fails with OsError.
asio::ip::tcp::acceptor listenOn(const asio::any_io_executor& executor, const ServerSettings& settings,
                                 std::string_view bindAddress, std::uint16_t port);

// Accepts connections for ever, each served on its own. Fails with OsError on an error
// other than a lost connection or a lack of resources.
asio::awaitable<void> acceptConnections(asio::ip::tcp::acceptor& acceptor, Handler handler,
                                        std::uint64_t bodyLimit);

// listenOn, then acceptConnections: serving's whole life.
asio::awaitable<void> serve(ServerSettings settings, std::string_view bindAddress, std::uint16_t port,
                            Handler handler);

}  // namespace tindrake::http
