#include "http/server.hpp"

#include <cerrno>
#include <chrono>
#include <new>
#include <string>

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/failure.hpp"
#include "platform/trace.hpp"

namespace tindrake::http {

namespace {

using asio::ip::tcp;
constexpr auto asTuple = asio::experimental::as_tuple(useAwaitable);

// Accepting again after the process ran out of descriptors or memory.
constexpr auto acceptBackoff = std::chrono::milliseconds(50);

bool lostConnection(const std::error_code& error) {
  // The connection went before it was taken; the next one is unaffected.
  // The list as accept(2) gives it.
  // clang-format off
  switch (error.value()) {
    case EINTR: case ECONNABORTED: case ECONNRESET: case EPIPE: case ENETRESET: case EPROTO:
    case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN: case ENONET: case EHOSTUNREACH:
    case EOPNOTSUPP: case ENETUNREACH: case EPERM:
      return true;
    default:
      return false;
  }
  // clang-format on
}

bool outOfResources(const std::error_code& error) {
  return error.value() == EMFILE || error.value() == ENFILE || error.value() == ENOBUFS ||
         error.value() == ENOMEM;
}

// Takes every connection that is waiting, not one per turn of the loop. Answers the error
// that stopped it; none once no connection is left waiting.
std::error_code acceptWaiting(Acceptor& acceptor, Handler handler, std::uint64_t bodyLimit) {
  for (;;) {
    std::error_code error;
    Socket socket = acceptor.accept(error);
    if (error == asio::error::would_block) return {};
    if (lostConnection(error)) continue;
    if (error) return error;
    try {
      serveConnection(std::move(socket), handler, bodyLimit);
    } catch (const std::bad_alloc&) {
      // That connection is closed; accept again once memory is back, as for descriptors.
      return asio::error::no_memory;
    }
  }
}

}  // namespace

Acceptor listenOn(const Executor& executor, const ServerSettings& settings, std::string_view bindAddress,
                  std::uint16_t port) {
  std::error_code error;
  auto check = [&error] {
    if (error) throw OsError(error);
  };
  asio::ip::address_v4 address = asio::ip::address_v4::any();
  if (!bindAddress.empty()) {
    address = asio::ip::make_address_v4(std::string(bindAddress), error);
    check();
  }
  Acceptor acceptor(executor);
  acceptor.open(tcp::v4(), error);
  check();
  acceptor.set_option(Acceptor::reuse_address(settings.reuseAddress), error);
  check();
  acceptor.bind(tcp::endpoint(address, port), error);
  check();
  acceptor.listen(settings.backlog, error);
  check();
  acceptor.non_blocking(true, error);
  check();
  // Report an aborted connection rather than wait inside accept for the next one.
  acceptor.set_option(Acceptor::enable_connection_aborted(true), error);
  check();
  return acceptor;
}

Awaitable<void> acceptConnections(Acceptor& acceptor, Handler handler, std::uint64_t bodyLimit) {
  AsyncFrame frame("acceptConnections");
  Timer backoff(acceptor.get_executor());
  for (;;) {
    auto [waitError] = co_await acceptor.async_wait(Acceptor::wait_read, asTuple);
    if (waitError) throw OsError(waitError);
    std::error_code error = acceptWaiting(acceptor, handler, bodyLimit);
    if (outOfResources(error)) {
      // Keep serving the open connections; accept again once some have closed.
      backoff.expires_after(acceptBackoff);
      co_await backoff.async_wait(asTuple);
    } else if (error) {
      throw OsError(error);
    }
  }
}

Awaitable<void> serve(ServerSettings settings, std::string_view bindAddress, std::uint16_t port,
                      Handler handler) {
  AsyncFrame frame("serve");
  auto executor = co_await asio::this_coro::executor;
  Acceptor acceptor = listenOn(executor, settings, bindAddress, port);
  co_await acceptConnections(acceptor, handler, settings.bodyLimit);
}

}  // namespace tindrake::http
