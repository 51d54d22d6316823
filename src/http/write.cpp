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

asio::awaitable<std::error_code> writeAll(asio::ip::tcp::socket& socket, std::string_view head,
                                          std::string_view body) {
  std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(body)};
  // The socket is non-blocking: most answers leave in this one call, with no trip
  // through the loop.
  std::error_code error;
  std::size_t written = socket.write_some(buffers, error);
  if (error == asio::error::would_block) error = {}, written = 0;
  if (!error && written < head.size() + body.size()) {
    if (written < head.size()) {
      buffers[0] = asio::buffer(head.substr(written));
    } else {
      buffers[0] = asio::const_buffer();
      buffers[1] = asio::buffer(body.substr(written - head.size()));
    }
    std::tie(error, std::ignore) =
        co_await asio::async_write(socket, buffers, asio::experimental::as_tuple(asio::use_awaitable));
  }
  if (peerHasGone(error)) error = {};
  co_return error;
}

}  // namespace tindrake::http
