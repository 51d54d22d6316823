// Probes a server's fairness: while a flood runs against it, how long a fresh connection
// waits for its answer.
//
//   fairness KIND PORT PROBES INTERVAL_MS TIMEOUT_MS
//
// KIND is the flood, from one connection unless said otherwise:
//   pipeline  "GET /time HTTP/1.1" requests pipelined as fast as the server takes them,
//             its answers read as they come;
//   head      "GET / HTTP/1.1" and then "X: y" header lines for ever (one name, so it never
//             reaches a limit on names);
//   chunked   pipelined chunked PUTs of 1-byte chunks, 1,000 chunks to a request, its
//             answers read as they come;
//   unread    500 connections that pipeline 1,000 "GET /time" each and never read; once
//             all are sent, PROBES is taken as 1.
// Once the flood has run for 0.3 s, a probe opens a fresh connection every INTERVAL_MS, sends
// "GET /time HTTP/1.1\r\n\r\n" and times from the connect to the answer's last byte; one
// without its whole answer after TIMEOUT_MS has failed. The flood stops when the last probe
// has ended, and the process ends by an alarm whatever happens.
//
// Prints one line per probe, "probe N ok MICROSECONDS" or "probe N failed REASON", then
// "flood SECONDS BYTES_SENT BYTES_RECEIVED HOW_IT_ENDED". The flood runs on the first CPU of
// the process's affinity, the probes on the second.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view probeRequest = "GET /time HTTP/1.1\r\n\r\n";
constexpr int unreadClients = 500;
constexpr int unreadRequests = 1000;
constexpr int chunksPerRequest = 1000;
constexpr auto floodLead = std::chrono::milliseconds(300);

std::atomic<bool> floodReady{false};
std::atomic<bool> stopFlood{false};

struct FloodResult {
  double seconds = 0;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  std::string ended = "by-probe-end";
};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fairness: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

void pinToCpu(int index) {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  int seen = 0;
  std::size_t last = CPU_SETSIZE;
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    last = cpu;
    if (seen++ == index) break;
  }
  if (last == CPU_SETSIZE) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(last, &one);
  sched_setaffinity(0, sizeof one, &one);  // 0: the calling thread only
}

sockaddr_in serverAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int connectTo(int port, bool blocking) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) fail("socket");
  sockaddr_in address = serverAddress(port);
  int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (result != 0 && !(errno == EINPROGRESS && !blocking)) fail("connect");
  return fd;
}

std::string repeated(std::string_view piece, std::size_t atLeast) {
  std::string text;
  while (text.size() < atLeast) text += piece;
  return text;
}

// One connection that sends `first` once, then `cycle` again and again, and reads whatever
// comes back, until told to stop, the server closes, or `until`.
FloodResult floodOne(int port, std::string_view first, const std::string& cycle, Clock::time_point until) {
  FloodResult result;
  int fd = connectTo(port, true);
  int flags = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &flags, sizeof flags);
  std::string pending(first);
  std::size_t offset = 0;  // into `pending` while it lasts, then into `cycle`
  std::vector<char> sink(256 * 1024);
  auto start = Clock::now();
  while (!stopFlood.load(std::memory_order_relaxed)) {
    auto now = Clock::now();
    if (now >= until) {
      result.ended = "by-time-limit";
      break;
    }
    if (now - start >= floodLead) floodReady = true;
    pollfd watched{fd, POLLIN | POLLOUT, 0};
    if (::poll(&watched, 1, 50) < 0) {
      if (errno == EINTR) continue;
      fail("poll");
    }
    if (watched.revents & (POLLIN | POLLERR | POLLHUP)) {
      for (;;) {
        ssize_t n = ::recv(fd, sink.data(), sink.size(), MSG_DONTWAIT);
        if (n > 0) {
          result.received += static_cast<std::uint64_t>(n);
          continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) result.ended = "by-server-close";
        break;
      }
      if (result.ended == "by-server-close") break;
    }
    if (watched.revents & POLLOUT) {
      std::string_view out = pending.empty() ? std::string_view(cycle) : std::string_view(pending);
      ssize_t n = ::send(fd, out.data() + offset, out.size() - offset, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        result.ended = "by-server-close";
        break;
      }
      if (n > 0) {
        result.sent += static_cast<std::uint64_t>(n);
        offset += static_cast<std::size_t>(n);
        if (offset == out.size()) {
          offset = 0;
          pending.clear();
        }
      }
    }
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(fd);
  return result;
}

// Many connections that pipeline requests and never read their answers.
FloodResult floodUnread(int port, Clock::time_point until) {
  FloodResult result;
  std::string requests = repeated("GET /time HTTP/1.1\r\n\r\n", unreadRequests * 24);
  struct Client {
    int fd;
    std::size_t offset = 0;
  };
  std::vector<Client> clients;
  int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll < 0) fail("epoll_create1");
  auto start = Clock::now();
  for (int i = 0; i < unreadClients; ++i) {
    clients.push_back({connectTo(port, false)});
    epoll_event event{};
    event.events = EPOLLOUT;
    event.data.u32 = static_cast<std::uint32_t>(i);
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, clients.back().fd, &event) != 0) fail("epoll_ctl");
  }
  int unsent = unreadClients;
  epoll_event ready[512];
  while (!stopFlood.load(std::memory_order_relaxed)) {
    auto now = Clock::now();
    if (now >= until) {
      result.ended = "by-time-limit";
      break;
    }
    // The probe goes once every client has sent all, or after 5 s whatever they sent.
    if (unsent == 0 || now - start >= std::chrono::seconds(5)) floodReady = true;
    int count = ::epoll_wait(epoll, ready, 512, 50);
    for (int i = 0; i < count; ++i) {
      Client& client = clients[ready[i].data.u32];
      if (ready[i].events & (EPOLLERR | EPOLLHUP)) {
        ::epoll_ctl(epoll, EPOLL_CTL_DEL, client.fd, nullptr);
        --unsent;
        continue;
      }
      ssize_t n = ::send(client.fd, requests.data() + client.offset, requests.size() - client.offset,
                         MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        result.sent += static_cast<std::uint64_t>(n);
        client.offset += static_cast<std::size_t>(n);
      }
      if (client.offset == requests.size() || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        ::epoll_ctl(epoll, EPOLL_CTL_DEL, client.fd, nullptr);
        --unsent;
      }
    }
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (Client& client : clients) ::close(client.fd);
  ::close(epoll);
  return result;
}

struct Probe {
  int fd = -1;
  Clock::time_point start;
  bool sent = false;
  std::string answer;
  std::string outcome;  // empty while under way
};

// Whether `answer` holds a whole answer: its head, and as many body bytes as it announces.
bool complete(const std::string& answer, std::string& outcome) {
  std::size_t end = answer.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  std::string head = answer.substr(0, end);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t length = 0;
  std::size_t at = head.find("\r\ncontent-length:");
  if (at != std::string::npos) length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
  if (answer.size() < end + 4 + length) return false;
  outcome = head.compare(0, 12, "http/1.1 200") == 0 ? "ok" : "failed status-" + head.substr(9, 3);
  return true;
}

void runProbes(int port, int total, int intervalMs, int timeoutMs) {
  std::vector<Probe> probes(static_cast<std::size_t>(total));
  int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll < 0) fail("epoll_create1");
  auto interval = std::chrono::milliseconds(intervalMs);
  auto timeout = std::chrono::milliseconds(timeoutMs);
  auto first = Clock::now();
  int opened = 0, ended = 0;
  char buffer[64 * 1024];
  epoll_event ready[64];
  auto finish = [&](Probe& probe, std::string outcome) {
    if (outcome == "ok")
      outcome +=
          " " +
          std::to_string(
              std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - probe.start).count());
    probe.outcome = std::move(outcome);
    ::close(probe.fd);
    ++ended;
  };
  while (ended < total) {
    auto now = Clock::now();
    if (opened < total && now >= first + opened * interval) {
      Probe& probe = probes[static_cast<std::size_t>(opened)];
      probe.start = Clock::now();
      probe.fd = connectTo(port, false);
      epoll_event event{};
      event.events = EPOLLOUT | EPOLLIN;
      event.data.u32 = static_cast<std::uint32_t>(opened);
      if (::epoll_ctl(epoll, EPOLL_CTL_ADD, probe.fd, &event) != 0) fail("epoll_ctl");
      ++opened;
      continue;
    }
    // Sleep until the next probe is due or the oldest under way runs out of time.
    auto wake = opened < total ? first + opened * interval : now + timeout;
    for (Probe& probe : probes)
      if (probe.fd >= 0 && probe.outcome.empty()) wake = std::min(wake, probe.start + timeout);
    auto wait = std::chrono::duration_cast<std::chrono::microseconds>(wake - now).count();
    int waitMs = wait <= 0 ? 0 : static_cast<int>((wait + 999) / 1000);
    int count = ::epoll_wait(epoll, ready, 64, waitMs);
    for (int i = 0; i < count; ++i) {
      Probe& probe = probes[ready[i].data.u32];
      if (!probe.outcome.empty()) continue;
      if (!probe.sent && (ready[i].events & EPOLLOUT)) {
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(probe.fd, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0) {
          finish(probe, std::string("failed connect-") + std::strerror(error));
          continue;
        }
        if (::send(probe.fd, probeRequest.data(), probeRequest.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(probeRequest.size())) {
          finish(probe, "failed send");
          continue;
        }
        probe.sent = true;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u32 = ready[i].data.u32;
        ::epoll_ctl(epoll, EPOLL_CTL_MOD, probe.fd, &event);
      }
      if (probe.sent && (ready[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
        ssize_t n = ::recv(probe.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) probe.answer.append(buffer, static_cast<std::size_t>(n));
        std::string outcome;
        if (complete(probe.answer, outcome))
          finish(probe, outcome);
        else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
          finish(probe, "failed closed");
      }
    }
    now = Clock::now();
    for (Probe& probe : probes)
      if (probe.fd >= 0 && probe.outcome.empty() && now - probe.start >= timeout)
        finish(probe, "failed timeout");
  }
  ::close(epoll);
  for (int i = 0; i < total; ++i)
    std::printf("probe %d %s\n", i + 1, probes[static_cast<std::size_t>(i)].outcome.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: fairness pipeline|head|chunked|unread PORT PROBES INTERVAL_MS TIMEOUT_MS\n");
    return 2;
  }
  std::string_view kind = argv[1];
  int port = std::atoi(argv[2]);
  int probes = std::atoi(argv[3]);
  int intervalMs = std::atoi(argv[4]);
  int timeoutMs = std::atoi(argv[5]);
  if (kind == "unread") probes = 1;
  std::signal(SIGPIPE, SIG_IGN);
  // Whatever the server does, this process and its flood end.
  int bound = (probes * intervalMs + timeoutMs) / 1000 + 30;
  ::alarm(static_cast<unsigned>(bound));
  auto until = Clock::now() + std::chrono::seconds(bound - 5);

  FloodResult flood;
  std::thread flooder([&] {
    pinToCpu(0);
    if (kind == "pipeline") {
      flood = floodOne(port, "", repeated(probeRequest, 64 * 1024), until);
    } else if (kind == "head") {
      flood = floodOne(port, "GET / HTTP/1.1\r\n", repeated("X: y\r\n", 64 * 1024), until);
    } else if (kind == "chunked") {
      std::string request = "PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
      for (int i = 0; i < chunksPerRequest; ++i) request += "1\r\nx\r\n";
      request += "0\r\n\r\n";
      flood = floodOne(port, "", repeated(request, 64 * 1024), until);
    } else if (kind == "unread") {
      flood = floodUnread(port, until);
    } else {
      std::fprintf(stderr, "fairness: unknown flood %s\n", argv[1]);
      std::exit(2);
    }
    floodReady = true;
  });
  pinToCpu(1);
  while (!floodReady) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  runProbes(port, probes, intervalMs, timeoutMs);
  stopFlood = true;
  flooder.join();
  std::printf("flood %.3f %llu %llu %s\n", flood.seconds, static_cast<unsigned long long>(flood.sent),
              static_cast<unsigned long long>(flood.received), flood.ended.c_str());
  return 0;
}
