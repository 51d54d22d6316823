#pragma once
// A loopback connection that reads whole answers from its own buffer, so that pipelined
// answers and large bodies cost few reads. Every wait ends at the event or at its bound.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/patience.hpp"
#include "support/raw_client.hpp"

namespace tindrake::testing {

class Peer {
 public:
  explicit Peer(std::uint16_t port = 5000) : client_(port) {}

  bool connected() const { return client_.connected(); }
  int fd() const { return client_.fd(); }
  void send(std::string_view bytes) { client_.send(bytes); }
  void reset() { client_.reset(); }

  // One answer: its head, then as many bytes as its Content-Length gives (none for a bare
  // status line). What came when the time ran out or the peer closed, if incomplete.
  std::string answer(std::chrono::milliseconds limit = patience) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t headEnd;
    while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill(deadline)) return take(buffer_.size());
    std::string_view head(buffer_.data(), headEnd);
    std::size_t at = head.find("Content-Length: ");
    std::size_t size =
        headEnd + 4 + (at == std::string::npos ? 0 : std::stoul(std::string(head.substr(at + 16))));
    while (buffer_.size() < size)
      if (!fill(deadline)) break;
    return take(std::min(size, buffer_.size()));
  }

  // `count` bytes, or fewer when the time ran out or the peer closed.
  std::string bytes(std::size_t count, std::chrono::milliseconds limit = patience) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (buffer_.size() < count)
      if (!fill(deadline)) break;
    return take(std::min(count, buffer_.size()));
  }

  // Everything until the peer closes; closedByPeer() tells whether it did within the time.
  std::string untilClosed(std::chrono::milliseconds limit = patience) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (fill(deadline)) {}
    return take(buffer_.size());
  }
  // The peer ended the stream, by a close or a reset.
  bool closedByPeer() const { return ended_; }
  // The peer ended it by a reset (no orderly end of stream).
  bool resetByPeer() const { return reset_; }

  // Waits until bytes have come or the peer closed; none are taken. False when the time ran out.
  bool waitForBytes(std::chrono::milliseconds limit = patience) {
    pollfd p{client_.fd(), POLLIN, 0};
    return !buffer_.empty() || ended_ || ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
  }
  // Whether bytes have come already; none are taken, nothing is waited for.
  bool hasBytes() {
    pollfd p{client_.fd(), POLLIN, 0};
    return !buffer_.empty() || ::poll(&p, 1, 0) > 0;
  }

 private:
  bool fill(std::chrono::steady_clock::time_point deadline) {
    if (ended_) return false;
    for (;;) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{client_.fd(), POLLIN, 0};
      int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      char chunk[65536];
      ssize_t n = ::recv(client_.fd(), chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ended_ = true;
        reset_ = n < 0;
        return false;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
  }
  std::string take(std::size_t count) {
    std::string got = buffer_.substr(0, count);
    buffer_.erase(0, count);
    return got;
  }

  RawClient client_;
  std::string buffer_;
  bool ended_ = false;
  bool reset_ = false;
};

}  // namespace tindrake::testing
