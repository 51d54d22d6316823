#pragma once
// Writing an answer: status line, header list, Content-Length, body, in one gather write.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "http/request.hpp"

namespace tindrake::http {

struct Header {
  std::string_view name;  // lower case, as it goes on the wire
  std::string_view value;
};

// A response's headers; the program's answers carry one, so it never allocates.
struct HeaderList {
  std::array<Header, 4> entries{};
  std::size_t size = 0;
};

// "OK" for 200, "Not Found" for 404; empty for a code without a standard phrase.
std::string_view reasonPhrase(int status);

// Writes one answer on the request's connection. A HEAD request gets the head alone, its
// Content-Length that of the body. Completes when every byte has been handed to the
// connection, or the peer has reset or closed it; fails with OsError on any other error.
asio::awaitable<void> sendResponse(const Request& request, int status, const HeaderList& headers,
                                   std::string_view body);

// The head alone, for a HEAD answer whose body is not at hand; Content-Length is given.
asio::awaitable<void> sendHeadResponse(const Request& request, int status,
                                       const HeaderList& headers, std::uint64_t contentLength);

}  // namespace tindrake::http
