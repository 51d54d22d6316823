// The embedded file table as the build generates it, and its lookup.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "assets/content_type.hpp"
#include "assets/static_files.hpp"
#include "loopback.hpp"
#include "support/file_bytes.hpp"

namespace tindrake {
namespace {

std::string sourceFile(std::string_view requestPath) {
  return testing::readFileBytes(std::string(TINDRAKE_SOURCE_DIR) + std::string(requestPath));
}

struct Row {
  std::string_view path;
  std::size_t size;
  std::string_view contentType;
};

constexpr std::string_view js = "application/javascript";
constexpr std::string_view css = "text/css";
constexpr std::string_view png = "image/png";

constexpr Row expectedRows[] = {
    {"/static/lib/htmx.2.0.7.min.js", 51076, js},
    {"/static/lib/tuicss/tuicss.css", 46300, css},
    {"/static/lib/tuicss/tuicss.js", 8673, js},
    {"/static/lib/tuicss/tuicss.min.css", 34470, css},
    {"/static/lib/tuicss/tuicss.min.js", 2928, js},
    {"/static/lib/tuicss/images/bg-blue-black.png", 166, png},
    {"/static/lib/tuicss/images/bg-blue-white.png", 168, png},
    {"/static/lib/tuicss/images/bg-cyan-black.png", 168, png},
    {"/static/lib/tuicss/images/bg-cyan-white.png", 165, png},
    {"/static/lib/tuicss/images/bg-green-black.png", 168, png},
    {"/static/lib/tuicss/images/bg-green-white.png", 165, png},
    {"/static/lib/tuicss/images/bg-orange-black.png", 168, png},
    {"/static/lib/tuicss/images/bg-orange-white.png", 165, png},
    {"/static/lib/tuicss/images/bg-purple-black.png", 168, png},
    {"/static/lib/tuicss/images/bg-purple-white.png", 165, png},
    {"/static/lib/tuicss/images/bg-red-black.png", 166, png},
    {"/static/lib/tuicss/images/bg-red-white.png", 165, png},
    {"/static/lib/tuicss/images/bg-yellow-black.png", 168, png},
    {"/static/lib/tuicss/images/bg-yellow-white.png", 165, png},
    {"/static/lib/tuicss/images/scroll-blue.png", 166, png},
    {"/static/lib/tuicss/images/scroll-cyan.png", 168, png},
    {"/static/lib/tuicss/images/scroll-green.png", 167, png},
    {"/static/lib/tuicss/images/scroll-orange.png", 167, png},
    {"/static/lib/tuicss/images/scroll-purple.png", 168, png},
    {"/static/lib/tuicss/images/scroll-red.png", 167, png},
    {"/static/lib/tuicss/images/scroll-white.png", 168, png},
    {"/static/lib/tuicss/images/scroll-yellow.png", 167, png},
    {"/static/lib/tuicss/fonts/Perfect DOS VGA 437 Win.ttf", 82676, "font/ttf"},
    {"/static/lib/tuicss/fonts/Perfect DOS VGA 437.ttf", 81192, "font/ttf"},
    {"/static/lib/tuicss/fonts/dos437.txt", 3495, "text/plain; charset=utf-8"},
};

TEST(StaticFiles, TableHoldsTheThirtyFilesInOrder) {
  ASSERT_EQ(staticFileEntries.size(), std::size(expectedRows));
  std::size_t total = 0;
  std::set<std::string_view> bodies;
  for (std::size_t i = 0; i < staticFileEntries.size(); ++i) {
    const StaticFileEntry& entry = staticFileEntries[i];
    const Row& row = expectedRows[i];
    SCOPED_TRACE(std::string(row.path));
    EXPECT_EQ(entry.path, row.path);
    EXPECT_EQ(entry.asset.body.size(), row.size);
    EXPECT_EQ(entry.asset.contentType, row.contentType);
    EXPECT_EQ(entry.asset.contentType, guessContentType(entry.path));
    // Verbatim: the very bytes of the file in the repository.
    EXPECT_TRUE(entry.asset.body == sourceFile(entry.path)) << "body differs from the file";
    EXPECT_TRUE(bodies.insert(entry.asset.body).second) << "body equals an earlier one";
    for (std::size_t j = 0; j < staticFileEntries.size(); ++j) {
      if (j == i) continue;
      EXPECT_FALSE(staticFileEntries[j].path.starts_with(entry.path)) << "prefix of row " << j + 1;
    }
    total += entry.asset.body.size();
  }
  EXPECT_EQ(total, 314478u);
}

TEST(StaticFiles, LookupFindsEveryPathAndRefersToItsBody) {
  for (const StaticFileEntry& entry : staticFileEntries) {
    SCOPED_TRACE(std::string(entry.path));
    StaticAsset asset;
    ASSERT_TRUE(findStaticFile(entry.path, asset));
    EXPECT_EQ(asset.body.data(), entry.asset.body.data());
    EXPECT_EQ(asset.body.size(), entry.asset.body.size());
    EXPECT_EQ(asset.contentType, entry.asset.contentType);
  }
}

TEST(StaticFiles, LookupIsExact) {
  struct Case {
    const char* name;
    std::string_view path;
  };
  const Case cases[] = {
      {"letter case", "/static/lib/HTMX.2.0.7.min.js"},
      {"trailing slash", "/static/lib/htmx.2.0.7.min.js/"},
      {"doubled slash", "/static/lib//htmx.2.0.7.min.js"},
      {"dot segment", "/static/lib/./htmx.2.0.7.min.js"},
      {"dot-dot segment", "/static/lib/tuicss/../htmx.2.0.7.min.js"},
      {"percent-encoded letter", "/static/lib/htmx.2.0.7.min.j%73"},
      {"percent-encoded spaces", "/static/lib/tuicss/fonts/Perfect%20DOS%20VGA%20437.ttf"},
      {"query kept in the path", "/static/lib/htmx.2.0.7.min.js?v=1"},
      {"the folder", "/static/lib/"},
      {"the tuicss folder", "/static/lib/tuicss/"},
      {"a prefix", "/static/lib/htmx"},
      {"without the leading slash", "static/lib/htmx.2.0.7.min.js"},
      {"empty", ""},
      {"trailing NUL", std::string_view("/static/lib/htmx.2.0.7.min.js\0", 30)},
  };
  const StaticAsset untouched{"before", "before"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StaticAsset asset = untouched;
    EXPECT_FALSE(findStaticFile(c.path, asset));
    EXPECT_EQ(asset.body.data(), untouched.body.data());
    EXPECT_EQ(asset.contentType.data(), untouched.contentType.data());
  }
}

constexpr std::string_view bgBlueBlack = "/static/lib/tuicss/images/bg-blue-black.png";

TEST(StaticFiles, AnswersGetAndHead) {
  const std::string body = sourceFile(bgBlueBlack);
  const std::string head = "HTTP/1.1 200 OK\r\ncontent-type: image/png\r\nContent-Length: 166\r\n\r\n";
  ASSERT_EQ(head.size(), 65u);
  struct Case {
    const char* name;
    http::Method method;
    std::string expected;
  };
  const Case cases[] = {
      {"GET", http::Method::get, head + body},
      {"HEAD: the GET's length, no body", http::Method::head, head},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Loopback connection;
    testing::Exchange exchange = connection.run(c.method, std::string(bgBlueBlack), trySendStatic);
    EXPECT_EQ(exchange.sent, true);
    EXPECT_TRUE(exchange.wire == c.expected) << exchange.wire.size() << " bytes";
  }
}

TEST(StaticFiles, DeclinesOtherMethodsAndPathsWithNothingSent) {
  using http::Method;
  struct Case {
    const char* name;
    Method method;
    std::string_view path;
  };
  const Case cases[] = {
      {"POST", Method::post, bgBlueBlack},
      {"PUT", Method::put, bgBlueBlack},
      {"DELETE", Method::del, bgBlueBlack},
      {"TRACE", Method::trace, bgBlueBlack},
      {"OPTIONS", Method::options, bgBlueBlack},
      {"CONNECT", Method::connect, bgBlueBlack},
      {"PATCH", Method::patch, bgBlueBlack},
      {"GET of an unknown path", Method::get, "/static/lib/tuicss/images/bg-blue-black.PNG"},
      {"HEAD of the folder", Method::head, "/static/lib/"},
      {"GET of a page route", Method::get, "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Loopback connection;
    testing::Exchange exchange = connection.run(c.method, std::string(c.path), trySendStatic);
    EXPECT_EQ(exchange.sent, false);
    EXPECT_EQ(exchange.wire, "");
  }
}

TEST(StaticFiles, PeerResetCountsAsAnswered) {
  testing::Loopback connection;
  connection.resetPeer();
  testing::Exchange exchange = connection.run(
      http::Method::get, "/static/lib/tuicss/fonts/Perfect DOS VGA 437 Win.ttf", trySendStatic);
  EXPECT_EQ(exchange.sent, true);
}

}  // namespace
}  // namespace tindrake
