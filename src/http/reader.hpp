#pragma once
// The request reader: bytes in; a request, an answer of its own, or "need more" out.
// It knows no sockets, so it can be driven from byte strings.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "http/request.hpp"

namespace tindrake::http {

inline constexpr std::size_t maxLineLength = 8192;
inline constexpr std::size_t maxHeaderNames = 10000;
inline constexpr std::uint64_t defaultBodyLimit = 8388608;

enum class ReadStatus : std::uint8_t {
  needMore,  // call again with the unused bytes and more
  interim,   // write `answer` ("100 Continue") now, then call again with the rest
  request,   // `request` is ready; its keep-alive decision is in `keepAlive`
  reject,    // write `answer`, then close: the rest of the stream cannot be trusted
  close,     // close without an answer
};

struct ReadResult {
  ReadStatus status = ReadStatus::needMore;
  std::size_t used = 0;     // bytes of the input taken; the caller drops them
  std::string_view answer;  // for interim and reject: the exact bytes to write
};

enum class ReadPhase : std::uint8_t {
  head, body, chunkSize, chunkData, chunkEnd, trailer, done, rejecting
};

// One connection's reading state; small and resumable.
struct RequestReader {
  std::uint64_t bodyLimit = defaultBodyLimit;

  ReadPhase phase = ReadPhase::head;
  bool skippedEmptyLine = false;
  bool haveRequestLine = false;
  bool keepAlive = false;
  std::uint8_t version = 0;  // 11 for HTTP/1.1, 10 for HTTP/1.0, 0 for any other
  std::uint32_t headerLines = 0;
  std::uint64_t remaining = 0;  // bytes of the body or the current chunk still to come
  std::uint64_t bodyTotal = 0;  // chunked: data and trailer bytes so far
  std::string_view pendingReject;  // the answer that follows an interim "100 Continue"

  // What the header lines said, as far as framing and keep-alive need it.
  bool contentLengthSeen = false;
  bool contentLengthInvalid = false;   // the first value yields no digit
  bool contentLengthConflict = false;  // two values differ
  std::uint64_t contentLength = 0;
  bool transferEncodingSeen = false;
  bool chunked = false;
  bool expectSeen = false;
  bool expectContinue = false;
  bool connectionUpgrade = false;
  std::uint8_t connectionFirst = 0;  // 0 other or none, 1 "close", 2 "keep-alive"

  // Keyed hashes of the distinct lower-cased header names, kept only once a head spans more
  // than one feed or grows past the limit's reach; a head that arrives whole is counted
  // without it. Hashes, not the names: 10000 names of 8 KiB would hold 80 MB.
  std::unique_ptr<std::unordered_set<std::uint64_t>> names;

  Request request;
};

// Reads from `input`, which starts at the first byte not yet used.
ReadResult feed(RequestReader& reader, std::string_view input);

// The peer has ended the stream; what to write, if anything, before closing.
ReadResult finish(const RequestReader& reader);

// Prepares the reader for the connection's next request.
void resetReader(RequestReader& reader);

// The exact own answers the reader can give.
namespace answers {
inline constexpr std::string_view badRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 15\r\n\r\n400 Bad Request";
inline constexpr std::string_view badRequestBare = "HTTP/1.1 400 Bad Request\r\n\r\n";
inline constexpr std::string_view tooLarge =
    "HTTP/1.1 413 Request Entity Too Large\r\nContent-Length: 28\r\n\r\n"
    "413 Request Entity Too Large";
inline constexpr std::string_view continueInterim = "HTTP/1.1 100 Continue\r\n\r\n";
inline constexpr std::string_view expectationFailed = "HTTP/1.1 417 Expectation Failed\r\n\r\n";
inline constexpr std::string_view invalidContentLength =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 36\r\n\r\nBad Request. Invalid Content-Length.";
inline constexpr std::string_view contentLengthMismatch =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 50\r\n\r\n"
    "Bad Request. Content-Length does not match actual.";
inline constexpr std::string_view chunkSizeNotHex =
    "HTTP/1.1 411 Length Required\r\nContent-Length: 71\r\n\r\n"
    "Invalid chunked transfer encoding - chunk data size must be hex encoded";
inline constexpr std::string_view chunkSeparator =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 44\r\n\r\n"
    "Bad Request. Encoding separator must be \\r\\n";
inline constexpr std::string_view lengthRequired =
    "HTTP/1.1 411 Length Required\r\nContent-Length: 24\r\n\r\nContent-Length required.";
}  // namespace answers

// The decimal rule of Content-Length and of the version digits, exposed for tests: digits
// after an optional "+", underscores after a digit skipped, the rest ignored, saturating at
// 2^63-1; false when no digit comes first.
bool parseDecimal(std::string_view text, std::uint64_t& value, std::size_t* used = nullptr);

}  // namespace tindrake::http
