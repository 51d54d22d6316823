#pragma once
// Writing an answer: status line, header list, Content-Length, body, in one gather write.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/loop.hpp"
#include "http/request.hpp"

namespace tindrake::http {

// The way to answer one request: the connection its answer goes to. The server hands it to
// the handler beside the request.
struct Reply {
  Socket& socket;
};

struct Header {
  std::string_view name;  // lower case, as it goes on the wire
  std::string_view value;
};

// A response's headers; the program's answers carry one, so it never allocates.
struct HeaderList {
  std::array<Header, 4> entries{};
  std::size_t size = 0;
};

// The one header of every answer of the program's own: content-type with the value as
// given, unchanged.
HeaderList contentTypeHeaders(std::string_view contentType);

// "OK" for 200, "Not Found" for 404; empty for a code without a standard phrase.
std::string_view reasonPhrase(int status);

// Writes one answer to the request. A HEAD request gets the head alone, with the body's
// Content-Length. The body must outlive the await. Completes when every byte has been
// handed to the connection, or the peer has reset or closed it; fails with OsError on any
// other error.
Awaitable<void> sendResponse(const Request& request, Reply& reply, int status, const HeaderList& headers,
                             std::string_view body);

// The head of a HEAD answer whose body is not at hand, with the Content-Length given.
Awaitable<void> sendHeadResponse(Reply& reply, int status, const HeaderList& headers,
                                 std::uint64_t contentLength);

}  // namespace tindrake::http
