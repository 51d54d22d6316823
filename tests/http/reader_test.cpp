// The request reader, driven from byte strings: each case runs whole, byte by byte, and
// split in two at every offset, and must give the same transcript every way.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "http/reader.hpp"

namespace tindrake::http {
namespace {

using Events = std::vector<std::string>;

using enum OwnAnswer;

// The event of an own answer, by its kind.
std::string said(OwnAnswer kind) { return "answer " + std::to_string(static_cast<int>(kind)); }
// The prefix keeps an answer given by finish apart from the same answer given by feed, so a
// transcript shows which of the two produced it.
std::string ended(OwnAnswer kind) { return "end: " + said(kind); }

// Feeds the pieces as a connection would: unused bytes are kept and given again with the
// next piece. With `endOfStream` the peer ends the stream after the last piece.
Events run(const std::vector<std::string_view>& pieces, bool endOfStream) {
  // The transcript: one string per request read, per interim or rejecting answer, and one for the
  // end of the stream if it gets that far. Two runs agree when these lists are equal, whatever the
  // pieces were.
  Events events;
  RequestReader reader;
  std::string pending;
  for (std::string_view piece : pieces) {
    pending.append(piece);
    // One piece can complete several requests, so feed is called again until it asks for more.
    // With "GET /1", "GET /2" and "GET /3" in one piece, the loop reports three events before it
    // takes the next piece.
    for (;;) {
      ReadResult result = feed(reader, pending);
      // This check is what reports an excessive count: the erase below would silently clamp it to
      // the length of `pending`.
      EXPECT_LE(result.used, pending.size());
      // Used bytes go before the status is looked at, since a needMore result can have consumed
      // bytes too; keeping them would feed them twice.
      pending.erase(0, result.used);
      if (result.status == ReadStatus::needMore) break;
      if (result.status == ReadStatus::interim) {
        events.push_back(said(result.answer));
        // An interim answer does not end the request: the reader is not reset, and the next feed
        // goes on with the same one.
        continue;
      }
      if (result.status == ReadStatus::reject) {
        events.push_back(said(result.answer));
        // A rejection ends the transcript at once. Bytes still pending, later pieces and the end
        // of the stream are all ignored.
        return events;
      }
      // The event is built before resetReader clears the way for the next request. A kept
      // connection gives "GET /time", a closing one "GET /time then close".
      events.push_back(std::string(methodName(reader.request.method)) + " " + reader.request.path +
                       (reader.request.keepAlive ? "" : " then close"));
      // Requests that follow a closing one are dropped here, by the driver, so a case can append
      // one to show that it goes unread.
      if (!reader.request.keepAlive) return events;
      resetReader(reader);
    }
  }
  if (endOfStream) {
    // An empty optional means the connection just closes; a value is the answer still owed for a
    // request cut short.
    std::optional<OwnAnswer> last = finish(reader);
    events.push_back(last ? ended(*last) : "end: close");
  }
  return events;
}

// An empty `expected` means that the reader consumed or kept what it was given and still wants
// more, with no answer and no request yet.
struct Case {
  const char* name;
  std::string bytes;
  Events expected;
  bool endOfStream = false;
};

// Whole, byte by byte, and every split in two (the last only for short inputs).
void check(const Case& c) {
  SCOPED_TRACE(c.name);
  // The pieces below are views into the case's own string, so `c` must outlive every run.
  std::string_view bytes = c.bytes;
  EXPECT_EQ(run({bytes}, c.endOfStream), c.expected) << "whole";
  std::vector<std::string_view> single;
  for (std::size_t i = 0; i < bytes.size(); ++i) single.push_back(bytes.substr(i, 1));
  EXPECT_EQ(run(single, c.endOfStream), c.expected) << "byte by byte";
  // Splitting costs one run per offset, each over the whole input, so the work grows with the
  // square of the length: 100 bytes take 99 runs.
  if (bytes.size() > 4096) return;
  // Starting at 1 and ending before the size keeps both halves non-empty.
  for (std::size_t at = 1; at < bytes.size(); ++at) {
    Events split = run({bytes.substr(0, at), bytes.substr(at)}, c.endOfStream);
    // Compared by hand to stop at the first bad offset; an EXPECT_EQ in the loop could report the
    // same fault at hundreds of them.
    if (split != c.expected) {
      ADD_FAILURE() << "split at " << at;
      return;
    }
  }
}

void checkAll(const std::vector<Case>& cases) {
  for (const Case& c : cases) check(c);
}

// `headers` is inserted raw, so each line in it must bring its own line end; the last "\r\n" is
// the empty line that closes the head. Raw insertion is also what lets cases pass malformed lines.
std::string get(std::string_view target, std::string_view headers = "") {
  return "GET " + std::string(target) + " HTTP/1.1\r\n" + std::string(headers) + "\r\n";
}

// A request line is exactly three parts divided by single spaces. "GET  / HTTP/1.1" has four, one
// of them empty, and is refused; "GET  HTTP/1.1" has three with an empty middle and is read with
// an empty path. By default a connection stays open for version 1.1 alone: 1.10 and 2.0 both
// close.
TEST(RequestReader, RequestLines) {
  // Where a sign or a digit is missing the number counts as 0, so "HTTP/1.+1" is version 1.0 and
  // stays open just because of its keep-alive header; the appended "/2" request proves that it
  // does.
  checkAll({
      {"plain GET", get("/"), {"GET /"}},
      {"every method",
       "HEAD / HTTP/1.1\r\n\r\nPUT / HTTP/1.1\r\n\r\nDELETE / HTTP/1.1\r\n\r\n"
       "TRACE / HTTP/1.1\r\n\r\nOPTIONS / HTTP/1.1\r\n\r\nCONNECT / HTTP/1.1\r\n\r\n"
       "PATCH / HTTP/1.1\r\n\r\n",
       {"HEAD /", "PUT /", "DELETE /", "TRACE /", "OPTIONS /", "CONNECT /", "PATCH /"}},
      {"LF-only line ends", "GET /a HTTP/1.1\nHost: x\n\n", {"GET /a"}},
      {"one empty line before the request is skipped", "\r\n" + get("/"), {"GET /"}},
      {"a second empty line is the request line", "\r\n\r\n" + get("/"), {said(badRequest)}},
      {"lower-case method", get("/").replace(0, 3, "get"), {said(badRequest)}},
      {"unknown method", "BREW /pot HTTP/1.1\r\n\r\n", {said(badRequest)}},
      {"protocol not HTTP/", "GET / FTP/1.1\r\n\r\n", {said(badRequest)}},
      {"protocol in other letter case", "GET / hTtP/1.1\r\n\r\n", {"GET /"}},
      {"more than three parts", "GET / x HTTP/1.1\r\n\r\n", {said(badRequest)}},
      {"two spaces make an empty part", "GET  / HTTP/1.1\r\n\r\n", {said(badRequest)}},
      {"two parts", "GET /\r\n\r\n", {said(badRequest)}},
      {"one part", "GET\r\n\r\n", {said(badRequest)}},
      {"empty target", "GET  HTTP/1.1\r\n\r\n", {"GET "}},
      {"version 1.0 closes", "GET / HTTP/1.0\r\n\r\n", {"GET / then close"}},
      {"no version digits count as 0.0", "GET / HTTP/\r\n\r\n", {"GET / then close"}},
      {"version 2 closes", "GET / HTTP/2.0\r\n\r\n", {"GET / then close"}},
      {"any separator between the digits", "GET / HTTP/1-1\r\n\r\n", {"GET /"}},
      {"underscore as the separator", "GET / HTTP/1_1\r\n\r\n", {"GET /"}},
      {"what follows the minor digits is ignored", "GET / HTTP/1.1_0\r\n\r\n", {"GET /"}},
      {"plus is no major digit", "GET / HTTP/+1.1\r\n\r\n", {"GET / then close"}},
      {"plus is no minor digit: 1.0",
       "GET / HTTP/1.+1\r\nConnection: keep-alive\r\n\r\n" + get("/2"),
       {"GET /", "GET /2"}},
      {"1.10 is no 1.1", "GET / HTTP/1.10\r\n\r\n", {"GET / then close"}},
      {"bare CR in the request line", "GET /a\rb HTTP/1.1\r\n\r\n", {said(badRequest)}},
      {"bare CR in a header line", get("/", "Host: a\rb\r\n"), {said(badRequest)}},
      {"pipelined requests answer in order",
       get("/1") + get("/2") + get("/3"),
       {"GET /1", "GET /2", "GET /3"}},
      {"nothing of a rejected request is read again",
       "get / HTTP/1.1\r\nGET /hidden HTTP/1.1\r\n\r\n",
       {said(badRequest)}},
  });
}

TEST(RequestReader, TargetPaths) {
  checkAll({
      {"query cut", get("/counter?x=1"), {"GET /counter"}},
      {"fragment cut", get("/time#top"), {"GET /time"}},
      {"doubled slash kept", get("//x/y"), {"GET //x/y"}},
      {"percent not decoded", get("/a%20b"), {"GET /a%20b"}},
      {"absolute form", get("http://host:5000/p/q?x"), {"GET /p/q"}},
      {"absolute form without a path", get("http://host:5000?x"), {"GET "}},
      {"asterisk", "OPTIONS * HTTP/1.1\r\n\r\n", {"OPTIONS *"}},
      {"authority form", "CONNECT host:443 HTTP/1.1\r\n\r\n", {"CONNECT host:443"}},
  });
}

// A stream that ends inside the head gets no answer, just a close; compare the end inside a body,
// under ContentLength, which is answered.
TEST(RequestReader, HeaderLines) {
  checkAll({
      {"no colon", get("/", "Host\r\n"), {said(badRequest)}},
      {"blank before the colon", get("/", "Host : x\r\n"), {said(badRequest)}},
      {"blank at the line's start", get("/", "Host: x\r\n folded\r\n"), {said(badRequest)}},
      {"empty value", get("/", "X-Empty:\r\n"), {"GET /"}},
      {"the empty line that ends the head, LF only", "GET / HTTP/1.1\r\nA: b\n\n", {"GET /"}},
      {"incomplete head at the end of the stream", "GET / HTTP/1.1\r\nHost: x\r\n", {"end: close"}, true},
      {"incomplete line at the end of the stream", "GET / HT", {"end: close"}, true},
  });
}

// The limit counts a line without its line end, so 8192 bytes pass with CR LF and with LF alone.
// Whichever fault comes first in the line decides the answer: a bare CR right after byte 8192 is a
// bad request, one after byte 8193 comes too late. These inputs exceed 4096 bytes, so check skips
// the two-way splits.
TEST(RequestReader, LineLimits) {
  // The slash and 8178 letters make a target of 8179 bytes; the 13 around it bring the line to
  // 8192.
  std::string target8192 = "/" + std::string(8192 - 14, 'a');  // "GET " and " HTTP/1.1": 13
  // The limit cases mean nothing if this sum is off by one, so the test stops here in that event.
  ASSERT_EQ(("GET " + target8192 + " HTTP/1.1").size(), 8192u);
  std::string header8192 = "X: " + std::string(8192 - 3, 'v');
  checkAll({
      {"request line of 8192 bytes", get(target8192), {"GET " + target8192}},
      {"request line of 8193 bytes", get(target8192 + "a"), {said(tooLarge)}},
      {"request line of 8192 bytes with LF only",
       "GET " + target8192 + " HTTP/1.1\n\n",
       {"GET " + target8192}},
      {"header line of 8192 bytes", get("/", header8192 + "\r\n"), {"GET /"}},
      {"header line of 8193 bytes", get("/", header8192 + "v\r\n"), {said(tooLarge)}},
      {"a bare CR after 8192 bytes comes before the excess",
       get("/", header8192 + "\rv\r\n"),
       {said(badRequest)}},
      {"a bare CR after 8193 bytes comes after it", get("/", header8192 + "v\rv\r\n"), {said(tooLarge)}},
      {"a request line of 8192 bytes and a bare CR",
       "GET " + target8192 + " HTTP/1.1\rx\r\n\r\n",
       {said(badRequest)}},
      {"endless line", std::string(20000, 'a'), {said(tooLarge)}},
  });
}

// Gives "N0: v", "N1: v" and so on, each name different from the others even when letter case is
// ignored.
std::string manyNames(int count) {
  std::string headers;
  for (int i = 0; i < count; ++i) headers += "N" + std::to_string(i) + ": v\r\n";
  return headers;
}

// The limit is on names, not lines, and names are compared without regard to case: "n9999" after
// N0 to N9999 adds nothing to the 10000. Exceeding it yields badRequestBare, an answer distinct
// from the badRequest of malformed lines.
TEST(RequestReader, DistinctHeaderNames) {
  std::string repeated;
  // Twice the limit, so a reader that counted lines instead of names would refuse it.
  for (int i = 0; i < 20000; ++i) repeated += "Same: v\r\n";
  checkAll({
      {"10000 distinct names", get("/", manyNames(10000)), {"GET /"}},
      {"10001 distinct names", get("/", manyNames(10001)), {said(badRequestBare)}},
      {"names differ only in case", get("/", manyNames(10000) + "n9999: w\r\n"), {"GET /"}},
      {"one name repeated 20000 times", get("/", repeated), {"GET /"}},
  });
}

// Nothing is derived from `body`: the caller's headers must announce it, which lets a case give a
// wrong length or none.
std::string post(std::string_view headers, std::string_view body = "") {
  return "POST /counter HTTP/1.1\r\n" + std::string(headers) + "\r\n" + std::string(body);
}

// A following request shows where the body ended: if "hello" were read one byte short, the next
// line would begin "oGET" and be refused. Lengths are judged from the head alone, so 8388608 waits
// for its body while 8388609 is refused before any body byte comes. Repeated values collapse into
// one when equal; differing ones are a bad request even if one of them is invalid as well.
TEST(RequestReader, ContentLength) {
  checkAll({
      {"body read exactly",
       post("Content-Length: 5\r\n", "hello") + get("/next"),
       {"POST /counter", "GET /next"}},
      {"zero", post("Content-Length: 0\r\n"), {"POST /counter"}},
      {"plus sign", post("Content-Length: +5\r\n", "hello"), {"POST /counter"}},
      {"underscores between digits", post("Content-Length: 1_2\r\n", "hello world!"), {"POST /counter"}},
      {"letters after the digits", post("Content-Length: 12abc\r\n", "hello world!"), {"POST /counter"}},
      {"letters only", post("Content-Length: abc\r\n"), {said(invalidContentLength)}},
      {"negative", post("Content-Length: -1\r\n"), {said(invalidContentLength)}},
      {"empty", post("Content-Length:\r\n"), {said(invalidContentLength)}},
      {"the limit itself", post("Content-Length: 8388608\r\n"), {}},
      {"one above the limit", post("Content-Length: 8388609\r\n"), {said(tooLarge)}},
      {"beyond 2^63-1", post("Content-Length: 99999999999999999999999\r\n"), {said(tooLarge)}},
      {"body of any method", get("/", "Content-Length: 3\r\n") + "abc" + get("/2"), {"GET /", "GET /2"}},
      {"stream ends inside the body",
       post("Content-Length: 10\r\n", "abc"),
       {ended(contentLengthMismatch)},
       true},
      {"equal values on two lines count as one",
       post("Content-Length: 3\r\nContent-Length: 3\r\n", "abc"),
       {"POST /counter"}},
      {"equal values in one list", post("Content-Length: 3, 3\r\n", "abc"), {"POST /counter"}},
      {"differing values on two lines",
       post("Content-Length: 3\r\nContent-Length: 4\r\n"),
       {said(badRequest)}},
      {"differing values in one list", post("Content-Length: 3, 4\r\n"), {said(badRequest)}},
      {"the same invalid value twice",
       post("Content-Length: abc\r\nContent-Length: abc\r\n"),
       {said(invalidContentLength)}},
      {"the same invalid value in one list",
       post("Content-Length: abc, abc\r\n"),
       {said(invalidContentLength)}},
      {"an invalid value beside a valid one", post("Content-Length: abc, 3\r\n"), {said(badRequest)}},
      {"with Transfer-Encoding",
       post("Content-Length: 3\r\nTransfer-Encoding: chunked\r\n"),
       {said(badRequest)}},
      {"POST without a length", post(""), {said(lengthRequired)}},
      {"PUT without a length has no body", "PUT /counter HTTP/1.1\r\n\r\n", {"PUT /counter"}},
  });
}

TEST(RequestReader, ContentLengthAtTheLimitIsRead) {
  // Run directly instead of through check, which would also feed more than eight million
  // single-byte pieces.
  Case c{"8388608 body bytes",
         post("Content-Length: 8388608\r\n", std::string(8388608, 'b')) + get("/n"),
         {"POST /counter", "GET /n"}};
  EXPECT_EQ(run({c.bytes}, false), c.expected);
}

// Sizes are hexadecimal and take the prefixes "0x" and "#" as well as underscores: "#1_0" is 16,
// the length of "0123456789abcdef". The hidden GET is 24 bytes, hence the size 18; were the body
// not consumed, it would show up as a request of its own. After each chunk exactly CR LF must
// follow.
TEST(RequestReader, ChunkedBodies) {
  const std::string te = "Transfer-Encoding: chunked\r\n";
  // 800000 is 8388608, the same limit as for Content-Length. At the limit the reader waits for
  // data; one more is refused on the size line. The coding name is matched with its letter case,
  // and a body whose final coding is not "chunked" counts as having no length, even on a GET.
  checkAll({
      {"chunks then the next request",
       post(te, "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n") + get("/next"),
       {"POST /counter", "GET /next"}},
      {"size prefixes and underscores",
       post(te, "0x5\r\nhello\r\n#1_0\r\n0123456789abcdef\r\n0\r\n\r\n"),
       {"POST /counter"}},
      {"trailer fields belong to the body",
       post(te, "0\r\nX-Trailer: 1\r\n\r\n") + get("/n"),
       {"POST /counter", "GET /n"}},
      {"size line not hexadecimal", post(te, "5z\r\nhello\r\n"), {said(chunkSizeNotHex)}},
      {"chunk extension", post(te, "5;x=1\r\nhello\r\n"), {said(chunkSizeNotHex)}},
      {"empty size line", post(te, "\r\n"), {said(chunkSizeNotHex)}},
      {"prefix without digits", post(te, "0x\r\n"), {said(chunkSizeNotHex)}},
      {"separator not CR LF", post(te, "5\r\nhelloXY0\r\n\r\n"), {said(chunkSeparator)}},
      {"separator LF only", post(te, "5\r\nhello\n0\r\n\r\n"), {said(chunkSeparator)}},
      {"chunks past the body limit", post(te, "800000\r\n"), {}},
      {"one chunk past the body limit", post(te, "800001\r\n"), {said(tooLarge)}},
      {"huge size saturates", post(te, "fffffffffffffffffffffffff\r\n"), {said(tooLarge)}},
      {"any method reads chunks",
       "PUT /x HTTP/1.1\r\n" + te + "\r\n18\r\nGET /hidden HTTP/1.1\r\n\r\n\r\n0\r\n\r\n",
       {"PUT /x"}},
      {"names chunked after gzip",
       post("Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n"),
       {"POST /counter"}},
      {"blanks around chunked", post("Transfer-Encoding:  chunked \r\n", "0\r\n\r\n"), {"POST /counter"}},
      {"chunked in other letter case is no chunked coding",
       post("Transfer-Encoding: Chunked\r\n"),
       {said(lengthRequired)}},
      {"a coding that is not chunked",
       "GET / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
       {said(lengthRequired)}},
      {"a later line replaces chunked", post(te + "Transfer-Encoding: gzip\r\n"), {said(lengthRequired)}},
  });
}

TEST(RequestReader, ChunkedBodyAtTheLimitIsRead) {
  // The size line and the count of letters must agree: both are hexadecimal 800000.
  std::string body = "800000\r\n" + std::string(0x800000, 'c') + "\r\n0\r\n\r\n";
  EXPECT_EQ(run({post("Transfer-Encoding: chunked\r\n", body)}, false), Events{"POST /counter"});
}

// The interim answer comes before the length is judged, so a POST can get 100 Continue and then a
// refusal. It is given even when the body has already arrived. The value is found anywhere in the
// list and in any letter case; a POST with other expectations alone gets the 417.
TEST(RequestReader, Expect) {
  checkAll({
      {"100-continue on POST",
       post("Expect: 100-Continue\r\nContent-Length: 2\r\n", "hi"),
       {said(continueInterim), "POST /counter"}},
      {"then a refused length",
       post("Expect: 100-continue\r\nContent-Length: abc\r\n"),
       {said(continueInterim), said(invalidContentLength)}},
      {"then no length", post("Expect: 100-continue\r\n"), {said(continueInterim), said(lengthRequired)}},
      {"PUT gets no 100 Continue", "PUT /counter HTTP/1.1\r\nExpect: 100-continue\r\n\r\n", {"PUT /counter"}},
      {"another expectation on POST",
       post("Expect: something\r\nContent-Length: 0\r\n"),
       {said(expectationFailed)}},
      {"among other values",
       post("Expect: x, 100-continue\r\nContent-Length: 0\r\n"),
       {said(continueInterim), "POST /counter"}},
  });
}

// The appended GET tells whether reading goes on: it appears in the transcript of a kept
// connection and is missing after a closing one. For 1.1, "close" counts just as the first value
// of the list, while "upgrade" counts at any position.
TEST(RequestReader, KeepAlive) {
  // The get helper always writes HTTP/1.1, so 1.0 requests need their own builder.
  auto v10 = [](std::string_view headers) { return "GET / HTTP/1.0\r\n" + std::string(headers) + "\r\n"; };
  checkAll({
      {"1.1 stays open", get("/") + get("/"), {"GET /", "GET /"}},
      {"1.1 close", get("/", "Connection: close\r\n") + get("/"), {"GET / then close"}},
      {"1.1 CLOSE", get("/", "Connection: CLOSE\r\n"), {"GET / then close"}},
      {"1.1 only the first value is close",
       get("/", "Connection: keep-alive, close\r\n") + get("/"),
       {"GET /", "GET /"}},
      {"1.1 upgrade anywhere closes", get("/", "Connection: keep-alive, Upgrade\r\n"), {"GET / then close"}},
      {"1.0 keep-alive stays open", v10("Connection: Keep-Alive\r\n") + get("/"), {"GET /", "GET /"}},
      {"1.0 without keep-alive closes", v10(""), {"GET / then close"}},
      {"a later line replaces the earlier",
       get("/", "Connection: close\r\nConnection: keep-alive\r\n") + get("/"),
       {"GET /", "GET /"}},
  });
}

// Digits are read after an optional plus; underscores are skipped once a digit has come, and the
// first other character ends the number. So "1__2_" and "12abc" are 12, while "_12" is invalid.
// Values stop at 9223372036854775807 instead of wrapping, which keeps an enormous Content-Length
// above the body limit.
TEST(RequestReader, DecimalRule) {
  struct Row {
    std::string_view text;
    bool valid;
    std::uint64_t value;
  };
  const Row rows[] = {
      {"12", true, 12},
      {"+12", true, 12},
      {"1_2", true, 12},
      {"12abc", true, 12},
      {"1__2_", true, 12},
      {"_12", false, 0},
      {"abc", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {"-1", false, 0},
      {"9223372036854775807", true, 9223372036854775807ULL},
      {"9223372036854775808", true, 9223372036854775807ULL},
      {"99999999999999999999999", true, 9223372036854775807ULL},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    std::uint64_t value = 0;
    EXPECT_EQ(parseDecimal(row.text, value), row.valid);
    // On failure the test makes no demand on what parseDecimal leaves in `value`.
    if (row.valid) {
      EXPECT_EQ(value, row.value);
    }
  }
}

// The expected texts are spelled out in full, so any change to the bytes sent to clients must be
// made here as well.
TEST(RequestReader, OwnAnswersAreExact) {
  // The compiler checks each Content-Length; these are the texts a person would misread.
  EXPECT_EQ(bytesOf(chunkSeparator).substr(bytesOf(chunkSeparator).size() - 4), "\\r\\n");
  // No Content-Length and no body, unlike badRequest below, whose length of 15 is that of "400 Bad
  // Request".
  EXPECT_EQ(bytesOf(badRequestBare), "HTTP/1.1 400 Bad Request\r\n\r\n");
  EXPECT_EQ(bytesOf(expectationFailed), "HTTP/1.1 417 Expectation Failed\r\n\r\n");
  EXPECT_EQ(bytesOf(continueInterim), "HTTP/1.1 100 Continue\r\n\r\n");
  EXPECT_EQ(bytesOf(badRequest), "HTTP/1.1 400 Bad Request\r\nContent-Length: 15\r\n\r\n400 Bad Request");
  // Ties the lookup to the table: an entry that bytesOf does not find under its own kind, say
  // because two share one kind with different texts, fails here.
  for (const OwnAnswerBytes& answer : ownAnswers) EXPECT_EQ(bytesOf(answer.kind), answer.bytes);
}

}  // namespace
}  // namespace tindrake::http
