// The real executable on port 5000 under hostile peers: load with faults, slow peers, too
// few descriptors, request smuggling, and heads of many long header names. The click
// counter is the canary throughout: a request that was lost, counted twice or smuggled
// shows in its count.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/file_bytes.hpp"
#include "support/peer.hpp"
#include "support/process_memory.hpp"
#include "support/server_process.hpp"
#include "support/tcp_queues.hpp"

namespace tindrake {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Peer;
using testing::ServerProcess;

constexpr std::uint16_t port = 5000;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
const std::string htmxPath = "/static/lib/htmx.2.0.7.min.js";

std::string get(std::string_view path) { return "GET " + std::string(path) + " HTTP/1.1\r\n\r\n"; }
const std::string postCounter = "POST /counter HTTP/1.1\r\nContent-Length: 0\r\n\r\n";

std::string bodyOf(std::string_view answer) {
  std::size_t headEnd = answer.find("\r\n\r\n");
  return headEnd == std::string_view::npos ? std::string() : std::string(answer.substr(headEnd + 4));
}

// The answers of a fresh server, taken once, that every later answer must match.
struct Reference {
  std::string index, htmx, time, notFound;
  std::string counterBefore, counterAfter;  // the counter fragment around its number
  std::string counterHead;                  // the head up to its Content-Length value
  std::int64_t count = 0;

  Reference() {
    Peer peer;
    peer.send(get("/") + get(htmxPath) + get("/time") + get("/counter") + get("/nowhere"));
    index = peer.answer();
    htmx = peer.answer();
    time = peer.answer();
    std::string counter = peer.answer();
    notFound = peer.answer();
    std::string body = bodyOf(counter);
    std::size_t digits = body.find("Clicks:</strong> ") + 17;
    std::size_t end = body.find("</p>", digits);
    counterBefore = body.substr(0, digits);
    counterAfter = body.substr(end);
    count = std::stoll(body.substr(digits, end - digits));
    counterHead = counter.substr(0, counter.find("Content-Length: ") + 16);
  }

  std::string counterAnswer(std::int64_t n) const {
    std::string body = counterBefore + std::to_string(n) + counterAfter;
    return counterHead + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  // The count a counter answer shows, when the answer is exactly a counter answer.
  std::optional<std::int64_t> countIn(const std::string& answer) const {
    std::string body = bodyOf(answer);
    if (!body.starts_with(counterBefore)) return std::nullopt;
    std::int64_t n = std::atoll(body.c_str() + counterBefore.size());
    if (answer != counterAnswer(n)) return std::nullopt;
    return n;
  }

  // The clock answer: the reference's bytes, with other digits where the time stands.
  bool isTime(const std::string& answer) const {
    if (answer.size() != time.size()) return false;
    for (std::size_t i = 0; i < answer.size(); ++i)
      if (answer[i] != time[i] && !(std::isdigit(static_cast<unsigned char>(answer[i])) &&
                                    std::isdigit(static_cast<unsigned char>(time[i]))))
        return false;
    return true;
  }
};

// Each test starts the executable and takes the reference answers; at its end the server
// must still run and must have written nothing to standard error (no handling failed).
class Hostile : public ::testing::Test {
 protected:
  // Under `prlimit --nofile=N:N` when a limit is given.
  void start(rlim_t descriptors = 0) {
    std::vector<std::string> argv;
    if (descriptors > 0)
      argv = {"prlimit", "--nofile=" + std::to_string(descriptors) + ":" + std::to_string(descriptors)};
    argv.push_back(TINDRAKE_EXECUTABLE);
    server = std::make_unique<ServerProcess>(argv);
    ASSERT_EQ(server->error(), "");
    ASSERT_TRUE(server->waitForPort(port)) << "the server did not start: " << server->readErrorToEnd();
    reference.emplace();
  }

  void TearDown() override {
    if (!server || !server->started()) return;
    int status = server->signalAndWait(SIGTERM);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "the server ended by itself";
    EXPECT_EQ(server->readErrorToEnd(), "");
  }

  std::unique_ptr<ServerProcess> server;
  std::optional<Reference> reference;
};

// Raises this process's own descriptor limit; false when it cannot reach `wanted`.
bool raiseOwnDescriptorLimit(rlim_t wanted) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_max < wanted) limit.rlim_max = wanted;  // as root
  limit.rlim_cur = wanted;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Collects the first few wrong answers from every thread.
struct Faults {
  std::mutex lock;
  std::vector<std::string> seen;
  std::atomic<int> count{0};
  void add(std::string what) {
    if (count++ < 10) {
      std::lock_guard hold(lock);
      seen.push_back(std::move(what));
    }
  }
};

TEST_F(Hostile, LoadWithFaultsLosesAndDoublesNothing) {
  constexpr int idleConnections = 2000;
  constexpr rlim_t descriptors = 8192;
  if (!raiseOwnDescriptorLimit(descriptors))
    GTEST_SKIP() << "cannot raise the descriptor limit to " << descriptors;
  ASSERT_NO_FATAL_FAILURE(start(descriptors));
  const Reference& ref = *reference;
  ASSERT_EQ(ref.index.size(), 2158u);
  ASSERT_EQ(bodyOf(ref.htmx), testing::readFileBytes(TINDRAKE_SOURCE_DIR "/static/lib/htmx.2.0.7.min.js"));
  ASSERT_TRUE(ref.time.starts_with("HTTP/1.1 200 OK\r\n"));

  // Idle keep-alive connections, each after one request of its own.
  std::vector<std::unique_ptr<Peer>> idle;
  for (int i = 0; i < idleConnections; ++i) {
    idle.push_back(std::make_unique<Peer>());
    ASSERT_TRUE(idle.back()->connected()) << "connection " << i;
    idle.back()->send(get("/time"));
  }
  for (auto& peer : idle) ASSERT_TRUE(ref.isTime(peer->answer()));

  const auto deadline = Clock::now() + 60s;
  Faults faults;
  std::mutex countsLock;
  std::vector<std::int64_t> counts;  // of every POST answered
  std::atomic<int> answered{0}, halfRequests{0}, halfAnswers{0};

  auto checkAnswer = [&](int kind, const std::string& got) {
    switch (kind) {
      case 0:
        if (got != ref.index) faults.add("wrong index page: " + got.substr(0, 200));
        break;
      case 1:
        if (got != ref.htmx) faults.add("wrong htmx answer of " + std::to_string(got.size()) + " bytes");
        break;
      case 2:
        if (!ref.isTime(got)) faults.add("wrong clock answer: " + got);
        break;
      case 3:
        if (auto n = ref.countIn(got)) {
          std::lock_guard hold(countsLock);
          counts.push_back(*n);
        } else {
          faults.add("wrong counter answer: " + got);
        }
        break;
    }
    ++answered;
  };
  const std::string requests[] = {get("/"), get(htmxPath), get("/time"), postCounter};

  std::vector<std::thread> threads;
  // Keep-alive traffic, one request at a time.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      Peer peer;
      for (int i = 0; i < 4000 && Clock::now() < deadline && faults.count == 0; ++i) {
        int kind = (i + t) % 4;
        peer.send(requests[kind]);
        checkAnswer(kind, peer.answer());
      }
    });
  // Keep-alive traffic, four requests in one write.
  threads.emplace_back([&] {
    Peer peer;
    for (int i = 0; i < 1000 && Clock::now() < deadline && faults.count == 0; ++i) {
      peer.send(requests[0] + requests[1] + requests[2] + requests[3]);
      for (int kind = 0; kind < 4; ++kind) checkAnswer(kind, peer.answer());
    }
  });
  // Half a request, then a reset or a close: a head cut anywhere, or a POST to the
  // counter whose body or chunks never complete. None of them may count.
  const std::string halves[] = {
      "GET " + htmxPath + " HTTP/1.1\r\nHost: 127.0.0.1:5000\r\nAccept: */*\r\n\r\n",
      "POST /counter HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789",
      "POST /counter HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
  };
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000 && Clock::now() < deadline; ++i) {
        const std::string& whole = halves[static_cast<std::size_t>((i + t) % 3)];
        Peer peer;
        peer.send(std::string_view(whole).substr(0, 1 + static_cast<std::size_t>(i) % (whole.size() - 1)));
        if (i % 2) peer.reset();  // else the destructor closes it
        ++halfRequests;
      }
    });
  // Half of a large answer, then a reset: of one answer, or of forty pipelined ones (2 MB)
  // while the server is still writing them.
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500 && Clock::now() < deadline; ++i) {
        Peer peer;
        int pipelined = (i + t) % 2 ? 40 : 1;
        std::string batch;
        for (int k = 0; k < pipelined; ++k) batch += requests[1];
        peer.send(batch);
        std::string half = peer.bytes(ref.htmx.size() / 2);
        if (half != std::string_view(ref.htmx).substr(0, half.size()) || half.size() < ref.htmx.size() / 2)
          faults.add("wrong half of an htmx answer: " + std::to_string(half.size()) + " bytes");
        peer.reset();
        ++halfAnswers;
      }
    });
  for (std::thread& thread : threads) thread.join();

  for (const std::string& fault : faults.seen) ADD_FAILURE() << fault;
  EXPECT_EQ(faults.count, 0);
  EXPECT_LT(Clock::now(), deadline) << "the traffic did not finish in time";

  // Every POST answered counted once: distinct counts, one after the other from the start.
  std::sort(counts.begin(), counts.end());
  std::vector<std::int64_t> expected(counts.size());
  std::iota(expected.begin(), expected.end(), ref.count + 1);
  auto [got, due] = std::mismatch(counts.begin(), counts.end(), expected.begin());
  EXPECT_TRUE(got == counts.end()) << "a POST answered " << *got << " where " << *due << " was due";
  const std::int64_t final = ref.count + static_cast<std::int64_t>(counts.size());

  // Every idle connection is still served, and shows that count.
  for (auto& peer : idle) peer->send(get("/counter"));
  int idleServed = 0;
  for (auto& peer : idle) idleServed += peer->answer() == ref.counterAnswer(final);
  EXPECT_EQ(idleServed, idleConnections);

  std::printf(
      "held %d idle connections; %d answers checked, %zu of them POSTs; survived %d half "
      "requests and %d half-read answers, each ended by a reset or a close\n",
      idleConnections, answered.load(), counts.size(), halfRequests.load(), halfAnswers.load());
}

TEST_F(Hostile, SlowPeersDelayNoOtherConnection) {
  ASSERT_NO_FATAL_FAILURE(start());
  const Reference& ref = *reference;

  // A reader that never reads: 200 answers of 51 KB, 10 MB, pile up behind its full buffers.
  constexpr int piled = 200;
  Peer slowReader;
  std::string batch;
  for (int i = 0; i < piled; ++i) batch += get(htmxPath);
  slowReader.send(batch);

  // The server has begun to write the pile; the reader takes nothing of it yet.
  ASSERT_TRUE(slowReader.waitForBytes()) << "no answer came";

  // A sender of one byte at a time, with other requests served between its bytes: a
  // keep-alive connection and new connections, each answered while the reader still holds
  // its pile and the slow request is incomplete.
  Peer slowSender;
  const std::string slowRequest = get("/time");
  Peer keepAlive;
  int served = 0;
  for (std::size_t sent = 0; sent < slowRequest.size() - 1; ++sent) {
    slowSender.send(slowRequest.substr(sent, 1));
    for (int i = 0; i < 20; ++i) {
      std::string got;
      if (i % 4 == 0) {
        Peer fresh;
        fresh.send(get("/"));
        got = fresh.answer();
      } else {
        keepAlive.send(get("/"));
        got = keepAlive.answer();
      }
      ASSERT_EQ(got, ref.index) << "request " << i << " after " << sent + 1 << " bytes of the slow one";
      ++served;
    }
  }
  ASSERT_FALSE(slowSender.hasBytes()) << "an answer to an incomplete request";
  slowSender.send(slowRequest.substr(slowRequest.size() - 1));
  std::string slowAnswer = slowSender.answer();
  EXPECT_TRUE(ref.isTime(slowAnswer)) << slowAnswer;

  // The reader that never read still gets every byte of its answers once it reads.
  int whole = 0;
  for (int i = 0; i < piled; ++i) whole += slowReader.answer() == ref.htmx;
  EXPECT_EQ(whole, piled);

  std::printf(
      "while a reader that never read held %d answers and a request came one byte at a time, "
      "%d other requests were served\n",
      piled, served);
}

TEST_F(Hostile, OutOfDescriptorsServesTheOpenAndAcceptsAgain) {
  constexpr std::size_t connections = 100;
  constexpr std::size_t closed = 60;
  ASSERT_NO_FATAL_FAILURE(start(64));
  const std::string counter = reference->counterAnswer(reference->count);

  // More connections than the server has descriptors: the kernel completes them all; the
  // server takes what it can.
  std::vector<std::unique_ptr<Peer>> peers;
  for (std::size_t i = 0; i < connections; ++i) {
    peers.push_back(std::make_unique<Peer>());
    ASSERT_TRUE(peers.back()->connected()) << "connection " << i;
  }

  // The connections it took are served while the rest wait.
  for (std::size_t i = 0; i < 20; ++i) peers[i]->send(get("/counter"));
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(peers[i]->answer(), counter) << "connection " << i;
  ASSERT_TRUE(server->running()) << "the server ended";
  // One thread answers requests in the order they come: a taken connection that asked
  // before the first one asks again has its answer by the time the first one has.
  for (std::size_t i = closed; i < connections; ++i) peers[i]->send(get("/counter"));
  peers[0]->send(get("/counter"));
  ASSERT_EQ(peers[0]->answer(), counter);
  int waiting = 0;
  for (std::size_t i = closed; i < connections; ++i) waiting += !peers[i]->hasBytes();
  EXPECT_GT(waiting, 0) << "every connection was taken: the limit did not bind";

  // Once some close, those that waited are taken and answered, and so is a new one.
  peers.erase(peers.begin(), peers.begin() + static_cast<std::ptrdiff_t>(closed));
  std::size_t answered = 0;
  for (auto& peer : peers) answered += peer->answer() == counter;
  EXPECT_EQ(answered, connections - closed);
  Peer fresh;
  fresh.send(get("/time"));
  EXPECT_TRUE(fresh.answer().starts_with("HTTP/1.1 200 OK\r\n"));

  std::printf(
      "under 64 descriptors: %zu connections opened, %d of them waited until %zu closed; then "
      "%zu of the %zu left answered\n",
      connections, waiting, closed, answered, connections - closed);
}

// The classic desync forms: a request hidden where one reader of the stream sees a body
// and another a request. Each case is one write on a new connection; none may count.
TEST_F(Hostile, SmuggledRequestsNeverCount) {
  ASSERT_NO_FATAL_FAILURE(start());
  const Reference& ref = *reference;

  const std::string hidden = "POST /counter HTTP/1.1\r\nContent-Length: 0\r\n\r\n";
  auto chunk = [](std::string_view data) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", data.size());
    return std::string(size) + "\r\n" + std::string(data) + "\r\n";
  };
  const std::string chunked = "Transfer-Encoding: chunked\r\n";
  const std::string badRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 15\r\n\r\n400 Bad Request";
  const std::string lengthRequired =
      "HTTP/1.1 411 Length Required\r\nContent-Length: 24\r\n\r\nContent-Length required.";
  const std::string chunkSizeNotHex =
      "HTTP/1.1 411 Length Required\r\nContent-Length: 71\r\n\r\n"
      "Invalid chunked transfer encoding - chunk data size must be hex encoded";
  const std::string chunkSeparator =
      "HTTP/1.1 400 Bad Request\r\nContent-Length: 44\r\n\r\nBad Request. Encoding separator must be \\r\\n";
  const std::string tooLarge =
      "HTTP/1.1 413 Request Entity Too Large\r\nContent-Length: 28\r\n\r\n413 Request Entity Too Large";
  const std::string invalidLength =
      "HTTP/1.1 400 Bad Request\r\nContent-Length: 36\r\n\r\nBad Request. Invalid Content-Length.";
  const std::string expectationFailed = "HTTP/1.1 417 Expectation Failed\r\n\r\n";

  struct Case {
    const char* name;
    std::string bytes;
    std::string answer;  // every byte the server writes
    bool closes;         // else the connection serves its next request
  };
  const Case cases[] = {
      // Two framings: a front end that takes the other one sees the hidden request.
      {"Content-Length with Transfer-Encoding",
       "POST / HTTP/1.1\r\nContent-Length: 5\r\n" + chunked + "\r\n0\r\n\r\n" + hidden, badRequest, true},
      {"Transfer-Encoding with Content-Length",
       "POST / HTTP/1.1\r\n" + chunked + "Content-Length: 5\r\n\r\n0\r\n\r\n" + hidden, badRequest, true},
      {"Content-Length 0 with Transfer-Encoding on a GET",
       "GET / HTTP/1.1\r\nContent-Length: 0\r\n" + chunked + "\r\n" + chunk(hidden) + "0\r\n\r\n", badRequest,
       true},
      {"two Content-Length lines that differ",
       "POST / HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: " + std::to_string(hidden.size()) +
           "\r\n\r\n" + hidden,
       badRequest, true},
      {"two values in one Content-Length that differ",
       "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(hidden.size()) + ", 0\r\n\r\n" + hidden,
       badRequest, true},
      // Transfer-Encoding that names no chunked coding: the body's end is unknown.
      {"chunked in other letter case",
       "POST / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n" + chunk(hidden) + "0\r\n\r\n", lengthRequired,
       true},
      {"CHUNKED on a GET", "GET / HTTP/1.1\r\nTransfer-Encoding: CHUNKED\r\n\r\n" + hidden, lengthRequired,
       true},
      {"chunked, then identity on a later line",
       "POST / HTTP/1.1\r\n" + chunked + "Transfer-Encoding: identity\r\n\r\n" + chunk(hidden) + "0\r\n\r\n",
       lengthRequired, true},
      {"gzip alone", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n" + hidden, lengthRequired, true},
      {"chunked as a part of another word", "POST / HTTP/1.1\r\nTransfer-Encoding: xchunked\r\n\r\n" + hidden,
       lengthRequired, true},
      // Header lines another reader splits otherwise.
      {"a blank before the colon",
       "POST / HTTP/1.1\r\nTransfer-Encoding : chunked\r\n\r\n" + chunk(hidden) + "0\r\n\r\n", badRequest,
       true},
      {"chunked on a folded line",
       "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n chunked\r\n\r\n" + chunk(hidden) + "0\r\n\r\n",
       badRequest, true},
      {"a bare CR inside the header", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\rX: y\r\n\r\n" + hidden,
       badRequest, true},
      // Chunked forms that are read as chunks: the hidden request is body.
      {"chunked with blanks around it",
       "POST / HTTP/1.1\r\nTransfer-Encoding: \t chunked \r\n\r\n" + chunk(hidden) + "0\r\n\r\n", ref.index,
       false},
      {"chunked listed twice in one line",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, chunked\r\n\r\n" + chunk(hidden) + "0\r\n\r\n",
       ref.index, false},
      {"chunked on two lines",
       "POST / HTTP/1.1\r\n" + chunked + chunked + "\r\n" + chunk(hidden) + "0\r\n\r\n", ref.index, false},
      {"chunked after gzip",
       "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" + chunk(hidden) + "0\r\n\r\n", ref.index,
       false},
      {"a chunked PUT whose body holds a request",
       "PUT /nowhere HTTP/1.1\r\n" + chunked + "\r\n" + chunk(hidden) + "0\r\n\r\n", ref.notFound, false},
      {"a chunked GET whose body holds a request",
       "GET / HTTP/1.1\r\n" + chunked + "\r\n" + chunk(hidden) + "0\r\n\r\n", ref.index, false},
      {"a request in the trailer", "POST / HTTP/1.1\r\n" + chunked + "\r\n0\r\n" + hidden, ref.index, false},
      {"a Content-Length body that holds a request on a GET",
       "GET / HTTP/1.1\r\nContent-Length: " + std::to_string(hidden.size()) + "\r\n\r\n" + hidden, ref.index,
       false},
      // A rejected request, and a hidden one right behind it in the same write.
      {"a method in lower case", "post / HTTP/1.1\r\n\r\n" + hidden, badRequest, true},
      {"a request line of four parts", "POST / / HTTP/1.1\r\n\r\n" + hidden, badRequest, true},
      {"a request line of two parts", "POST /counter\r\n\r\n" + hidden, badRequest, true},
      {"a protocol that is not HTTP", "POST / FTP/1.1\r\n\r\n" + hidden, badRequest, true},
      {"a header line without a colon", "POST / HTTP/1.1\r\nContent-Length 0\r\n\r\n" + hidden, badRequest,
       true},
      {"a request line past the limit", "GET /" + std::string(8200, 'a') + " HTTP/1.1\r\n\r\n" + hidden,
       tooLarge, true},
      {"a Content-Length past the limit", "POST / HTTP/1.1\r\nContent-Length: 8388609\r\n\r\n" + hidden,
       tooLarge, true},
      {"a Content-Length without digits", "POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n" + hidden,
       invalidLength, true},
      {"a POST without a length", "POST / HTTP/1.1\r\n\r\n" + hidden, lengthRequired, true},
      {"an expectation other than 100-continue",
       "POST / HTTP/1.1\r\nExpect: 200-ok\r\nContent-Length: " + std::to_string(hidden.size()) + "\r\n\r\n" +
           hidden,
       expectationFailed, true},
      {"100-continue with two framings",
       "POST /counter HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n" + chunked + "\r\n0\r\n\r\n" +
           hidden,
       badRequest, true},
      {"100-continue, then a chunk size that is not hexadecimal",
       "POST /counter HTTP/1.1\r\nExpect: 100-continue\r\n" + chunked + "\r\nzz\r\n" + hidden,
       "HTTP/1.1 100 Continue\r\n\r\n" + chunkSizeNotHex, true},
      {"a chunk extension", "POST / HTTP/1.1\r\n" + chunked + "\r\n1;x=" + hidden + "\r\nx\r\n0\r\n\r\n",
       chunkSizeNotHex, true},
      {"a chunk size that does not fit 64 bits",
       "POST / HTTP/1.1\r\n" + chunked + "\r\n10000000000000002\r\nab\r\n0\r\n\r\n" + hidden, tooLarge, true},
      {"a chunk longer than its size", "POST / HTTP/1.1\r\n" + chunked + "\r\n1\r\nab\r\n0\r\n\r\n" + hidden,
       chunkSeparator, true},
      {"a chunk separator of LF alone", "POST / HTTP/1.1\r\n" + chunked + "\r\n2\r\nab\n0\r\n\r\n" + hidden,
       chunkSeparator, true},
      // Answered, and closed after the answer: the hidden request behind it is never read.
      {"a protocol without version digits", "POST / HTTP/\r\nContent-Length: 0\r\n\r\n" + hidden, ref.index,
       true},
      {"HTTP/1.0 without keep-alive", "POST / HTTP/1.0\r\nContent-Length: 0\r\n\r\n" + hidden, ref.index,
       true},
      {"Connection: close", "POST / HTTP/1.1\r\nConnection: close\r\nContent-Length: 0\r\n\r\n" + hidden,
       ref.index, true},
  };

  const std::string canary = ref.counterAnswer(ref.count);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer;
    peer.send(c.bytes);
    if (c.closes) {
      EXPECT_EQ(peer.untilClosed(), c.answer);
      EXPECT_TRUE(peer.closedByPeer()) << "the connection stayed open";
    } else {
      // The next request on the connection is read where the body ended, and is the only
      // one answered after the first.
      EXPECT_EQ(peer.answer(), c.answer);
      peer.send(get("/counter"));
      EXPECT_EQ(peer.answer(), canary);
      // One more request: the next bytes are its answer, not one of a hidden request.
      peer.send(get("/nowhere"));
      EXPECT_EQ(peer.answer(), ref.notFound) << "more answers than requests";
    }
    Peer check;
    check.send(get("/counter"));
    ASSERT_EQ(check.answer(), canary) << "a hidden request counted";
  }
  std::printf("%zu smuggling forms refused or read as body; the counter never moved\n", std::size(cases));
}

// A header line "<name>:" of 8192 bytes, the longest allowed, whose name differs from the
// others only in its last digits.
std::string longNameLine(std::size_t i) {
  std::string line(8191, 'n');
  std::string digits = std::to_string(i);
  line.replace(line.size() - digits.size(), digits.size(), digits);
  return line + ":\r\n";
}

// 10000 distinct names of 8191 bytes are within the limits, 80 MB of names while the head
// lasts: a server that kept them would hold that much for every such connection.
TEST_F(Hostile, UnfinishedHeadsOfLongNamesHoldLittleMemory) {
  constexpr std::size_t connections = 10;
  constexpr std::int64_t allowedPerConnection = 1 << 20;
  ASSERT_NO_FATAL_FAILURE(start());
  std::string head = "GET / HTTP/1.1\r\n";
  for (std::size_t i = 0; i < 10000; ++i) head += longNameLine(i);
  const std::int64_t idle = testing::residentBytes(server->pid());
  ASSERT_GT(idle, 0);

  std::vector<std::unique_ptr<Peer>> peers;
  for (std::size_t i = 0; i < connections; ++i) {
    peers.push_back(std::make_unique<Peer>());
    ASSERT_TRUE(peers.back()->connected()) << "connection " << i;
  }
  std::vector<std::thread> senders;
  for (auto& peer : peers) senders.emplace_back([&head, &peer] { peer->send(head); });
  for (std::thread& sender : senders) sender.join();

  // Every byte sent has reached the server's kernel, and the server has read it all.
  std::vector<int> fds;
  for (auto& peer : peers) fds.push_back(peer->fd());
  ASSERT_TRUE(testing::waitUntilServerHasRead(fds, testing::ServerEnd::mustStayOpen))
      << "the server did not read the heads";
  // It answers another connection only between reads, so it has taken in all it read.
  Peer probe;
  probe.send(get("/time"));
  ASSERT_TRUE(reference->isTime(probe.answer()));

  const std::int64_t growth = testing::residentBytes(server->pid()) - idle;
  if (sanitized) {
    std::printf("the sanitizers' own memory hides the server's: %lld bytes more resident, not checked\n",
                static_cast<long long>(growth));
  } else {
    EXPECT_LE(growth, static_cast<std::int64_t>(connections) * allowedPerConnection)
        << "resident memory grew by " << growth / static_cast<std::int64_t>(connections)
        << " bytes per unfinished head";
  }

  // The limit still counts long names that differ only at their end: a 10001st closes.
  peers[0]->send(longNameLine(10000));
  EXPECT_EQ(peers[0]->untilClosed(), "HTTP/1.1 400 Bad Request\r\n\r\n");
  EXPECT_TRUE(peers[0]->closedByPeer());
  // The others end their heads and get their answers.
  for (std::size_t i = 1; i < connections; ++i) peers[i]->send("\r\n");
  int answered = 0;
  for (std::size_t i = 1; i < connections; ++i) answered += peers[i]->answer() == reference->index;
  EXPECT_EQ(answered, static_cast<int>(connections) - 1);
  std::printf("%zu unfinished heads of 10000 names of 8191 bytes: %lld bytes more resident, %lld a head\n",
              connections, static_cast<long long>(growth),
              static_cast<long long>(growth / static_cast<std::int64_t>(connections)));
}

TEST_F(Hostile, DistinctHeaderNamesEndAtTheLimit) {
  ASSERT_NO_FATAL_FAILURE(start());
  auto names = [](std::size_t count, auto name) {
    std::string lines;
    for (std::size_t i = 0; i < count; ++i) lines += name(i) + ": v\r\n";
    return lines;
  };
  auto distinct = [](std::size_t i) { return "h" + std::to_string(i); };
  auto same = [](std::size_t) { return std::string("h"); };
  const std::string refused = "HTTP/1.1 400 Bad Request\r\n\r\n";
  struct Case {
    const char* name;
    std::string headerLines;
    bool served;  // else refused with the bare status line, and closed
  };
  const Case cases[] = {
      {"10000 distinct names", names(10000, distinct), true},
      {"10001 distinct names", names(10001, distinct), false},
      {"one name 20000 times", names(20000, same), true},
      {"10000 distinct names, then the first in upper case", names(10000, distinct) + "H0: v\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer;
    peer.send("GET / HTTP/1.1\r\n" + c.headerLines + "\r\n");
    if (c.served) {
      EXPECT_EQ(peer.answer(), reference->index);
      // The connection serves its next request.
      peer.send(get("/nowhere"));
      EXPECT_EQ(peer.answer(), reference->notFound);
    } else {
      EXPECT_EQ(peer.untilClosed(), refused);
      EXPECT_TRUE(peer.closedByPeer()) << "the connection stayed open";
    }
  }
}

}  // namespace
}  // namespace tindrake
