#pragma once
// Writing bytes to a connection, the way every answer is written.
#include <string_view>
#include <system_error>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

namespace tindrake::http {

// True for the errors that mean the peer has already gone: the bytes count as written.
bool peerHasGone(const std::error_code& error);

// Writes head then body as one gather write, finishing the rest when the connection is
// writable again. Answers the error, or none when all was written or the peer has gone.
asio::awaitable<std::error_code> writeAll(asio::ip::tcp::socket& socket, std::string_view head,
                                          std::string_view body = {});

}  // namespace tindrake::http
