/*
 * Sends an answer's head and body straight away if the socket takes them, and suspends the
 * coroutine only for the remainder. The byte count in WriteProgress links the two steps, running
 * over head and body as one sequence. The buffers refer to the caller's bytes without copying, so
 * these must stay alive until the awaited write ends.
 */
#include "http/write.hpp"

#include <array>

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace tindrake::http {

bool peerHasGone(const std::error_code& error) {
  return error == asio::error::connection_reset || error == asio::error::broken_pipe ||
         error == asio::error::network_reset;
}

WriteProgress writeNow(Socket& socket, std::string_view head, std::string_view body) {
  std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(body)};
  // The socket is non-blocking: most answers leave in this one call, with no trip
  // through the loop.
  WriteProgress progress;
  progress.written = socket.write_some(buffers, progress.error);
  // A full send buffer is no failure: clearing the error with nothing written lets writeAll go on
  // to writeRest.
  if (progress.error == asio::error::would_block) progress = {};
  if (peerHasGone(progress.error)) progress = {head.size() + body.size(), {}};
  return progress;
}

Awaitable<std::error_code> writeRest(Socket& socket, std::string_view head, std::string_view body,
                                     std::size_t written) {
  std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(body)};
  if (written < head.size()) {
    buffers[0] = asio::buffer(head.substr(written));
  } else {
    // With a 200-byte head and 250 bytes written, the body resumes at its byte 50.
    buffers[0] = asio::const_buffer();
    buffers[1] = asio::buffer(body.substr(written - head.size()));
  }
  auto [error, ignored] =
      co_await asio::async_write(socket, buffers, asio::experimental::as_tuple(useAwaitable));
  co_return peerHasGone(error) ? std::error_code() : error;
}

Awaitable<std::error_code> writeAll(Socket& socket, std::string_view head, std::string_view body) {
  WriteProgress progress = writeNow(socket, head, body);
  if (progress.error || progress.written == head.size() + body.size()) co_return progress.error;
  co_return co_await writeRest(socket, head, body, progress.written);
}

}  // namespace tindrake::http
