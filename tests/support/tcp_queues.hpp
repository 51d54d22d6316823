#pragma once
// How far the server has read a loopback connection, seen from its client end: what the
// client's kernel still holds unacknowledged, and what the server's kernel holds that the
// server has not read yet (from /proc/net/tcp of the test's own network namespace).
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/patience.hpp"

namespace tindrake::testing {

// Bytes sent on the client end that the server's kernel has not acknowledged yet.
inline std::uint64_t unacknowledged(int clientFd) {
  int queued = 0;
  if (::ioctl(clientFd, SIOCOUTQ, &queued) != 0) return UINT64_MAX;
  return static_cast<std::uint64_t>(queued);
}

// Bytes of the connection that lie in the server's kernel unread by the server; nullopt when
// the server's end is not listed (not accepted by the kernel, or already closed).
inline std::optional<std::uint64_t> unreadByServer(int clientFd) {
  sockaddr_in client{}, server{};
  socklen_t size = sizeof client;
  if (::getsockname(clientFd, reinterpret_cast<sockaddr*>(&client), &size) != 0) return std::nullopt;
  size = sizeof server;
  if (::getpeername(clientFd, reinterpret_cast<sockaddr*>(&server), &size) != 0) return std::nullopt;
  // The kernel prints an address as its 32 bits read in host order, and the port in hex.
  auto listed = [](const sockaddr_in& a) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X:%04X", a.sin_addr.s_addr, ntohs(a.sin_port));
    return std::string(text);
  };
  const std::string local = listed(server), remote = listed(client);
  // The table is no snapshot: a line can be missed while others come and go between reads.
  // Read it in large reads, and again when the line is missing.
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::string table;
    int fd = ::open("/proc/net/tcp", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<char> chunk(1 << 20);
    ssize_t n;
    while ((n = ::read(fd, chunk.data(), chunk.size())) > 0)
      table.append(chunk.data(), static_cast<std::size_t>(n));
    ::close(fd);
    std::istringstream lines(table);
    std::string line;
    std::getline(lines, line);  // the column names
    while (std::getline(lines, line)) {
      char slot[16], from[32], to[32];
      unsigned state = 0;
      unsigned long sendQueue = 0, receiveQueue = 0;
      if (std::sscanf(line.c_str(), "%15s %31s %31s %x %lx:%lx", slot, from, to, &state, &sendQueue,
                      &receiveQueue) != 6)
        continue;
      if (from == local && to == remote) return receiveQueue;
    }
  }
  return std::nullopt;
}

// What a connection whose server end has gone means to waitUntilServerHasRead.
enum class ServerEnd : std::uint8_t { mustStayOpen, mayClose };

// Waits until the server has taken every byte sent on each connection: its kernel has
// acknowledged them and the server has read them all. The kernel tells no one when that
// happens, so this looks again every millisecond, for at most the patience. A connection whose
// server end has gone counts as taken with ServerEnd::mayClose, as not yet otherwise.
inline bool waitUntilServerHasRead(const std::vector<int>& clientFds, ServerEnd closed) {
  auto allTaken = [&] {
    for (int fd : clientFds) {
      std::optional<std::uint64_t> unread = unreadByServer(fd);
      if (!unread) {
        if (closed == ServerEnd::mustStayOpen) return false;
        continue;
      }
      if (*unread != 0 || unacknowledged(fd) != 0) return false;
    }
    return true;
  };
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!allTaken()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace tindrake::testing
