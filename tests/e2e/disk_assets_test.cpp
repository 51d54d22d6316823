// The real executable serving a www folder of its own: copied into a temporary tree as
// app/bin/tindrake beside app/www/ and started from another working directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/pages.hpp"
#include "support/file_bytes.hpp"
#include "support/peer.hpp"
#include "support/raw_client.hpp"
#include "support/server_process.hpp"
#include "support/tcp_queues.hpp"

namespace tindrake {
namespace {

namespace fs = std::filesystem;
using testing::RawClient;
using testing::ServerProcess;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

constexpr std::string_view css = "text/css";
constexpr std::string_view octets = "application/octet-stream";

std::string request(std::string_view method, std::string_view target) {
  return std::string(method) + " " + std::string(target) +
         " HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// One answer, read to the close that "Connection: close" asks for.
std::string ask(std::string_view method, std::string_view target) {
  RawClient client(5000);
  if (!client.connected()) return "no connection";
  client.send(request(method, target));
  return client.readToEnd();
}

std::string fileAnswer(std::string_view contentType, const std::string& body, bool head = false) {
  return "HTTP/1.1 200 OK\r\ncontent-type: " + std::string(contentType) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + (head ? "" : body);
}

// What the router sends once both try operations have declined.
std::string declined(std::string_view method, std::string_view path) {
  std::string body = notFoundFragment::render(path);
  return "HTTP/1.1 404 Not Found\r\ncontent-type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + (method == "HEAD" ? "" : body);
}

bool runningAsRoot() { return geteuid() == 0; }

// What to run the server through so that a file of mode 000 is unreadable to it: nothing for
// a user without the power to override modes, setpriv to nobody for root; nullopt when root
// has no setpriv.
std::optional<std::vector<std::string>> unprivilegedRunner() {
  if (!runningAsRoot()) return std::vector<std::string>{};
  if (std::system("command -v setpriv >/dev/null 2>&1") != 0) return std::nullopt;
  return std::vector<std::string>{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
}

std::string htmlAnswer(const std::string& body) {
  return "HTTP/1.1 200 OK\r\ncontent-type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

class AssetTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/tindrake-assets-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    top = fs::canonical(name);
    // Open to the unprivileged user that some tests serve as.
    fs::permissions(top, fs::perms(0755));
    // Long enough that the executable's link does not fit a first small buffer, and with
    // bytes that pass into the folder's path unchanged.
    app = top / std::string(200, 'd') / "my app 100%\\x";
    fs::create_directories(app / "bin");
    fs::copy_file(TINDRAKE_EXECUTABLE, app / "bin" / "tindrake");
    elsewhere = top / "elsewhere";
    fs::create_directories(elsewhere);
    www = app / "www";
  }
  void TearDown() override {
    server.reset();
    std::error_code ignored;
    // A user without the power to override modes cannot empty a closed folder.
    if (fs::exists(www / "locked", ignored)) fs::permissions(www / "locked", fs::perms(0755), ignored);
    fs::remove_all(top, ignored);
  }

  void put(const std::string& relative, const std::string& bytes) {
    fs::create_directories((www / relative).parent_path());
    std::ofstream(www / relative, std::ios::binary) << bytes;
  }

  // Starts the copy from the other folder, through `runner` when given; fails when it does
  // not start or its port does not come up.
  ::testing::AssertionResult start(std::vector<std::string> runner = {}) {
    runner.push_back((app / "bin" / "tindrake").string());
    server = std::make_unique<ServerProcess>(runner, elsewhere.string());
    if (!server->error().empty()) return ::testing::AssertionFailure() << server->error();
    if (!server->waitForPort(5000))
      return ::testing::AssertionFailure() << "the port did not come up: " << server->readErrorToEnd();
    return ::testing::AssertionSuccess();
  }

  // The next line the server writes to standard error.
  std::string errorLine() { return server->readErrorLine(); }
  // Ends the server; what it wrote to standard error that was not read yet.
  std::string errorsAtEnd() {
    server->signalAndWait(SIGTERM);
    return server->readErrorToEnd();
  }

  fs::path top, app, elsewhere, www;
  std::unique_ptr<ServerProcess> server;
};

struct Case {
  const char* name;
  std::string_view method;
  std::string target;
  std::string expected;
};

TEST_F(AssetTree, AnswersOnlyForRegularFilesInsideTheFolder) {
  std::string everyByte;
  for (int i = 0; i < 300000; ++i) everyByte.push_back(static_cast<char>(i * 7 % 256));
  const std::string site = "body { color: green; }\n";
  put("site.css", site);
  put("css/site.css", "/* nested */\n");
  put("LOGO.PNG", "png");
  put("noext", "no extension");
  put("data.xyz", "unknown extension");
  put(".hidden", "hidden but regular");
  put("empty.txt", "");
  put("bytes.bin", everyByte);
  put("caf\xc3\xa9.txt", "accent");
  put("%2e%2e/x", "literal name");
  put("a..b.png", "has two dots");
  put("...", "three dots");
  put("x/keep", "");
  put("y", "reached only through x/..");
  put("back\\slash.txt", "backslash");
  put("sub/inner.txt", "inner");
  std::ofstream(app / "secret.txt") << "outside the folder";
  fs::create_symlink("site.css", www / "link.js");
  fs::create_symlink("../secret.txt", www / "outside.txt");
  fs::create_symlink("sub", www / "folder-link");
  fs::create_symlink("missing.css", www / "dangling.css");
  fs::create_symlink("/dev/null", www / "null.txt");
  ASSERT_EQ(mkfifo((www / "pipe.txt").c_str(), 0644), 0);
  ASSERT_TRUE(start());

  const std::string nul("/assets/site.css\0.png", 21);
  const Case cases[] = {
      {"a file", "GET", "/assets/site.css", fileAnswer(css, site)},
      {"HEAD carries the length and no body", "HEAD", "/assets/site.css", fileAnswer(css, site, true)},
      {"doubled slash after the prefix", "GET", "/assets//css/site.css", fileAnswer(css, "/* nested */\n")},
      {"dot component", "GET", "/assets/./css/site.css", fileAnswer(css, "/* nested */\n")},
      {"doubled slash inside", "GET", "/assets/css//site.css", fileAnswer(css, "/* nested */\n")},
      {"trailing slash-dot", "GET", "/assets/site.css/.", fileAnswer(css, site)},
      {"query ignored", "GET", "/assets/site.css?v=2", fileAnswer(css, site)},
      {"fragment ignored", "GET", "/assets/site.css#top", fileAnswer(css, site)},
      {"upper-case extension", "GET", "/assets/LOGO.PNG", fileAnswer("image/png", "png")},
      {"no extension", "GET", "/assets/noext", fileAnswer(octets, "no extension")},
      {"unknown extension", "GET", "/assets/data.xyz", fileAnswer(octets, "unknown extension")},
      {"hidden file", "GET", "/assets/.hidden", fileAnswer(octets, "hidden but regular")},
      {"empty file", "GET", "/assets/empty.txt", fileAnswer("text/plain; charset=utf-8", "")},
      {"every byte value", "GET", "/assets/bytes.bin", fileAnswer(octets, everyByte)},
      {"bytes above 127 in the name", "GET", "/assets/caf\xc3\xa9.txt",
       fileAnswer("text/plain; charset=utf-8", "accent")},
      {"%2e%2e is a name", "GET", "/assets/%2e%2e/x", fileAnswer(octets, "literal name")},
      {"link served with its own name's type", "GET", "/assets/link.js",
       fileAnswer("application/javascript", site)},
      {"HEAD through a link", "HEAD", "/assets/link.js", fileAnswer("application/javascript", site, true)},
      {"link placed to a file outside", "GET", "/assets/outside.txt",
       fileAnswer("text/plain; charset=utf-8", "outside the folder")},
      {"through a link to a folder", "GET", "/assets/folder-link/inner.txt",
       fileAnswer("text/plain; charset=utf-8", "inner")},

      {"prefix alone", "GET", "/assets/", declined("GET", "/assets/")},
      {"prefix without its slash", "GET", "/assets", declined("GET", "/assets")},
      {"prefix in another case", "GET", "/Assets/site.css", declined("GET", "/Assets/site.css")},
      {"encoded slash", "GET", "/assets%2Fsite.css", declined("GET", "/assets%2Fsite.css")},
      {"climbing out", "GET", "/assets/../secret.txt", declined("GET", "/assets/../secret.txt")},
      {"climbing and back", "GET", "/assets/x/../y", declined("GET", "/assets/x/../y")},
      {"two dots inside a name", "GET", "/assets/a..b.png", declined("GET", "/assets/a..b.png")},
      {"three dots", "GET", "/assets/...", declined("GET", "/assets/...")},
      {"backslash", "GET", "/assets/back\\slash.txt", declined("GET", "/assets/back\\slash.txt")},
      {"NUL byte", "GET", nul, declined("GET", nul)},
      {"NUL byte, HEAD", "HEAD", nul, declined("HEAD", nul)},
      {"trailing slash on a file", "GET", "/assets/site.css/", declined("GET", "/assets/site.css/")},
      {"sub-folder", "GET", "/assets/sub", declined("GET", "/assets/sub")},
      {"sub-folder with slash", "GET", "/assets/sub/", declined("GET", "/assets/sub/")},
      {"link to a folder", "GET", "/assets/folder-link", declined("GET", "/assets/folder-link")},
      {"dangling link", "GET", "/assets/dangling.css", declined("GET", "/assets/dangling.css")},
      {"named pipe", "GET", "/assets/pipe.txt", declined("GET", "/assets/pipe.txt")},
      {"named pipe, HEAD", "HEAD", "/assets/pipe.txt", declined("HEAD", "/assets/pipe.txt")},
      {"link to a device", "GET", "/assets/null.txt", declined("GET", "/assets/null.txt")},
      {"missing file", "GET", "/assets/missing.css", declined("GET", "/assets/missing.css")},
      {"POST", "POST", "/assets/site.css", declined("POST", "/assets/site.css")},
      {"PUT", "PUT", "/assets/site.css", declined("PUT", "/assets/site.css")},
      {"DELETE", "DELETE", "/assets/site.css", declined("DELETE", "/assets/site.css")},
      {"OPTIONS", "OPTIONS", "/assets/site.css", declined("OPTIONS", "/assets/site.css")},
      {"PATCH", "PATCH", "/assets/site.css", declined("PATCH", "/assets/site.css")},
      {"TRACE", "TRACE", "/assets/site.css", declined("TRACE", "/assets/site.css")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ask(c.method, c.target), c.expected);
  }
  EXPECT_EQ(errorsAtEnd(), "");
}

TEST_F(AssetTree, ChangesTakeEffectWithTheNextRequest) {
  ASSERT_TRUE(start());
  const char* path = "/assets/a.txt";
  constexpr std::string_view text = "text/plain; charset=utf-8";
  EXPECT_EQ(ask("GET", path), declined("GET", path)) << "no folder yet";

  put("a.txt", "one");
  EXPECT_EQ(ask("GET", path), fileAnswer(text, "one"));
  put("a.txt", "second");
  EXPECT_EQ(ask("HEAD", path), fileAnswer(text, "second", true));
  EXPECT_EQ(ask("GET", path), fileAnswer(text, "second"));
  fs::remove(www / "a.txt");
  EXPECT_EQ(ask("GET", path), declined("GET", path)) << "file removed";

  put("a.txt", "back");
  fs::rename(www, app / "www-away");
  EXPECT_EQ(ask("GET", path), declined("GET", path)) << "folder moved away";
  std::ofstream(www) << "a regular file named www";
  EXPECT_EQ(ask("GET", path), declined("GET", path)) << "folder is a regular file";
  fs::remove(www);
  fs::create_directory_symlink("www-away", www);
  EXPECT_EQ(ask("GET", path), fileAnswer(text, "back")) << "folder is a link";
  EXPECT_EQ(errorsAtEnd(), "");
}

TEST_F(AssetTree, UnreadableFileAnswersHeadButFailsGet) {
  auto runner = unprivilegedRunner();
  if (!runner) GTEST_SKIP() << "running as root without setpriv: no user for whom a file is unreadable";
  put("secret.txt", "not for you");
  put("open.txt", "for everyone");
  put("locked/inside.txt", "behind a closed folder");
  fs::permissions(www / "secret.txt", fs::perms::none);
  fs::permissions(www / "locked", fs::perms::none);
  ASSERT_TRUE(start(*runner));

  EXPECT_EQ(ask("HEAD", "/assets/secret.txt"), fileAnswer("text/plain; charset=utf-8", "not for you", true));
  {
    RawClient client(5000);
    client.send(request("GET", "/assets/secret.txt"));
    EXPECT_EQ(client.readToEnd(), "") << "a failed read sends nothing and closes";
  }
  EXPECT_EQ(errorLine(), "cannot open: " + (www / "secret.txt").string() + "\n");
  // A path that cannot be examined counts as absent.
  EXPECT_EQ(ask("GET", "/assets/locked/inside.txt"), declined("GET", "/assets/locked/inside.txt"));
  EXPECT_EQ(ask("GET", "/assets/open.txt"), fileAnswer("text/plain; charset=utf-8", "for everyone"))
      << "the server goes on";
  EXPECT_EQ(errorsAtEnd(), "") << "one line for the one failure";
}

// A handling that fails behind pipelined requests ends its connection the way an answer
// that closes does: every answer before it arrives whole, then the end of the stream, not
// a reset that throws away what was still on its way. The request behind the failed one
// carries a body large enough that the server has not read all of it when the handling
// fails, and is never handled.
TEST_F(AssetTree, FailedHandlingClosesAfterTheAnswersBeforeIt) {
  auto runner = unprivilegedRunner();
  if (!runner) GTEST_SKIP() << "running as root without setpriv: no user for whom a file is unreadable";
  std::string sample;
  for (int i = 0; i < 52224; ++i) sample.push_back(static_cast<char>('a' + i % 26));
  put("sample.css", sample);
  put("secret.txt", "not for you");
  fs::permissions(www / "secret.txt", fs::perms::none);
  ASSERT_TRUE(start(*runner));

  auto get = [](std::string_view target) {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: t\r\n\r\n";
  };
  std::string pipeline;
  for (int i = 0; i < 40; ++i) pipeline += get("/assets/sample.css");
  for (int i = 0; i < 3; ++i) pipeline += "POST /counter HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n";
  pipeline += get("/assets/secret.txt");
  pipeline +=
      "POST /counter HTTP/1.1\r\nHost: t\r\nContent-Length: 262144\r\n\r\n" + std::string(262144, 'b');
  testing::Peer client;
  // One write, from a thread of its own: the answers must be read while it lasts.
  std::thread sender([&] { client.send(pipeline); });

  int whole = 0;
  for (int i = 0; i < 40; ++i) whole += client.answer() == fileAnswer(css, sample);
  EXPECT_EQ(whole, 40) << "answers to the GETs before the failure";
  for (int count = 1; count <= 3; ++count) EXPECT_EQ(client.answer(), htmlAnswer(renderCounter(count)));
  EXPECT_EQ(client.untilClosed(), "") << "an answer for the failed request or the one behind it";
  EXPECT_TRUE(client.closedByPeer()) << "the connection stayed open";
  EXPECT_FALSE(client.resetByPeer()) << "the connection was reset, not closed";
  sender.join();
  EXPECT_EQ(errorLine(), "cannot open: " + (www / "secret.txt").string() + "\n");

  // The server goes on, and the request behind the failed one was never handled.
  EXPECT_EQ(ask("GET", "/counter"), htmlAnswer(renderCounter(3)));
  EXPECT_EQ(errorsAtEnd(), "") << "one line for the one failure";
  std::printf("%d of 40 file answers came whole before the failed handling closed its connection with %s\n",
              whole, client.resetByPeer() ? "a reset" : "an end of stream");
}

// Under a cap on its address space, an allocation that fails is a failed handling: one
// line, the connection closed, and the server goes on.
TEST_F(AssetTree, AllocationThatFailsEndsOnlyItsConnection) {
  if (sanitized) GTEST_SKIP() << "the sanitizers reserve more address space than a cap leaves";
  if (std::system("command -v prlimit >/dev/null 2>&1") != 0) GTEST_SKIP() << "no prlimit (util-linux)";
  constexpr std::uint64_t cap = 256 << 20;
  constexpr std::string_view text = "text/plain; charset=utf-8";
  put("small.txt", "small");
  // Sparse: the file takes no room on the disk, but reading it whole takes four caps.
  put("huge.bin", "");
  fs::resize_file(www / "huge.bin", 1 << 30);
  ASSERT_TRUE(start({"prlimit", "--as=" + std::to_string(cap)}));
  ASSERT_EQ(ask("GET", "/assets/small.txt"), fileAnswer(text, "small"))
      << "the server does not serve under the cap";

  {
    testing::Peer client;
    client.send("GET /assets/huge.bin HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_EQ(client.untilClosed(), "") << "an answer to a file that cannot be read into memory";
    EXPECT_TRUE(client.closedByPeer()) << "the connection stayed open";
    EXPECT_FALSE(client.resetByPeer()) << "the connection was reset, not closed";
  }
  EXPECT_EQ(errorLine(), "std::bad_alloc\n");
  EXPECT_EQ(ask("GET", "/"), htmlAnswer(std::string(indexPage))) << "the server goes on";

  // While requests are read: heads of long distinct names, more than the cap holds if the
  // server kept the names. Each connection is served, or closed with a line of its own.
  constexpr std::size_t heads = 8;
  std::string head = "GET / HTTP/1.1\r\n";
  for (std::size_t i = 0; i < 10000; ++i) {
    std::string name(8191, 'n');
    std::string digits = std::to_string(i);
    name.replace(name.size() - digits.size(), digits.size(), digits);
    head += name + ":\r\n";
  }
  std::vector<std::unique_ptr<testing::Peer>> peers;
  for (std::size_t i = 0; i < heads; ++i) peers.push_back(std::make_unique<testing::Peer>());
  std::vector<std::thread> senders;
  for (auto& peer : peers) senders.emplace_back([&head, &peer] { peer->send(head); });
  for (std::thread& sender : senders) sender.join();
  // All heads are unfinished at once: the server has read each to its last byte, or closed it.
  std::vector<int> fds;
  for (auto& peer : peers) fds.push_back(peer->fd());
  ASSERT_TRUE(testing::waitUntilServerHasRead(fds, testing::ServerEnd::mayClose))
      << "the server did not read the heads";
  for (auto& peer : peers) peer->send("\r\n");
  std::size_t served = 0, closed = 0;
  for (auto& peer : peers) {
    std::string answer = peer->answer();
    if (answer == htmlAnswer(std::string(indexPage))) {
      ++served;
    } else {
      EXPECT_EQ(answer, "") << "neither the answer nor nothing";
      EXPECT_EQ(peer->untilClosed(), "");
      closed += peer->closedByPeer();
    }
  }
  EXPECT_EQ(served + closed, heads);
  EXPECT_EQ(ask("GET", "/"), htmlAnswer(std::string(indexPage))) << "the server goes on";
  std::string lines;
  for (std::size_t i = 0; i < closed; ++i) lines += "std::bad_alloc\n";
  EXPECT_EQ(errorsAtEnd(), lines) << "one line for each head closed";
  std::printf("under a cap of %llu bytes: of %zu heads of 80 MB of names, %zu served, %zu closed\n",
              static_cast<unsigned long long>(cap), heads, served, closed);
}

TEST_F(AssetTree, RemovedWorkingDirectoryFailsEveryAssetRequest) {
  put("a.css", "a");
  ASSERT_TRUE(start());
  ASSERT_EQ(ask("GET", "/assets/a.css"), fileAnswer(css, "a"));
  fs::remove(elsewhere);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    RawClient client(5000);
    client.send(request("GET", "/assets/a.css"));
    EXPECT_EQ(client.readToEnd(), "");
    EXPECT_EQ(errorLine(), "No such file or directory\n");
  }
  // Only a request that passes the path tests looks at the folder.
  EXPECT_EQ(ask("GET", "/assets/"), declined("GET", "/assets/"));
  EXPECT_EQ(ask("GET", "/assets/../a.css"), declined("GET", "/assets/../a.css"));
  EXPECT_EQ(errorsAtEnd(), "");
}

// The build's own executable serves the repository's www/ when the build lies beside it.
TEST(BuildTree, ServesTheRepositorysWwwFolder) {
  fs::path www = fs::path(TINDRAKE_EXECUTABLE).parent_path().parent_path() / "www";
  if (!fs::exists(www / "hello.txt")) GTEST_SKIP() << "the build folder does not lie beside www/";
  ServerProcess server({TINDRAKE_EXECUTABLE}, "/");
  ASSERT_EQ(server.error(), "");
  ASSERT_TRUE(server.waitForPort(5000));
  struct Sample {
    const char* name;
    std::string_view contentType;
    std::size_t size;
  };
  const Sample samples[] = {
      {"sample-4k.txt", "text/plain; charset=utf-8", 4096},
      {"sample-51k.css", css, 52224},
  };
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.name);
    std::string body = testing::readFileBytes(www / s.name);
    EXPECT_EQ(body.size(), s.size);
    EXPECT_EQ(ask("GET", std::string("/assets/") + s.name), fileAnswer(s.contentType, body));
  }
}

}  // namespace
}  // namespace tindrake
