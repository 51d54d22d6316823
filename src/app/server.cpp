#include "app/server.hpp"

#include <charconv>
#include <cstdio>

#include "app/router.hpp"
#include "platform/trace.hpp"

namespace tindrake {

namespace {

void writeBanner(std::uint16_t port) {
  char digits[8];
  auto end = std::to_chars(digits, digits + sizeof digits, port).ptr;
  // Flushed at once, so a pipe or a file sees it before the port is bound; errors of a
  // closed or full standard output are ignored.
  flockfile(stdout);
  std::fputs("Tindrake web server running on http://127.0.0.1:", stdout);
  std::fwrite(digits, 1, static_cast<std::size_t>(end - digits), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  funlockfile(stdout);
}

}  // namespace

http::Awaitable<void> runServer() {
  AsyncFrame frame("runServer");
  writeBanner(serverPort);
  co_await http::serve(serverSettings, "", serverPort, handleRequest);
}

}  // namespace tindrake
