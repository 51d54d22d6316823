// The real executable on port 5000: banner, signals, and a port already taken.
#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <netdb.h>

#include "support/raw_client.hpp"
#include "support/server_process.hpp"

namespace tindrake {
namespace {

using testing::RawClient;
using testing::ServerProcess;

constexpr std::string_view banner = "Tindrake web server running on http://127.0.0.1:5000\n";

TEST(Executable, BannerThroughAPipeAndServing) {
  ServerProcess server({TINDRAKE_EXECUTABLE});
  ASSERT_EQ(server.error(), "");
  ASSERT_EQ(banner.size(), 53u);
  // Flushed at once although standard output is a pipe: it comes while the server runs.
  EXPECT_EQ(server.readOutput(banner.size()), banner);
  ASSERT_TRUE(server.waitForPort(5000));
  RawClient client(5000);
  client.send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.readAnswer().size(), 2158u);
  // Serving wrote nothing more: all that standard output holds once the process has ended.
  EXPECT_EQ(WTERMSIG(server.signalAndWait(SIGTERM)), SIGTERM);
  EXPECT_EQ(server.readOutputToEnd(), "");
}

TEST(Executable, ReachableOnEveryIPv4AddressOnly) {
  ServerProcess server({TINDRAKE_EXECUTABLE});
  ASSERT_EQ(server.error(), "");
  ASSERT_TRUE(server.waitForPort(5000));
  // 127.0.0.2 is loopback too, and not the address the banner names.
  RawClient other(5000, "127.0.0.2");
  ASSERT_TRUE(other.connected());
  other.send("GET /counter HTTP/1.1\r\n\r\n");
  EXPECT_NE(other.readAnswer().find("Clicks:</strong> 0</p>"), std::string::npos);

  int six = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (six >= 0) {
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(5000);
    to.sin6_addr = in6addr_loopback;
    EXPECT_NE(::connect(six, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ::close(six);
  }
}

TEST(Executable, InterruptWritesTheTraceAndEndsBySigint) {
  ServerProcess server({TINDRAKE_EXECUTABLE});
  ASSERT_EQ(server.error(), "");
  ASSERT_TRUE(server.waitForPort(5000));
  int status = server.signalAndWait(SIGINT);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  std::string error = server.readErrorToEnd();
  EXPECT_TRUE(error.starts_with("Traceback")) << error;
  EXPECT_TRUE(error.ends_with("\nSIGINT: Interrupted by Ctrl-C.\n")) << error;
}

TEST(Executable, TerminateIsSilent) {
  ServerProcess server({TINDRAKE_EXECUTABLE});
  ASSERT_EQ(server.error(), "");
  ASSERT_TRUE(server.waitForPort(5000));
  int status = server.signalAndWait(SIGTERM);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(server.readErrorToEnd(), "");
  EXPECT_EQ(server.readOutputToEnd(), banner);
}

TEST(Executable, PortInUseIsReportedWithStatusOne) {
  ServerProcess first({TINDRAKE_EXECUTABLE});
  ASSERT_EQ(first.error(), "");
  ASSERT_TRUE(first.waitForPort(5000));
  {
    // Old connections linger in TIME_WAIT: address reuse still lets a later server bind.
    RawClient client(5000);
    client.send("GET / HTTP/1.0\r\n\r\n");
    client.readToEnd();
  }
  ServerProcess second({TINDRAKE_EXECUTABLE});
  ASSERT_EQ(second.error(), "");
  int status = second.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(second.readOutputToEnd(), banner);
  std::string error = second.readErrorToEnd();
  EXPECT_NE(error.find("Error: unhandled exception: Address already in use\n"), std::string::npos) << error;
  EXPECT_NE(error.find("\nAsync traceback:\n"), std::string::npos) << error;
  EXPECT_NE(error.find("\nException message: Address already in use\n"), std::string::npos) << error;
  EXPECT_TRUE(error.ends_with("\n [OSError]\n")) << error;

  EXPECT_EQ(WTERMSIG(first.signalAndWait(SIGTERM)), SIGTERM);
  ServerProcess again({TINDRAKE_EXECUTABLE});
  ASSERT_EQ(again.error(), "");
  ASSERT_TRUE(again.waitForPort(5000)) << "the restarted server did not bind";
  // It serves, so it bound its port rather than failing on the old connection's address.
  RawClient client(5000);
  client.send("GET /time HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(client.readAnswer().starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(again.running()) << "the restarted server should keep running";
}

}  // namespace
}  // namespace tindrake
