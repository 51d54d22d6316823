#pragma once
// The request reader: bytes in; a request, an answer of its own, or "need more" out.
// It knows no sockets, so it can be driven from byte strings.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "http/own_answers.hpp"
#include "http/request.hpp"

namespace tindrake::http {

inline constexpr std::size_t maxLineLength = 8192;
inline constexpr std::size_t maxHeaderNames = 10000;
// For bodies announced by Content-Length; chunked bodies are held to it as well.
inline constexpr std::uint64_t defaultBodyLimit = 8388608;

enum class ReadStatus : std::uint8_t {
  needMore,  // call again with the unused bytes and more
  interim,   // write `answer` ("100 Continue") now, then call again with the rest
  request,   // `request` is ready, its keep-alive decision with it
  reject,    // write `answer`, then close: the rest of the stream cannot be trusted
};

struct ReadResult {
  ReadStatus status = ReadStatus::needMore;
  std::size_t used = 0;                      // bytes of the input taken; the caller drops them
  OwnAnswer answer = OwnAnswer::badRequest;  // for interim and reject
};

enum class ReadPhase : std::uint8_t { head, body, chunkSize, chunkData, chunkEnd, trailer, done, rejecting };

enum class Version : std::uint8_t { other, http10, http11 };
// The first value of the "connection" header, as keep-alive needs it.
enum class ConnectionValue : std::uint8_t { other, close, keepAlive };

// What the header lines said, as far as framing and keep-alive need it.
struct HeadFacts {
  bool haveRequestLine = false;
  bool skippedEmptyLine = false;
  Version version = Version::other;
  std::uint32_t headerLines = 0;
  bool contentLengthSeen = false;
  bool contentLengthInvalid = false;   // the first value yields no digit
  bool contentLengthConflict = false;  // two values yield different lengths
  std::uint64_t contentLength = 0;
  bool transferEncodingSeen = false;
  bool chunked = false;
  bool expectSeen = false;
  bool expectContinue = false;
  bool connectionUpgrade = false;
  ConnectionValue connectionFirst = ConnectionValue::other;
};

// One connection's reading state; small and resumable.
struct RequestReader {
  std::uint64_t bodyLimit = defaultBodyLimit;

  ReadPhase phase = ReadPhase::head;
  HeadFacts head;
  std::uint64_t remaining = 0;                      // bytes of the body or the current chunk still to come
  std::uint64_t bodyTotal = 0;                      // chunked: data and trailer bytes so far
  OwnAnswer pendingReject = OwnAnswer::badRequest;  // follows an interim "100 Continue"

  // Keyed hashes of the distinct lower-cased header names, kept only once a head spans more
  // than one feed or grows past the limit's reach; a head that arrives whole is counted
  // without it. Hashes, not the names: 10000 names of 8 KiB would hold 80 MB.
  std::unique_ptr<std::unordered_set<std::uint64_t>> names;

  Request request;
};

// Reads from `input`, which starts at the first byte not yet used.
ReadResult feed(RequestReader& reader, std::string_view input);

// The peer has ended the stream: the answer to write before closing, if any.
std::optional<OwnAnswer> finish(const RequestReader& reader);

// Prepares the reader for the connection's next request.
void resetReader(RequestReader& reader);

// The decimal rule of Content-Length, exposed for tests: digits after an optional "+",
// underscores after a digit skipped, the rest ignored, saturating at 2^63-1; false when no
// digit comes first.
bool parseDecimal(std::string_view text, std::uint64_t& value);

}  // namespace tindrake::http
