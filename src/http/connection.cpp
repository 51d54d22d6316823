#include "http/connection.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "http/read_buffer.hpp"
#include "http/reader.hpp"
#include "http/write.hpp"

namespace tindrake::http {

namespace {

using asio::ip::tcp;
constexpr auto asTuple = asio::experimental::as_tuple(useAwaitable);

// After a last answer the peer may still be sending; read this much at most, for this long
// at most, so that closing does not reset the connection under the answer.
constexpr std::size_t lingerBytes = 1 << 20;
constexpr auto lingerTime = std::chrono::seconds(2);

// One thread serves every connection, so one buffer takes every read; ReadBuffer keeps what
// a connection must keep beyond it.
char sharedReadBuffer[64 * 1024];

struct Connection {
  Socket socket;
  Handler handler;
  std::uint64_t bodyLimit;
  // The wait for the next request reads its first bytes here. A request this short (most
  // are) leaves the socket drained, so Asio can wait for the next one without re-arming
  // the socket in epoll: a read and a write per request, and no third call.
  std::array<char, 128> start{};
};

// Reads what the socket has now; would_block when it has nothing.
std::error_code readNow(Socket& socket, ReadBuffer& buffer) {
  std::error_code error;
  std::size_t size = socket.read_some(asio::buffer(sharedReadBuffer), error);
  if (!error) buffer.add({sharedReadBuffer, size});
  return error;
}

Awaitable<void> nextTurn() { co_await asio::post(co_await asio::this_coro::executor, useAwaitable); }

// Reads more, waiting for readability when nothing is there. A connection whose bytes keep
// coming must not hold the loop: a second read without a wait between waits for the next
// turn, so that every ready connection is served in every turn. Answers eof when the peer
// has ended its side.
Awaitable<std::error_code> readMore(Socket& socket, ReadBuffer& buffer, bool& readThisTurn) {
  if (readThisTurn) co_await nextTurn();
  readThisTurn = true;
  std::error_code error = readNow(socket, buffer);
  while (error == asio::error::would_block) {
    auto [waitError] = co_await socket.async_wait(Socket::wait_read, asTuple);
    if (waitError) co_return waitError;
    readThisTurn = false;
    error = readNow(socket, buffer);
  }
  co_return error;
}

Awaitable<void> discardInput(Socket& socket) {
  std::size_t discarded = 0;
  for (;;) {
    std::error_code error;
    std::size_t size = socket.read_some(asio::buffer(sharedReadBuffer), error);
    if (error == asio::error::would_block) {
      auto [waitError] = co_await socket.async_wait(Socket::wait_read, asTuple);
      if (waitError) co_return;
      continue;
    }
    discarded += size;
    if (error || discarded >= lingerBytes) co_return;
  }
}

// Sends what is left, stops sending, drains what the peer still sends, then closes.
Awaitable<void> closeGracefully(Socket& socket) {
  using namespace asio::experimental::awaitable_operators;
  std::error_code ignored;
  socket.shutdown(Socket::shutdown_send, ignored);
  Timer timer(socket.get_executor(), lingerTime);
  co_await (discardInput(socket) || timer.async_wait(useAwaitable));
  socket.close(ignored);
}

void reportFailure(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
}

// Reads and answers the requests of a connection whose next request has begun with
// `started` bytes of its start buffer, until it is idle again (true) or is to close (false).
Awaitable<bool> serveRequests(Connection& connection, std::size_t started) {
  Socket& socket = connection.socket;
  ReadBuffer buffer;
  buffer.add({connection.start.data(), started});
  RequestReader reader;
  reader.bodyLimit = connection.bodyLimit;
  bool readThisTurn = false;
  try {
    for (;;) {
      ReadResult result = feed(reader, buffer.input());
      buffer.use(result.used);
      if (result.status == ReadStatus::needMore) {
        std::error_code error = co_await readMore(socket, buffer, readThisTurn);
        if (error == asio::error::eof) {
          if (std::optional<OwnAnswer> last = finish(reader)) co_await writeAll(socket, bytesOf(*last));
        }
        // A reset ends the connection without an answer.
        if (error) co_return false;
        continue;
      }
      if (result.status != ReadStatus::request) {
        std::error_code error = co_await writeAll(socket, bytesOf(result.answer));
        if (error) co_return false;
        if (result.status == ReadStatus::interim) continue;
        // The rest of the stream cannot be trusted to start a request: close after the answer.
        break;
      }
      Reply reply{socket};
      co_await connection.handler(reader.request, reply);
      if (!reader.request.keepAlive) break;
      if (buffer.empty()) co_return true;
      // A pipelined request waits for the next turn, as a second read does.
      co_await nextTurn();
      readThisTurn = false;
      resetReader(reader);
    }
  } catch (const std::exception& failure) {
    // A failed handling, or memory that ran out while reading, ends its connection, never
    // the server; the answers already written still reach the peer.
    reportFailure(failure.what());
  }
  co_await closeGracefully(socket);
  co_return false;
}

void awaitRequest(std::unique_ptr<Connection> connection);

void startServing(std::unique_ptr<Connection> connection, std::size_t started) {
  Connection& ready = *connection;
  try {
    asio::co_spawn(ready.socket.get_executor(), serveRequests(ready, started),
                   [connection = std::move(connection)](std::exception_ptr, bool open) mutable {
                     if (open) awaitRequest(std::move(connection));
                   });
  } catch (const std::bad_alloc& failure) {
    // No memory for the coroutine: this connection closes, the others go on.
    reportFailure(failure.what());
  }
}

void awaitRequest(std::unique_ptr<Connection> connection) {
  Connection& waiting = *connection;
  waiting.socket.async_read_some(
      asio::buffer(waiting.start),
      [connection = std::move(connection)](const std::error_code& error, std::size_t size) mutable {
        // The peer ended or reset the connection between requests: close without an answer.
        if (!error) startServing(std::move(connection), size);
      });
}

}  // namespace

void serveConnection(Socket socket, Handler handler, std::uint64_t bodyLimit) {
  std::error_code ignored;
  socket.non_blocking(true, ignored);
  // Each answer is one write; nothing is gained by holding it back.
  socket.set_option(tcp::no_delay(true), ignored);
  awaitRequest(std::make_unique<Connection>(Connection{std::move(socket), handler, bodyLimit}));
}

}  // namespace tindrake::http
