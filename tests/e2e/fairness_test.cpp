// The real executable on port 5000 while one connection floods it. One thread serves every
// connection, so a connection whose bytes keep coming must yield its turn: a request on
// another connection is answered while the flood goes on, not after it.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "support/peer.hpp"
#include "support/server_process.hpp"
#include "support/tcp_queues.hpp"

namespace tindrake {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Peer;
using testing::ServerProcess;

constexpr std::uint16_t port = 5000;
// The flood's bound: a probe still unanswered then has waited for the flood's end.
constexpr auto floodLimit = 10s;
// How much of the flood the server may read between the probe's request and its answer:
// many turns' worth of any share a fair server would give one connection.
constexpr std::int64_t maxReadBeforeProbe = 16 << 20;

std::string get(std::string_view path) { return "GET " + std::string(path) + " HTTP/1.1\r\n\r\n"; }

// The n-th marked request's path, all of one width: their answers differ only in the digits.
std::string markedPath(std::uint64_t n) {
  char path[32];
  std::snprintf(path, sizeof path, "/flood/%08llu", static_cast<unsigned long long>(n));
  return path;
}

// Where the answer's head ends and how long the whole answer is; 0 while it is incomplete.
std::size_t answerLength(std::string_view bytes) {
  std::size_t headEnd = bytes.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) return 0;
  std::size_t size = headEnd + 4;
  std::size_t at = bytes.substr(0, headEnd).find("Content-Length: ");
  if (at != std::string_view::npos) {
    std::size_t length = 0;
    for (std::size_t i = at + 16; i < headEnd && std::isdigit(static_cast<unsigned char>(bytes[i])); ++i)
      length = length * 10 + static_cast<std::size_t>(bytes[i] - '0');
    size += length;
  }
  return bytes.size() >= size ? size : 0;
}

// The same bytes as `reference`, except for other digits where it has digits.
bool sameButDigits(std::string_view answer, std::string_view reference) {
  if (answer.size() != reference.size()) return false;
  for (std::size_t i = 0; i < answer.size(); ++i)
    if (answer[i] != reference[i] && !(std::isdigit(static_cast<unsigned char>(answer[i])) &&
                                       std::isdigit(static_cast<unsigned char>(reference[i]))))
      return false;
  return true;
}

struct FloodForm {
  const char* name;
  std::string start;                               // sent once, before the units
  std::function<std::string(std::uint64_t)> unit;  // the n-th unit, sent over and over
  // Answers per unit: the first to its marked request, the rest to GET /time; 0 when the
  // flood is answered not at all.
  int answersPerUnit;
};

class Fairness : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<ServerProcess>(std::vector<std::string>{TINDRAKE_EXECUTABLE});
    ASSERT_EQ(server->error(), "");
    ASSERT_TRUE(server->waitForPort(port)) << "the server did not start: " << server->readErrorToEnd();
    Peer peer;
    peer.send(get("/time") + get(markedPath(0)));
    timeAnswer = peer.answer();
    markedAnswer = peer.answer();
    ASSERT_TRUE(timeAnswer.starts_with("HTTP/1.1 200 OK\r\n")) << timeAnswer;
    ASSERT_TRUE(markedAnswer.starts_with("HTTP/1.1 404 Not Found\r\n")) << markedAnswer;
  }
  void TearDown() override {
    if (!server || !server->started()) return;
    int status = server->signalAndWait(SIGTERM);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "the server ended by itself";
    EXPECT_EQ(server->readErrorToEnd(), "");
  }

  std::string marked(std::uint64_t n) const {
    std::string answer = markedAnswer;
    answer.replace(answer.find(markedPath(0)), markedPath(0).size(), markedPath(n));
    return answer;
  }

  std::unique_ptr<ServerProcess> server;
  std::string timeAnswer, markedAnswer;
};

// Sends every byte unless the connection fails; false when it does.
bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

TEST_F(Fairness, AnotherConnectionIsAnsweredWhileOneFloods) {
  // A server that finds itself between requests when a read ends may wait for readiness
  // there and so let others in by chance. The pipelined GETs come in units of 64 KiB, each a
  // marked request padded past 128 bytes, then GET /time, the last one padded to fill the
  // unit: no request ends 128 bytes after a multiple of 64 KiB, where a server that reads
  // 128 bytes first and then 64 KiB at a time would stop. Only a yield of its own lets the
  // probe in.
  auto markedFirst = [](std::uint64_t n) {
    return "GET " + markedPath(n) + " HTTP/1.1\r\nX: " + std::string(200, 'p') + "\r\n\r\n";
  };
  const std::size_t markedSize = markedFirst(0).size();
  const int timeCount = static_cast<int>((65536 - markedSize) / get("/time").size()) - 2;
  std::string timeRequests;
  for (int i = 0; i < timeCount; ++i) timeRequests += get("/time");
  {
    std::size_t fill = 65536 - markedSize - timeRequests.size();
    std::string last = "GET /time HTTP/1.1\r\nX: \r\n\r\n";
    last.insert(last.size() - 4, std::string(fill - last.size(), 'p'));
    timeRequests += last;
  }
  std::string headerLines;
  for (int i = 0; i < 1000; ++i) headerLines += "X: y\r\n";
  // 600 KB a request: a request's end, where a server may stop by chance, is rare.
  std::string chunks;
  for (int i = 0; i < 100000; ++i) chunks += "1\r\nx\r\n";

  const FloodForm forms[] = {
      {"pipelined GET /time, its answers read as they come", "",
       [&](std::uint64_t n) { return markedFirst(n) + timeRequests; }, timeCount + 2},
      // One name over and over: the limit on distinct names is never reached.
      {"a head that never ends", "GET / HTTP/1.1\r\n", [&](std::uint64_t) { return headerLines; }, 0},
      {"pipelined chunked PUTs of one-byte chunks, their answers read as they come", "",
       [&](std::uint64_t n) {
         return "PUT " + markedPath(n) + " HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks +
                "0\r\n\r\n";
       },
       1},
  };

  for (const FloodForm& form : forms) {
    SCOPED_TRACE(form.name);
    Peer flood;
    ASSERT_TRUE(flood.connected());
    const int fd = flood.fd();
    std::atomic<bool> stop{false}, floodBroken{false};
    std::atomic<std::int64_t> sent{0};
    std::atomic<std::uint64_t> answered{0};
    std::string fault;  // the first wrong answer of the flood; written by the reader only

    std::thread sender([&] {
      if (!sendAll(fd, form.start)) floodBroken = true;
      for (std::uint64_t n = 0; !stop && !floodBroken;) {
        std::string batch;
        while (batch.size() < 65536) batch += form.unit(n++);
        if (!sendAll(fd, batch)) {
          if (!stop) floodBroken = true;
          break;
        }
        sent += static_cast<std::int64_t>(batch.size());
      }
    });
    // The flood's own answers, each checked in its place, until the connection ends.
    std::thread reader([&] {
      if (form.answersPerUnit == 0) return;
      std::string buffer;
      std::size_t at = 0;
      std::uint64_t unit = 0;
      int seen = 0;  // answers of the unit so far
      for (;;) {
        char chunk[65536];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          if (!stop) floodBroken = true;
          return;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
        while (std::size_t size = answerLength(std::string_view(buffer).substr(at))) {
          std::string_view answer = std::string_view(buffer).substr(at, size);
          at += size;
          bool right = seen == 0 ? answer == marked(unit) : sameButDigits(answer, timeAnswer);
          if (++seen == form.answersPerUnit) {
            ++unit;
            seen = 0;
          }
          if (!right) {
            fault = "answer " + std::to_string(answered.load()) +
                    " is wrong: " + std::string(answer.substr(0, 300));
            return;
          }
          ++answered;
        }
        if (at > (1 << 20)) {
          buffer.erase(0, at);
          at = 0;
        }
      }
    });
    // Ends the flood: a sender or reader blocked on the socket returns at once.
    auto endFlood = [&] {
      stop = true;
      ::shutdown(fd, SHUT_RDWR);
      sender.join();
      reader.join();
      // A reset, so that the server drops what it has not read of the flood yet.
      flood.reset();
    };

    // How much of the flood the server has read: sent, less what its kernel has not
    // acknowledged or holds unread; -1 while its end of the connection is not listed.
    auto readByServer = [&]() -> std::int64_t {
      std::int64_t total = sent;
      auto unread = testing::unreadByServer(fd);
      if (!unread) return -1;
      return total - static_cast<std::int64_t>(testing::unacknowledged(fd)) -
             static_cast<std::int64_t>(*unread);
    };

    // The server is busy with the flood once it has read a MiB of it.
    const auto deadline = Clock::now() + floodLimit;
    std::int64_t readSoFar;
    while ((readSoFar = readByServer()) < (1 << 20) && !floodBroken && Clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    if (readSoFar < (1 << 20)) {
      endFlood();
      ADD_FAILURE() << "the server did not take up the flood: it read " << readSoFar << " of " << sent
                    << " bytes sent; " << fault;
      continue;
    }

    Peer probe;
    const std::int64_t readBefore = readByServer();
    probe.send(get("/time"));
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    std::string answer = probe.answer(std::max(left, 0ms));
    const bool duringFlood = !floodBroken && sameButDigits(answer, timeAnswer);
    // What the server read of the flood between the probe's request and its answer: a
    // server that takes turns reads a few shares of the flood, one that does not reads on
    // until the flood's bytes fail to come in time by chance.
    const std::int64_t readMeanwhile = readByServer() - readBefore;
    endFlood();

    EXPECT_FALSE(floodBroken) << "the flood's connection ended before the probe was answered";
    EXPECT_EQ(fault, "");
    if (form.answersPerUnit > 0) {
      EXPECT_GT(answered.load(), 0u);
    }
    if (!duringFlood) {
      answer += probe.answer();
      ADD_FAILURE() << "the probe was not answered while the flood went on, "
                    << (sameButDigits(answer, timeAnswer) ? "only after it ended"
                                                          : "not even after it ended: " + answer);
    } else {
      EXPECT_LE(readMeanwhile, maxReadBeforeProbe) << "the probe waited while the server read the flood on";
      std::printf(
          "%s: the probe was answered after the server read %lld bytes more of the flood; %llu of the "
          "flood's answers checked\n",
          form.name, static_cast<long long>(readMeanwhile), static_cast<unsigned long long>(answered.load()));
    }
  }

  // The server goes on serving.
  Peer after;
  after.send(get("/time"));
  EXPECT_TRUE(sameButDigits(after.answer(), timeAnswer));
}

}  // namespace
}  // namespace tindrake
