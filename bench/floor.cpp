// The bench's floor: the least a one-thread epoll server must do per request on this machine.
//
//   floor PORT --answer FILE
//       answers every request (a head ended by an empty line) with the bytes of FILE.
//   floor PORT --asset PATH HEAD ...
//       answers "GET PATH" from the file that PATH names below /assets/, making the calls a
//       disk-asset request must make: readlink("/proc/self/exe"), getcwd, stat of the folder
//       www/ beside the executable's folder, stat of the file, open, read to the end, close,
//       and one sendmsg of head and body. HEAD is a file that holds the answer's head with
//       "{length}" where the body's length goes. Other paths get a bare 404.
//
// Keep-alive, pipelined requests answered in order, level-triggered epoll: for a client that
// waits for each answer, one read and one write per request.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

constexpr std::string_view notFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

struct AssetHead {
  std::string path;    // the request path, "/assets/..."
  std::string before;  // the head up to the length
  std::string after;   // the head after the length
};

struct Connection {
  std::string input;   // a request begun but not ended by the last read
  std::string output;  // answers the socket did not take yet
};

std::string cannedAnswer;
std::vector<AssetHead> assetHeads;
char readBuffer[64 * 1024];
char fileBuffer[1 << 20];

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "floor: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

std::string readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "floor: cannot read %s\n", path);
    std::exit(1);
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string_view requestPath(std::string_view head) {
  std::size_t first = head.find(' ');
  if (first == std::string_view::npos) return {};
  std::size_t second = head.find(' ', first + 1);
  if (second == std::string_view::npos) return {};
  return head.substr(first + 1, second - first - 1);
}

// The answer to one request for a disk asset: its head, with the body read into
// fileBuffer (`size` bytes); the bare 404 when the path or the file is not there.
std::string answerFile(std::string_view head, std::size_t& size) {
  size = 0;
  std::string_view path = requestPath(head);
  const AssetHead* found = nullptr;
  for (const AssetHead& entry : assetHeads)
    if (entry.path == path) found = &entry;
  if (!found) return std::string(notFound);
  // The folder is computed anew for every request, as Tindrake must.
  char executable[4096];
  ssize_t n = ::readlink("/proc/self/exe", executable, sizeof executable - 1);
  char current[4096];
  if (n <= 0 || !::getcwd(current, sizeof current)) return std::string(notFound);
  std::string_view exe(executable, static_cast<std::size_t>(n));
  std::string_view bin = exe.substr(0, exe.rfind('/'));
  std::string folder(bin.substr(0, bin.rfind('/')));
  folder += "/www";
  struct stat status;
  if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::string(notFound);
  std::string file = folder;
  file += path.substr(std::string_view("/assets").size());
  if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::string(notFound);
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::string(notFound);
  // To the end: a read that answers 0, as a reader that cannot trust the size must.
  for (;;) {
    ssize_t got = ::read(fd, fileBuffer + size, sizeof fileBuffer - size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return found->before + std::to_string(size) + found->after;
}

void watch(int epoll, int fd, std::uint32_t events) {
  struct epoll_event event {};
  event.events = events;
  event.data.fd = fd;
  if (::epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &event) != 0) fail("epoll_ctl");
}

// One write of `parts`; what the socket refuses stays in the connection, and the peer is
// not read again until the socket has taken it. False when the connection is to be closed.
bool writeOut(int epoll, int fd, Connection& connection, const struct iovec* parts, int count) {
  struct msghdr message {};
  message.msg_iov = const_cast<struct iovec*>(parts);
  message.msg_iovlen = static_cast<std::size_t>(count);
  ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
  if (n < 0) {
    if (errno != EAGAIN) return false;
    n = 0;
  }
  std::size_t skip = static_cast<std::size_t>(n);
  for (int i = 0; i < count; ++i) {
    std::size_t length = parts[i].iov_len;
    if (skip >= length) {
      skip -= length;
      continue;
    }
    connection.output.append(static_cast<const char*>(parts[i].iov_base) + skip, length - skip);
    skip = 0;
  }
  if (!connection.output.empty()) watch(epoll, fd, EPOLLOUT);
  return true;
}

// One readable event: one read, every whole request in it answered, one write.
bool serveReadable(int epoll, int fd, Connection& connection) {
  ssize_t n = ::recv(fd, readBuffer, sizeof readBuffer, 0);
  if (n == 0) return false;
  if (n < 0) return errno == EAGAIN || errno == EINTR;
  std::string_view input(readBuffer, static_cast<std::size_t>(n));
  // Where the end of the first head can be: not in bytes already searched.
  std::size_t from = 0;
  if (!connection.input.empty()) {
    from = connection.input.size() < 3 ? 0 : connection.input.size() - 3;
    connection.input.append(input);
    input = connection.input;
  }
  // A client that waits for each answer sends one head per read.
  std::size_t end = input.find("\r\n\r\n", from);
  if (end == std::string_view::npos) {
    connection.input = std::string(input);
    return true;
  }
  std::size_t used = end + 4;
  std::size_t next = input.find("\r\n\r\n", used);
  bool open;
  if (next == std::string_view::npos && assetHeads.empty()) {
    struct iovec part = {cannedAnswer.data(), cannedAnswer.size()};
    open = writeOut(epoll, fd, connection, &part, 1);
  } else if (next == std::string_view::npos) {
    std::size_t size;
    std::string head = answerFile(input.substr(0, used), size);
    struct iovec parts[2] = {{head.data(), head.size()}, {fileBuffer, size}};
    open = writeOut(epoll, fd, connection, parts, 2);
  } else {
    // Pipelined: the answers in order, in one write.
    std::string out;
    for (from = 0; end != std::string_view::npos; end = input.find("\r\n\r\n", from)) {
      if (assetHeads.empty()) {
        out += cannedAnswer;
      } else {
        std::size_t size;
        out += answerFile(input.substr(from, end + 4 - from), size);
        out.append(fileBuffer, size);
      }
      from = used = end + 4;
    }
    struct iovec part = {out.data(), out.size()};
    open = writeOut(epoll, fd, connection, &part, 1);
  }
  std::string kept(input.substr(used));
  connection.input = std::move(kept);
  return open;
}

bool serveWritable(int epoll, int fd, Connection& connection) {
  ssize_t n = ::send(fd, connection.output.data(), connection.output.size(), MSG_NOSIGNAL);
  if (n < 0) return errno == EAGAIN || errno == EINTR;
  connection.output.erase(0, static_cast<std::size_t>(n));
  // Requests that came while the answers waited are read now.
  if (connection.output.empty()) watch(epoll, fd, EPOLLIN);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: floor PORT --answer FILE | floor PORT --asset PATH HEAD ...\n");
    return 2;
  }
  int port = std::atoi(argv[1]);
  if (std::string_view(argv[2]) == "--answer") {
    cannedAnswer = readFile(argv[3]);
  } else {
    for (int i = 2; i < argc; i += 3) {
      if (std::string_view(argv[i]) != "--asset" || i + 2 >= argc) {
        std::fprintf(stderr, "floor: expected --asset PATH HEAD at %s\n", argv[i]);
        return 2;
      }
      std::string head = readFile(argv[i + 2]);
      std::size_t mark = head.find("{length}");
      if (mark == std::string::npos) {
        std::fprintf(stderr, "floor: %s has no {length}\n", argv[i + 2]);
        return 2;
      }
      assetHeads.push_back({argv[i + 1], head.substr(0, mark), head.substr(mark + 8)});
    }
  }
  std::signal(SIGPIPE, SIG_IGN);

  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener < 0) fail("socket");
  int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  struct sockaddr_in address {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) fail("bind");
  if (::listen(listener, 4096) != 0) fail("listen");

  int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll < 0) fail("epoll_create1");
  struct epoll_event event {};
  event.events = EPOLLIN;
  event.data.fd = listener;
  if (::epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &event) != 0) fail("epoll_ctl");

  std::unordered_map<int, Connection> connections;
  struct epoll_event ready[512];
  for (;;) {
    int count = ::epoll_wait(epoll, ready, 512, -1);
    if (count < 0) {
      if (errno == EINTR) continue;
      fail("epoll_wait");
    }
    for (int i = 0; i < count; ++i) {
      int fd = ready[i].data.fd;
      if (fd == listener) {
        // Take every connection that waits.
        for (;;) {
          int client = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (client < 0) break;
          ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
          struct epoll_event added {};
          added.events = EPOLLIN;
          added.data.fd = client;
          if (::epoll_ctl(epoll, EPOLL_CTL_ADD, client, &added) != 0) {
            ::close(client);
            continue;
          }
          connections[client];
        }
        continue;
      }
      auto found = connections.find(fd);
      if (found == connections.end()) continue;
      bool open;
      if (ready[i].events & (EPOLLERR | EPOLLHUP))
        open = false;
      else if (ready[i].events & EPOLLOUT)
        open = serveWritable(epoll, fd, found->second);
      else
        open = serveReadable(epoll, fd, found->second);
      if (!open) {
        ::close(fd);
        connections.erase(found);
      }
    }
  }
}
