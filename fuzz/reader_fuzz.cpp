// Feeds arbitrary bytes to the request reader, split into arbitrary reads, the way a
// connection does, and checks what the reader promises on every result. The same bytes
// read in one piece must give the same transcript as the split reads.
//
// Input: one byte whose low five bits give the number of splits, two bytes (little
// endian) per split giving a piece's length, then the bytes of the stream.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/reader.hpp"

namespace tindrake::http {
namespace {

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "reader invariant broken: %s\n", what);
  std::abort();
}

std::string answerEvent(OwnAnswer answer) {
  require(static_cast<std::size_t>(answer) < ownAnswers.size(), "an answer that is none of the own answers");
  return std::to_string(static_cast<int>(answer));
}

// What a connection would do with the stream, one event per result that is not needMore.
std::vector<std::string> transcript(std::string_view stream, const std::vector<std::size_t>& pieces) {
  std::vector<std::string> events;
  RequestReader reader;
  std::string pending;
  std::size_t given = 0;
  bool interimGiven = false;
  for (std::size_t i = 0; i <= pieces.size(); ++i) {
    std::size_t length = i < pieces.size() ? pieces[i] : stream.size() - given;
    pending.append(stream.substr(given, length));
    given += length;
    for (;;) {
      ReadResult result = feed(reader, pending);
      require(result.used <= pending.size(), "used more bytes than it was given");
      pending.erase(0, result.used);
      switch (result.status) {
        case ReadStatus::needMore:
          // What is kept between reads is at most one line not yet ended: a peer cannot
          // make the connection hold more.
          require(pending.size() <= maxLineLength + 1, "keeps more than a line between reads");
          break;
        case ReadStatus::interim:
          require(result.answer == OwnAnswer::continueInterim, "an interim answer other than 100 Continue");
          require(reader.request.method == Method::post, "100 Continue for a request that is no POST");
          require(!interimGiven, "a second interim answer for one request");
          interimGiven = true;
          events.push_back("interim");
          continue;
        case ReadStatus::request:
          require(reader.request.path.size() <= maxLineLength, "a path longer than a request line");
          require(stream.find(reader.request.path) != std::string_view::npos,
                  "a path that is not in the stream");
          events.push_back(std::string(methodName(reader.request.method)) + " " + reader.request.path +
                           (reader.request.keepAlive ? "" : " close"));
          if (!reader.request.keepAlive) return events;
          resetReader(reader);
          interimGiven = false;
          continue;
        case ReadStatus::reject:
          require(result.answer != OwnAnswer::continueInterim, "100 Continue given as a last answer");
          events.push_back("reject " + answerEvent(result.answer));
          // The connection closes: the reader is never fed again.
          return events;
      }
      break;
    }
  }
  std::optional<OwnAnswer> last = finish(reader);
  events.push_back(last ? "end " + answerEvent(*last) : "end");
  return events;
}

}  // namespace
}  // namespace tindrake::http

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tindrake::http;
  if (size == 0) return 0;
  std::size_t splits = data[0] & 31;
  std::size_t control = 1 + 2 * splits;
  if (size < control) return 0;
  std::string_view stream(reinterpret_cast<const char*>(data + control), size - control);

  std::vector<std::size_t> pieces;
  std::size_t left = stream.size();
  for (std::size_t i = 0; i < splits; ++i) {
    std::size_t length = (data[1 + 2 * i] | (data[2 + 2 * i] << 8)) % (left + 1);
    pieces.push_back(length);
    left -= length;
  }

  std::vector<std::string> split = transcript(stream, pieces);
  std::vector<std::string> whole = transcript(stream, {});
  require(split == whole, "reads split otherwise give another transcript");
  return 0;
}
