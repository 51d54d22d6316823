#pragma once
// Starts the real executable for end-to-end tests, with its standard output and standard
// error in pipes, and ends it when the test is done.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/patience.hpp"
#include "support/raw_client.hpp"

extern char** environ;

namespace tindrake::testing {

class ServerProcess {
 public:
  // Starts `argv[0]` (looked up on PATH) with the arguments that follow it, in
  // `workingDirectory` when given. When that fails, error() says why and pid() is -1.
  explicit ServerProcess(std::vector<std::string> argv, const std::string& workingDirectory = "") {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
      error_ = std::string("pipe: ") + std::strerror(errno);
      return;
    }
    out_ = out[0];
    if (pipe2(err, O_CLOEXEC) != 0) {
      error_ = std::string("pipe: ") + std::strerror(errno);
      ::close(out[1]);
      return;
    }
    err_ = err[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    if (!workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    int failed = argv.empty() ? EINVAL : posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    if (failed == 0) {
      pid_ = pid;
    } else {
      error_ =
          "cannot start " + (argv.empty() ? std::string("nothing") : argv[0]) + ": " + std::strerror(failed);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
  }
  ~ServerProcess() {
    if (started() && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Empty when the process was started; else why it was not.
  const std::string& error() const { return error_; }
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Reads standard output until `count` bytes came, the process closed it, or the time ran out.
  std::string readOutput(std::size_t count, std::chrono::milliseconds limit = patience) {
    return readFrom(out_, outKept_, count, limit);
  }
  // Reads standard output until the process closes it (it has ended) or the time runs out.
  std::string readOutputToEnd(std::chrono::milliseconds limit = patience) {
    return readFrom(out_, outKept_, SIZE_MAX, limit);
  }
  // Reads standard error until the process closes it (it has ended) or the time runs out.
  std::string readErrorToEnd(std::chrono::milliseconds limit = patience) {
    return readFrom(err_, errKept_, SIZE_MAX, limit);
  }
  // The next line of standard error with its line feed; what came without one when the
  // process closed standard error or the time ran out.
  std::string readErrorLine(std::chrono::milliseconds limit = patience) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t end;
    while ((end = errKept_.find('\n')) == std::string::npos)
      if (!fill(err_, errKept_, deadline)) return take(errKept_, errKept_.size());
    return take(errKept_, end + 1);
  }

  // Sends the signal and waits for the process to end; answers waitpid's status, or -1 when
  // the process was never started, had already been waited for, or did not end in time.
  int signalAndWait(int signal, std::chrono::milliseconds limit = patience) {
    if (!started() || exited_) return -1;
    ::kill(pid_, signal);
    return wait(limit);
  }
  // Waits for the process to end by itself, at most the time given; -1 when it did not (or
  // was never started, or had already been waited for).
  int wait(std::chrono::milliseconds limit = patience) {
    if (!started() || exited_) return -1;
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        status_ = status;
        return status;
      }
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      usleep(10000);
    }
  }
  // Whether the process runs now; reaps it when it has ended.
  bool running() { return started() && !exited_ && wait(std::chrono::milliseconds(0)) == -1; }
  // The status of a process that has ended and been waited for.
  int status() const { return status_; }

  // Waits until a connection to the port succeeds; false when the process ended first or the
  // time ran out.
  bool waitForPort(std::uint16_t port, std::chrono::milliseconds limit = patience) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (running()) {
      if (RawClient(port).connected()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  // Appends what one read gives to `kept`; false at the end of the stream or the deadline.
  static bool fill(int fd, std::string& kept, std::chrono::steady_clock::time_point deadline) {
    if (fd < 0) return false;
    for (;;) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      char buffer[4096];
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      kept.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
  }
  static std::string take(std::string& kept, std::size_t count) {
    std::string got = kept.substr(0, count);
    kept.erase(0, count);
    return got;
  }
  static std::string readFrom(int fd, std::string& kept, std::size_t count, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (kept.size() < count)
      if (!fill(fd, kept, deadline)) break;
    return take(kept, std::min(count, kept.size()));
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string outKept_, errKept_;
  std::string error_;
  bool exited_ = false;
  int status_ = 0;
};

}  // namespace tindrake::testing
