// The router and the HTML answers through the real HTTP facility, in-process on an
// ephemeral port, checked byte for byte over raw sockets.
#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <regex>

#include <asio/post.hpp>

#include "app/pages.hpp"
#include "app/router.hpp"
#include "app/server.hpp"
#include "support/loop_server.hpp"
#include "support/raw_client.hpp"

namespace tindrake {
namespace {

using testing::RawClient;

const std::string htmlHead = "content-type: text/html; charset=utf-8\r\n";

std::string answer(std::string_view status, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) + "\r\n" + htmlHead +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

class Answers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new testing::LoopServer(handleRequest, serverSettings);
    port = server->port;
  }
  static void TearDownTestSuite() { delete server; }

  // Runs on the loop's thread, which alone touches the counter.
  static void setCount(std::int64_t value) {
    std::promise<void> done;
    asio::post(server->loop, [&] {
      clickCount = value;
      done.set_value();
    });
    done.get_future().wait();
  }

  static std::int64_t count() {
    RawClient client(port);
    client.send("GET /counter HTTP/1.1\r\n\r\n");
    std::smatch found;
    std::string body = client.readAnswer();
    std::regex_search(body, found, std::regex("Clicks:</strong> (-?[0-9]+)"));
    return found.empty() ? -1 : std::stoll(found[1]);
  }

  static inline testing::LoopServer* server;
  static inline std::uint16_t port;
};

TEST_F(Answers, IndexPageIsExactAndRepeats) {
  RawClient client(port);
  client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\n\r\n");
  std::string expected = answer("200 OK", indexPage);
  ASSERT_EQ(expected.size(), 2158u);
  EXPECT_EQ(client.read(expected.size()), expected);
  EXPECT_EQ(client.read(expected.size()), expected);
}

TEST_F(Answers, RoutesAreExactPaths) {
  struct Row {
    const char* request;
    std::string expected;
  };
  const std::string notFoundMissing = notFoundFragment::render("/missing");
  const Row rows[] = {
      {"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", answer("200 OK", indexPage)},
      {"GET /missing HTTP/1.1\r\n\r\n", answer("404 Not Found", notFoundMissing)},
      {"GET /Counter HTTP/1.1\r\n\r\n", answer("404 Not Found", notFoundFragment::render("/Counter"))},
      {"GET /time/ HTTP/1.1\r\n\r\n", answer("404 Not Found", notFoundFragment::render("/time/"))},
      {"GET //counter HTTP/1.1\r\n\r\n", answer("404 Not Found", notFoundFragment::render("//counter"))},
      {"GET /%63ounter HTTP/1.1\r\n\r\n", answer("404 Not Found", notFoundFragment::render("/%63ounter"))},
      {"GET  HTTP/1.1\r\n\r\n", answer("404 Not Found", notFoundFragment::render(""))},
      {"GET /a&b<\"'> HTTP/1.1\r\n\r\n",
       answer("404 Not Found", std::string(notFoundFragment::head) + "/a&amp;b&lt;&quot;&#39;&gt;" +
                                   std::string(notFoundFragment::tail))},
      {"HEAD /missing HTTP/1.1\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\n" + htmlHead + "Content-Length: 172\r\n\r\n"},
      {"HEAD / HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\n" + htmlHead + "Content-Length: 2077\r\n\r\n"},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", answer("200 OK", indexPage)},
  };
  EXPECT_EQ(notFoundMissing.size(), 172u);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request);
    RawClient client(port);
    // A HEAD answer is followed by nothing: the next request's answer comes right after it.
    client.send(std::string(row.request) + "GET /missing HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.read(row.expected.size()), row.expected);
    EXPECT_EQ(client.readAnswer(), answer("404 Not Found", notFoundMissing));
  }
}

TEST_F(Answers, TimeFragment) {
  RawClient client(port);
  client.send("PUT /time?x=1 HTTP/1.1\r\n\r\n");
  std::string got = client.readAnswer();
  std::regex form(
      "HTTP/1\\.1 200 OK\r\ncontent-type: text/html; charset=utf-8\r\nContent-Length: 132\r\n\r\n"
      "  <div id=\"server-time\" class=\"tui-panel tui-panel-inline\">\n"
      "    <p><strong>Server time:</strong> [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}</p>\n"
      "  </div>\n  ");
  EXPECT_TRUE(std::regex_match(got, form)) << got;
}

TEST_F(Answers, CounterCountsPostAndPutOnly) {
  setCount(0);
  EXPECT_EQ(count(), 0);
  for (const char* method : {"HEAD", "GET", "DELETE", "TRACE", "OPTIONS", "CONNECT", "PATCH"}) {
    RawClient client(port);
    client.send(std::string(method) + " /counter HTTP/1.1\r\n\r\n");
    client.readAnswer(std::string_view(method) == "HEAD");
  }
  EXPECT_EQ(count(), 0);

  RawClient client(port);
  client.send("POST /counter?from=test HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(client.readAnswer(), answer("200 OK", renderCounter(1)));
  client.send("PUT /counter HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.readAnswer(), answer("200 OK", renderCounter(2)));
  // Refused before the router: no count.
  client.send("POST /counter HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.readToEnd(),
            "HTTP/1.1 411 Length Required\r\nContent-Length: 24\r\n\r\nContent-Length required.");
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(answer("200 OK", renderCounter(5)).size(), 307u);
}

TEST_F(Answers, CounterAtItsMaximumFailsOnlyThatRequest) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  setCount(max);
  {
    ::testing::internal::CaptureStderr();
    RawClient client(port);
    client.send("POST /counter HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(client.readToEnd(), "");  // no answer, the connection closed
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "over- or underflow\n");
  }
  EXPECT_EQ(count(), max);
  EXPECT_EQ(renderCounter(max).size(), 245u);
  setCount(0);
}

TEST_F(Answers, InterimContinueThenTheAnswer) {
  RawClient client(port);
  client.send("POST /counter HTTP/1.1\r\nExpect: 100-CONTINUE\r\nContent-Length: 2\r\n\r\n");
  EXPECT_EQ(client.read(25), "HTTP/1.1 100 Continue\r\n\r\n");
  std::int64_t before = count();
  client.send("ok");
  EXPECT_EQ(client.readAnswer(), answer("200 OK", renderCounter(before + 1)));
}

TEST_F(Answers, OwnAnswersCloseTheConnection) {
  struct Row {
    const char* request;
    const char* expected;
  };
  const Row rows[] = {
      {"get / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 15\r\n\r\n400 Bad Request"},
      {"POST /counter HTTP/1.1\r\nContent-Length: 9999999999\r\n\r\n",
       "HTTP/1.1 413 Request Entity Too Large\r\nContent-Length: 28\r\n\r\n413 Request Entity Too Large"},
      {"POST /counter HTTP/1.1\r\nExpect: later\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 417 Expectation Failed\r\n\r\n"},
      {"POST /counter HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nPOST /counter "
       "HTTP/1.1\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 15\r\n\r\n400 Bad Request"},
  };
  std::int64_t before = count();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request);
    RawClient client(port);
    client.send(row.request);
    EXPECT_EQ(client.readToEnd(), row.expected);
  }
  EXPECT_EQ(count(), before);
}

TEST_F(Answers, EndOfStreamInsideABody) {
  RawClient client(port);
  client.send("PUT /counter HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  shutdown(client.fd(), SHUT_WR);
  EXPECT_EQ(client.readToEnd(),
            "HTTP/1.1 400 Bad Request\r\nContent-Length: 50\r\n\r\n"
            "Bad Request. Content-Length does not match actual.");
}

TEST_F(Answers, PeersThatGoDoNotDisturbOthers) {
  RawClient waiting(port);
  waiting.send("GET / HTTP/1.1\r\n");
  for (int i = 0; i < 20; ++i) {
    RawClient gone(port);
    gone.send("GET / HTTP/1.1\r\n\r\n");
    gone.reset();
  }
  waiting.send("\r\n");
  EXPECT_EQ(waiting.readAnswer(), answer("200 OK", indexPage));
}

TEST_F(Answers, VersionTenClosesAfterTheAnswer) {
  RawClient client(port);
  client.send("GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(client.readToEnd(), answer("200 OK", indexPage));
}

}  // namespace
}  // namespace tindrake
