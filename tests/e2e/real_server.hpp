#pragma once
// The real executable, started fresh for a test suite, and raw loopback connections to it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

extern char** environ;

namespace tindrake::testing {

constexpr std::uint16_t serverPort = 5000;

// A connected socket to 127.0.0.1:5000 whose reads give up after a few seconds; -1 when
// nothing listens.
inline int connectToServer() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(serverPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  return fd;
}

struct ServerProcess {
  pid_t pid = -1;

  // Starts the executable and waits, a bounded while, until its port takes connections.
  void start(const char* executable) {
    char* argv[] = {const_cast<char*>(executable), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The banner is not what we wait for; keep it out of the test's output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    int error = posix_spawn(&pid, executable, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error(std::string("cannot start ") + executable);
    for (int attempt = 0; attempt < 200; ++attempt) {
      int status;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        throw std::runtime_error("the server ended before its port was open");
      }
      int fd = connectToServer();
      if (fd >= 0) {
        ::close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    stop();
    throw std::runtime_error("the server's port did not open within 5 s");
  }

  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

inline void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads until `count` bytes have come, the peer closes, or the read times out.
inline std::string receive(int fd, std::size_t count) {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < count) {
    ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// Sends the bytes on a new connection and answers the first `count` bytes that come back.
inline std::string exchange(std::string_view request, std::size_t count) {
  int fd = connectToServer();
  if (fd < 0) throw std::runtime_error("the server does not take connections");
  sendAll(fd, request);
  std::string answer = receive(fd, count);
  ::close(fd);
  return answer;
}

}  // namespace tindrake::testing
