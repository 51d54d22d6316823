// The embedded files as the real executable serves them over its port.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/file_bytes.hpp"
#include "support/raw_client.hpp"
#include "support/server_process.hpp"

namespace tindrake {
namespace {

// The request path starts with a slash and is appended as it stands, so
// "/static/lib/tuicss/tuicss.css" names that file directly below TINDRAKE_SOURCE_DIR. The expected
// bytes come from the source tree when the test runs, not from a copy kept here.
std::string sourceFile(const std::string& requestPath) {
  return testing::readFileBytes(TINDRAKE_SOURCE_DIR + requestPath);
}

// The result is compared byte for byte, so the order of the two headers and their letter case
// matter: "content-type" is lower case, "Content-Length" is not.
std::string fileHead(std::string_view contentType, std::size_t length) {
  return "HTTP/1.1 200 OK\r\ncontent-type: " + std::string(contentType) +
         "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// Sends the bytes on a new connection and answers the first `count` bytes that come back.
std::string askServer(std::string_view request, std::size_t count) {
  // The port must be the one SetUpTestSuite waits for. Bytes beyond `count` are not looked at, so
  // callers choose `count` to cover just what they compare.
  testing::RawClient client(5000);
  client.send(request);
  return client.read(count);
}

// The tests share one running server, and each askServer call makes its own client, so no test
// depends on a connection another one left behind.
class EmbeddedFilesServed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = std::make_unique<testing::ServerProcess>(std::vector<std::string>{TINDRAKE_EXECUTABLE});
    // A failed start is reported here with its own text, before the wait for the port could hide
    // the cause.
    ASSERT_EQ(server->error(), "");
    ASSERT_TRUE(server->waitForPort(5000));
  }
  // Without the reset the static pointer would keep the process object until the test program
  // exits.
  static void TearDownTestSuite() { server.reset(); }
  // Static because the suite hooks are static and GoogleTest builds a new fixture object for each
  // test.
  static inline std::unique_ptr<testing::ServerProcess> server;
};

// A request line holds no raw space, so the two fonts whose names hold spaces cannot be
// asked for; their %20 forms are not decoded and get the 404 below.
TEST_F(EmbeddedFilesServed, HeadThenGetOfEveryReachablePath) {
  struct Case {
    std::string path;
    std::string_view contentType;
  };
  const Case cases[] = {
      {"/static/lib/htmx.2.0.7.min.js", "application/javascript"},
      {"/static/lib/tuicss/tuicss.css", "text/css"},
      {"/static/lib/tuicss/tuicss.js", "application/javascript"},
      {"/static/lib/tuicss/tuicss.min.css", "text/css"},
      {"/static/lib/tuicss/tuicss.min.js", "application/javascript"},
      {"/static/lib/tuicss/images/bg-blue-black.png", "image/png"},
      {"/static/lib/tuicss/images/bg-blue-white.png", "image/png"},
      {"/static/lib/tuicss/images/bg-cyan-black.png", "image/png"},
      {"/static/lib/tuicss/images/bg-cyan-white.png", "image/png"},
      {"/static/lib/tuicss/images/bg-green-black.png", "image/png"},
      {"/static/lib/tuicss/images/bg-green-white.png", "image/png"},
      {"/static/lib/tuicss/images/bg-orange-black.png", "image/png"},
      {"/static/lib/tuicss/images/bg-orange-white.png", "image/png"},
      {"/static/lib/tuicss/images/bg-purple-black.png", "image/png"},
      {"/static/lib/tuicss/images/bg-purple-white.png", "image/png"},
      {"/static/lib/tuicss/images/bg-red-black.png", "image/png"},
      {"/static/lib/tuicss/images/bg-red-white.png", "image/png"},
      {"/static/lib/tuicss/images/bg-yellow-black.png", "image/png"},
      {"/static/lib/tuicss/images/bg-yellow-white.png", "image/png"},
      {"/static/lib/tuicss/images/scroll-blue.png", "image/png"},
      {"/static/lib/tuicss/images/scroll-cyan.png", "image/png"},
      {"/static/lib/tuicss/images/scroll-green.png", "image/png"},
      {"/static/lib/tuicss/images/scroll-orange.png", "image/png"},
      {"/static/lib/tuicss/images/scroll-purple.png", "image/png"},
      {"/static/lib/tuicss/images/scroll-red.png", "image/png"},
      {"/static/lib/tuicss/images/scroll-white.png", "image/png"},
      {"/static/lib/tuicss/images/scroll-yellow.png", "image/png"},
      {"/static/lib/tuicss/fonts/dos437.txt", "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string body = sourceFile(c.path);
    // An unreadable or empty source file must not become the expectation: an empty reply body
    // would then match it.
    ASSERT_FALSE(body.empty());
    const std::string head = fileHead(c.contentType, body.size());
    // The GET's status line must follow the HEAD's empty line at once: no body in between.
    const std::string expected = head + head + body;
    // Both requests go out in one send, so the second is already waiting while the first is
    // answered. The HEAD must still announce the file's full length.
    const std::string request =
        "HEAD " + c.path + " HTTP/1.1\r\nHost: t\r\n\r\nGET " + c.path + " HTTP/1.1\r\nHost: t\r\n\r\n";
    const std::string answer = askServer(request, expected.size());
    EXPECT_EQ(answer.size(), expected.size());
    // EXPECT_TRUE with a 200-byte excerpt, because EXPECT_EQ would print whole images and scripts
    // on a mismatch.
    EXPECT_TRUE(answer == expected) << answer.substr(0, 200);
  }
}

TEST_F(EmbeddedFilesServed, QueryIsNotPartOfThePath) {
  const std::string body = sourceFile("/static/lib/htmx.2.0.7.min.js");
  // The length is written out here, so replacing the script with one of another size fails this
  // test even though the body is read from the source tree.
  const std::string expected = fileHead("application/javascript", 51076) + body;
  const std::string answer =
      askServer("GET /static/lib/htmx.2.0.7.min.js?v=1 HTTP/1.1\r\nHost: t\r\n\r\n", expected.size());
  EXPECT_TRUE(answer == expected) << answer.substr(0, 200);
}

// Paths match exactly: no percent-decoding, no directory listing, no case folding, and no
// collapsing of "//" or "/./".
TEST_F(EmbeddedFilesServed, NearMissesGetTheNotFoundFragment) {
  const std::string paths[] = {
      "/static/lib/tuicss/fonts/Perfect%20DOS%20VGA%20437.ttf",
      "/static/lib/",
      "/static/lib/tuicss/",
      "/static/lib/HTMX.2.0.7.min.js",
      "/static/lib//htmx.2.0.7.min.js",
      "/static/lib/./htmx.2.0.7.min.js",
  };
  const std::string notFound = "HTTP/1.1 404 Not Found\r\ncontent-type: text/html; charset=utf-8\r\n";
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    // Reading stops after the status and content-type lines, so the fragment's text can change
    // without breaking this test.
    EXPECT_EQ(askServer("GET " + path + " HTTP/1.1\r\nHost: t\r\n\r\n", notFound.size()), notFound);
  }
}

TEST_F(EmbeddedFilesServed, OtherMethodsAreNotAnsweredWithTheFile) {
  const std::string notFound = "HTTP/1.1 404 Not Found\r\n";
  for (std::string method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
    SCOPED_TRACE(method);
    // The zero length matters for POST: without any length the request reader refuses it with its
    // own answer, and the 404 would not be reached.
    std::string request = method +
                          " /static/lib/tuicss/images/bg-blue-black.png HTTP/1.1\r\n"
                          "Host: t\r\nContent-Length: 0\r\n\r\n";
    EXPECT_EQ(askServer(request, notFound.size()), notFound);
  }
}

}  // namespace
}  // namespace tindrake
