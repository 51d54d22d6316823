// File answers on a real loopback connection: status 200, content-type as given, the
// facility's Content-Length, the body unchanged.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "assets/file_answer.hpp"
#include "loopback.hpp"

namespace tindrake {
namespace {

using http::Method;
using namespace std::string_literals;

TEST(FileAnswer, HeaderListHoldsTheContentTypeUnchanged) {
  http::HeaderList headers = assetHeaders("Text/Plain;charset=UTF-8");
  ASSERT_EQ(headers.size, 1u);
  EXPECT_EQ(headers.entries[0].name, "content-type");
  EXPECT_EQ(headers.entries[0].value, "Text/Plain;charset=UTF-8");
}

TEST(FileAnswer, WireForm) {
  struct Case {
    const char* name;
    std::string body;
    std::string_view contentType;
    std::string expected;
  };
  const std::string binary = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\x80"s;
  const std::string large(100000, 'x');
  const Case cases[] = {
      {"empty body", "", "application/octet-stream",
       "HTTP/1.1 200 OK\r\ncontent-type: application/octet-stream\r\nContent-Length: 0\r\n\r\n"},
      {"NUL and high bytes go out unchanged", binary, "image/png",
       "HTTP/1.1 200 OK\r\ncontent-type: image/png\r\nContent-Length: 18\r\n\r\n" + binary},
      {"parameter kept", "hi\n", "text/plain; charset=utf-8",
       "HTTP/1.1 200 OK\r\ncontent-type: text/plain; charset=utf-8\r\nContent-Length: 3\r\n\r\nhi\n"},
      {"larger than a socket buffer", large, "text/css",
       "HTTP/1.1 200 OK\r\ncontent-type: text/css\r\nContent-Length: 100000\r\n\r\n" + large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Loopback connection;
    testing::Exchange exchange =
        connection.run(Method::get, "/x", [&](const http::Request& request, http::Reply& reply) {
          return sendAsset(request, reply, c.body, c.contentType);
        });
    EXPECT_EQ(exchange.sent, true);
    EXPECT_EQ(exchange.wire, c.expected);
  }
}

// sendAsset leaves the body off for HEAD alone: any other method gets it, though its callers
// pass only GET and HEAD.
TEST(FileAnswer, WritesTheBodyForAnyMethodButHead) {
  testing::Loopback connection;
  testing::Exchange exchange =
      connection.run(Method::post, "/x", [](const http::Request& r, http::Reply& reply) {
        return sendAsset(r, reply, "body", "text/plain; charset=utf-8");
      });
  EXPECT_EQ(exchange.wire,
            "HTTP/1.1 200 OK\r\ncontent-type: text/plain; charset=utf-8\r\n"
            "Content-Length: 4\r\n\r\nbody");
}

TEST(FileAnswer, PeerResetIsNoFailure) {
  const std::string large(1 << 20, 'x');
  testing::Loopback connection;
  connection.resetPeer();
  testing::Exchange exchange = connection.run(
      Method::get, "/x",
      [&](const http::Request& r, http::Reply& reply) { return sendAsset(r, reply, large, "text/css"); });
  EXPECT_EQ(exchange.sent, true);
}

}  // namespace
}  // namespace tindrake
