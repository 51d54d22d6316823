// The connection loop, in-process on an ephemeral port, with a handler of the test's own
// that can leave a connection's sending side full.
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <thread>

#include "http/answer.hpp"
#include "support/loop_server.hpp"
#include "support/raw_client.hpp"

namespace tindrake::http {
namespace {

using testing::RawClient;

// "/fill" waits for the peer's next bytes, then leaves the connection unable to take one
// more byte, and answers nothing; every other path is answered with itself as the body.
std::atomic<bool> filling = false;

asio::awaitable<void> testHandler(const Request& request) {
  if (request.path == "/fill") {
    filling = true;
    pollfd next{request.socket->native_handle(), POLLIN, 0};
    ::poll(&next, 1, 5000);
    std::string filler(65536, 'f');
    std::error_code error;
    while (!error) request.socket->write_some(asio::buffer(filler), error);
    // A short write may still fit the last segment that a long one could not.
    error.clear();
    while (!error) request.socket->write_some(asio::buffer(filler, 1), error);
    co_return;
  }
  co_await sendResponse(request, 200, {}, request.path);
}

std::string answer(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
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
  slow.send("GET /fill HTTP/1.1\r\n\r\n");
  while (!filling) std::this_thread::yield();
  // The interim answer cannot leave until the peer reads; the rest of these bytes must wait
  // with it, untouched by what other connections read meanwhile.
  slow.send("POST /after HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\nhello"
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
