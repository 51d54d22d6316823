// The connection loop, in-process on an ephemeral port, with a handler of the test's own
// that can leave a connection's sending side full.
#include <gtest/gtest.h>

#include <string>

#include "http/answer.hpp"
#include "support/loop_server.hpp"
#include "support/raw_client.hpp"

namespace tindrake::http {
namespace {

using testing::RawClient;

// "/fill" leaves the connection unable to take one more byte and answers nothing; every
// other path is answered with itself as the body.
http::Awaitable<void> testHandler(const Request& request, Reply& reply) {
  if (request.path == "/fill") {
    std::string filler(65536, 'f');
    std::error_code error;
    while (!error) reply.socket.write_some(asio::buffer(filler), error);
    // A short write may still fit the last segment that a long one could not.
    error.clear();
    while (!error) reply.socket.write_some(asio::buffer(filler, 1), error);
    co_return;
  }
  co_await sendResponse(request, reply, 200, {}, request.path);
}

std::string answer(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

class Connections : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new testing::LoopServer(testHandler);
    port = server->port;
  }
  static void TearDownTestSuite() { delete server; }

  static inline testing::LoopServer* server;
  static inline std::uint16_t port;
};

TEST_F(Connections, OtherConnectionsReadWhileAContinueWaitsToBeSent) {
  RawClient slow(port);
  // Past the first read's 128 bytes, so that what follows the fill comes through the buffer
  // that every connection reads into. Its interim answer cannot leave until the peer reads;
  // the bytes after it must wait with it, untouched by what other connections read meanwhile.
  slow.send("GET /fill HTTP/1.1\r\nX-Pad: " + std::string(120, 'p') +
            "\r\n\r\n"
            "POST /after HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\nhello"
            "GET /second HTTP/1.1\r\nConnection: close\r\n\r\n");
  std::string other = "GET /other HTTP/1.1\r\n";
  for (int i = 0; i < 20; ++i) other += "X-Pad: 0123456789\r\n";
  RawClient busy(port);
  busy.send(other + "\r\n");
  ASSERT_EQ(busy.readAnswer(), answer("/other"));

  std::string got = slow.readToEnd();
  got.erase(0, got.find_first_not_of('f'));
  EXPECT_EQ(got, "HTTP/1.1 100 Continue\r\n\r\n" + answer("/after") + answer("/second"));
}

}  // namespace
}  // namespace tindrake::http
