#pragma once
// The parsed request that the server hands to its handler.
#include <cstdint>
#include <string>
#include <string_view>

#include <asio/ip/tcp.hpp>

namespace tindrake::http {

enum class Method : std::uint8_t { head, get, post, put, del, trace, options, connect, patch };

// The exact upper-case token, "GET" for Method::get.
std::string_view methodName(Method method);

struct Request {
  Method method = Method::get;
  // The target's path: before the first "?" or "#", exactly as sent.
  std::string path;
  // The connection the answer goes to; it outlives the handling of the request.
  asio::ip::tcp::socket* socket = nullptr;
};

}  // namespace tindrake::http
