#pragma once
// A blocking loopback client for end-to-end tests: raw bytes out, raw bytes in.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "support/patience.hpp"

namespace tindrake::testing {

class RawClient {
 public:
  explicit RawClient(std::uint16_t port, const char* address = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, address, &to.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Reads until `count` bytes came, the peer closed, or the time ran out.
  std::string read(std::size_t count, std::chrono::milliseconds limit = patience) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (got.size() < count) {
      if (!waitReadable(deadline)) break;
      char buffer[65536];
      ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - got.size()), 0);
      if (n <= 0) {
        closedByPeer_ = true;
        break;
      }
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  // Reads until the peer closes (or resets) or the time runs out.
  std::string readToEnd(std::chrono::milliseconds limit = patience) { return read(SIZE_MAX, limit); }

  // Reads one answer whose head carries Content-Length (or none, for a bare status line).
  std::string readAnswer(bool headOnly = false) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + patience;
    std::size_t headEnd;
    while ((headEnd = got.find("\r\n\r\n")) == std::string::npos) {
      if (!waitReadable(deadline)) return got;
      char c;
      if (::recv(fd_, &c, 1, 0) <= 0) {
        closedByPeer_ = true;
        return got;
      }
      got.push_back(c);
    }
    std::size_t at = got.find("Content-Length: ");
    if (at == std::string::npos || headOnly) return got;
    std::size_t length = std::stoul(got.substr(at + 16));
    return got + read(length);
  }

  // True when the peer has closed: a read gives end of stream or a reset within the time.
  bool closedWithin(std::chrono::milliseconds limit = patience) {
    if (closedByPeer_) return true;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (waitReadable(deadline)) {
      char buffer[4096];
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
    }
    return false;
  }

  // Ends the connection with a reset rather than an orderly close.
  void reset() {
    linger option{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  bool waitReadable(std::chrono::steady_clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(left.count())) > 0;
  }

  int fd_ = -1;
  bool closedByPeer_ = false;
};

// Waits until a connection to the port succeeds; false when the time runs out.
inline bool waitForPort(std::uint16_t port, std::chrono::milliseconds limit = patience) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (RawClient(port).connected()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace tindrake::testing
