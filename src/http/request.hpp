#pragma once
// The parsed request that the server hands to its handler: a plain record, no sockets.
#include <cstdint>
#include <string>
#include <string_view>

namespace tindrake::http {

enum class Method : std::uint8_t { head, get, post, put, del, trace, options, connect, patch };

// The exact upper-case token, "GET" for Method::get.
std::string_view methodName(Method method);

struct Request {
  Method method = Method::get;
  // The target's path: before the first "?" or "#", exactly as sent.
  std::string path;
  // Whether the connection stays open after the answer.
  bool keepAlive = false;
};

}  // namespace tindrake::http
