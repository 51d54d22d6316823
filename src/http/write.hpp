#pragma once
// Writing bytes to a connection, the way every answer is written.
#include <string_view>
#include <system_error>

#include "http/loop.hpp"

namespace tindrake::http {

// True for the errors that mean the peer has already gone: the bytes count as written.
bool peerHasGone(const std::error_code& error);

struct WriteProgress {
  std::size_t written = 0;
  std::error_code error;  // none when the peer has gone: the bytes count as written
};

// Writes as much of head then body, in one gather write, as the connection takes now.
WriteProgress writeNow(Socket& socket, std::string_view head, std::string_view body);

// Writes what writeNow left, as the connection becomes writable. Answers the error, or none
// when all was written or the peer has gone.
Awaitable<std::error_code> writeRest(Socket& socket, std::string_view head, std::string_view body,
                                     std::size_t written);

// writeNow, then writeRest when needed.
Awaitable<std::error_code> writeAll(Socket& socket, std::string_view head, std::string_view body = {});

}  // namespace tindrake::http
