#include "http/server.hpp"

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "http/reader.hpp"
#include "http/write.hpp"
#include "platform/failure.hpp"
#include "platform/trace.hpp"

namespace tindrake::http {

namespace {

using asio::ip::tcp;
constexpr auto asTuple = asio::experimental::as_tuple(asio::use_awaitable);

// After an own answer the peer may still be sending; read this much at most, for this long
// at most, so that closing does not reset the connection under the answer.
constexpr std::size_t lingerBytes = 1 << 20;
constexpr auto lingerTime = std::chrono::seconds(2);
// Accepting again after the process ran out of descriptors or memory.
constexpr auto acceptBackoff = std::chrono::milliseconds(50);

// One thread serves every connection, so one read buffer serves them all: bytes that a
// connection must keep beyond a read are copied into its own `pending`.
char readBuffer[64 * 1024];

// Reads what is there into the shared buffer; would_block when nothing is.
std::error_code readNow(tcp::socket& socket, std::string_view& bytes) {
  std::error_code error;
  std::size_t n = socket.read_some(asio::buffer(readBuffer), error);
  bytes = std::string_view(readBuffer, n);
  return error;
}

// Reads what is there, waiting for readability first when nothing is. Answers the bytes,
// or an error (eof when the peer has ended its side).
asio::awaitable<std::error_code> readSome(tcp::socket& socket, std::string_view& bytes) {
  for (;;) {
    std::error_code error = readNow(socket, bytes);
    if (error != asio::error::would_block) co_return error;
    auto [waitError] = co_await socket.async_wait(tcp::socket::wait_read, asTuple);
    if (waitError) co_return waitError;
  }
}

asio::awaitable<void> discardInput(tcp::socket& socket) {
  std::size_t discarded = 0;
  std::string_view bytes;
  while (discarded < lingerBytes && !co_await readSome(socket, bytes)) discarded += bytes.size();
}

// Sends what is left, stops sending, drains what the peer still sends, then closes.
asio::awaitable<void> closeGracefully(tcp::socket& socket) {
  using namespace asio::experimental::awaitable_operators;
  std::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  asio::steady_timer timer(socket.get_executor(), lingerTime);
  co_await (discardInput(socket) || timer.async_wait(asio::use_awaitable));
  socket.close(ignored);
}

asio::awaitable<void> yieldTurn() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

void reportFailure(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
}

struct Connection {
  tcp::socket socket;
  // The wait for the next request reads its first bytes here. A request this short (most
  // are) leaves the socket drained, so Asio can wait for the next one without re-arming
  // the socket in epoll: a read and a write per request, and no third call.
  std::array<char, 128> start;
};

// Reads and answers requests from a connection whose next request has begun with `first`,
// until it is idle again (every byte used, nothing of a next request begun): true, or false
// to close.
asio::awaitable<bool> serveReadable(tcp::socket& socket, std::string_view first, Handler handler,
                                    std::uint64_t bodyLimit) {
  try {
  RequestReader reader;
  reader.bodyLimit = bodyLimit;
  // Bytes read but not yet used, kept only while a request is partly read or pipelined;
  // those before `consumed` are used already (dropped once per read, not once per request).
  std::string pending;
  std::size_t consumed = 0;
  bool needBytes = false;
  // A connection whose bytes keep coming must not hold the loop: after a read that did not
  // complete a request, the next read waits for the next turn.
  bool readThisTurn = false;

  for (bool firstRound = true;; firstRound = false) {
    std::string_view input = firstRound ? first : std::string_view(pending).substr(consumed);
    if (needBytes) {
      if (readThisTurn) co_await yieldTurn();
      std::string_view bytes;
      // Whatever came after `first` is likely there already; only a request partly read
      // waits here.
      std::error_code error = readNow(socket, bytes);
      readThisTurn = true;
      if (error == asio::error::would_block) {
        error = co_await readSome(socket, bytes);
        readThisTurn = false;
      }
      if (error == asio::error::eof) {
        ReadResult last = finish(reader);
        if (last.status == ReadStatus::reject) co_await writeAll(socket, last.answer);
        co_return false;
      }
      if (error) co_return false;  // a reset ends the connection without an answer
      if (pending.empty()) {
        input = bytes;
      } else {
        pending.erase(0, consumed);
        consumed = 0;
        pending.append(bytes);
        input = pending;
      }
    }

    // Until the bytes are in `pending`, they lie in the buffer that every connection reads
    // into: keep what is left before anything can suspend.
    auto keepRest = [&](std::size_t used) {
      if (!pending.empty() && input.data() == pending.data() + consumed) {
        consumed += used;
        if (consumed == pending.size()) {
          std::string().swap(pending);
          consumed = 0;
        }
      } else {
        pending.assign(input.substr(used));
        consumed = 0;
      }
      input = std::string_view(pending).substr(consumed);
    };

    ReadResult result;
    for (;;) {
      result = feed(reader, input);
      keepRest(result.used);
      if (result.status != ReadStatus::interim) break;
      // The interim write may suspend while other connections read.
      if (co_await writeAll(socket, result.answer)) co_return false;
    }
    needBytes = result.status == ReadStatus::needMore || pending.empty();

    switch (result.status) {
      case ReadStatus::needMore:
        if (pending.empty() && reader.phase == ReadPhase::head && !reader.haveRequestLine &&
            !reader.skippedEmptyLine)
          co_return true;
        continue;
      case ReadStatus::close:
        co_return false;
      case ReadStatus::reject:
        // The rest of the stream cannot be trusted to start a request: answer, then close.
        if (!co_await writeAll(socket, result.answer)) co_await closeGracefully(socket);
        co_return false;
      case ReadStatus::interim:
      case ReadStatus::request:
        break;
    }

    reader.request.socket = &socket;
    co_await handler(reader.request);
    if (!reader.keepAlive) {
      co_await closeGracefully(socket);
      co_return false;
    }
    if (pending.empty()) co_return true;
    // Pipelined requests wait for the next turn, so that every ready connection is served
    // in every turn.
    co_await yieldTurn();
    readThisTurn = false;
    resetReader(reader);
  }
  } catch (const std::exception& failure) {
    // A failed handling, or memory that ran out while reading, ends its connection, never
    // the server. The answers already written still reach the peer.
    reportFailure(failure.what());
  }
  co_await closeGracefully(socket);
  co_return false;
}

// Between requests a connection is its socket and one read of its next request's start: no
// coroutine, no buffer beyond `start`. A coroutine is started only when a request arrives.
void awaitRequest(std::unique_ptr<Connection> connection, Handler handler, std::uint64_t bodyLimit) {
  Connection& waiting = *connection;
  waiting.socket.async_read_some(
      asio::buffer(waiting.start), [connection = std::move(connection), handler, bodyLimit](
                                       const std::error_code& error, std::size_t size) mutable {
        // The peer ended or reset the connection between requests: close without an answer.
        if (error) return;
        Connection& ready = *connection;
        std::string_view first(ready.start.data(), size);
        try {
          asio::co_spawn(ready.socket.get_executor(), serveReadable(ready.socket, first, handler, bodyLimit),
                         [connection = std::move(connection), handler, bodyLimit](std::exception_ptr,
                                                                                  bool open) mutable {
                           if (open) awaitRequest(std::move(connection), handler, bodyLimit);
                         });
        } catch (const std::bad_alloc& failure) {
          // No memory for the coroutine: this connection closes, the others go on.
          reportFailure(failure.what());
        }
      });
}

bool lostConnection(const std::error_code& error) {
  // The connection went before it was taken; the next one is unaffected.
  switch (error.value()) {
    case EINTR: case ECONNABORTED: case ECONNRESET: case EPIPE: case ENETRESET: case EPROTO:
    case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN: case ENONET: case EHOSTUNREACH:
    case EOPNOTSUPP: case ENETUNREACH: case EPERM:
      return true;
    default:
      return false;
  }
}

bool outOfResources(const std::error_code& error) {
  return error.value() == EMFILE || error.value() == ENFILE || error.value() == ENOBUFS ||
         error.value() == ENOMEM;
}

}  // namespace

tcp::acceptor listenOn(const asio::any_io_executor& executor, const ServerSettings& settings,
                       std::string_view bindAddress, std::uint16_t port) {
  std::error_code error;
  asio::ip::address_v4 address = asio::ip::address_v4::any();
  if (!bindAddress.empty()) {
    address = asio::ip::make_address_v4(std::string(bindAddress), error);
    if (error) throw OsError(error);
  }
  tcp::acceptor acceptor(executor);
  auto check = [&] {
    if (error) throw OsError(error);
  };
  acceptor.open(tcp::v4(), error);
  check();
  acceptor.set_option(tcp::acceptor::reuse_address(settings.reuseAddress), error);
  check();
  if (settings.reusePort) {
    int on = 1;
    if (setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0)
      throw OsError(std::error_code(errno, std::generic_category()));
  }
  acceptor.bind(tcp::endpoint(address, port), error);
  check();
  acceptor.listen(settings.backlog, error);
  check();
  acceptor.non_blocking(true, error);
  check();
  // Report an aborted connection rather than wait inside accept for the next one.
  acceptor.set_option(tcp::acceptor::enable_connection_aborted(true), error);
  check();
  return acceptor;
}

asio::awaitable<void> acceptConnections(tcp::acceptor& acceptor, Handler handler,
                                        std::uint64_t bodyLimit) {
  AsyncFrame frame("acceptConnections");
  auto executor = acceptor.get_executor();
  asio::steady_timer backoff(executor);
  for (;;) {
    auto [waitError] = co_await acceptor.async_wait(tcp::acceptor::wait_read, asTuple);
    if (waitError) throw OsError(waitError);
    // Take every connection that is waiting, not one per turn of the loop.
    for (;;) {
      std::error_code error;
      tcp::socket socket = acceptor.accept(error);
      if (!error) {
        socket.non_blocking(true, error);
        // Each answer is one write; nothing is gained by holding it back.
        socket.set_option(tcp::no_delay(true), error);
        try {
          awaitRequest(std::make_unique<Connection>(std::move(socket)), handler, bodyLimit);
          continue;
        } catch (const std::bad_alloc& failure) {
          // That connection closes; accept again once memory is back, as for descriptors.
          reportFailure(failure.what());
          error = asio::error::no_memory;
        }
      }
      if (error == asio::error::would_block) break;
      if (lostConnection(error)) continue;
      if (outOfResources(error)) {
        // Keep serving the open connections; accept again once some have closed.
        backoff.expires_after(acceptBackoff);
        co_await backoff.async_wait(asTuple);
        break;
      }
      throw OsError(error);
    }
  }
}

asio::awaitable<void> serve(ServerSettings settings, std::string_view bindAddress, std::uint16_t port,
                            Handler handler) {
  AsyncFrame frame("serve");
  auto executor = co_await asio::this_coro::executor;
  tcp::acceptor acceptor = listenOn(executor, settings, bindAddress, port);
  co_await acceptConnections(acceptor, handler, settings.bodyLimit);
}

}  // namespace tindrake::http
