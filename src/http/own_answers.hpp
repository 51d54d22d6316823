#pragma once
// The answers the server writes by itself, without calling the handler: one table of
// {kind, bytes}, each Content-Length checked by the compiler.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tindrake::http {

enum class OwnAnswer : std::uint8_t {
  badRequest,             // error answer "400 Bad Request"
  badRequestBare,         // bare status line: too many distinct header names
  tooLarge,               // error answer "413 Request Entity Too Large"
  continueInterim,        // bare "100 Continue" before a POST's body
  expectationFailed,      // bare "417 Expectation Failed"
  invalidContentLength,   // 400 with its text
  contentLengthMismatch,  // 400 with its text: the stream ended inside the body
  chunkSizeNotHex,        // 411 with its text
  chunkSeparator,         // 400 with its text
  lengthRequired,         // 411 with its text: a POST without a length
};

struct OwnAnswerBytes {
  OwnAnswer kind;
  std::string_view bytes;
};

inline constexpr std::array<OwnAnswerBytes, 10> ownAnswers{{
    {OwnAnswer::badRequest, "HTTP/1.1 400 Bad Request\r\nContent-Length: 15\r\n\r\n400 Bad Request"},
    {OwnAnswer::badRequestBare, "HTTP/1.1 400 Bad Request\r\n\r\n"},
    {OwnAnswer::tooLarge,
     "HTTP/1.1 413 Request Entity Too Large\r\nContent-Length: 28\r\n\r\n413 Request Entity Too Large"},
    {OwnAnswer::continueInterim, "HTTP/1.1 100 Continue\r\n\r\n"},
    {OwnAnswer::expectationFailed, "HTTP/1.1 417 Expectation Failed\r\n\r\n"},
    {OwnAnswer::invalidContentLength,
     "HTTP/1.1 400 Bad Request\r\nContent-Length: 36\r\n\r\nBad Request. Invalid Content-Length."},
    {OwnAnswer::contentLengthMismatch,
     "HTTP/1.1 400 Bad Request\r\nContent-Length: 50\r\n\r\n"
     "Bad Request. Content-Length does not match actual."},
    {OwnAnswer::chunkSizeNotHex,
     "HTTP/1.1 411 Length Required\r\nContent-Length: 71\r\n\r\n"
     "Invalid chunked transfer encoding - chunk data size must be hex encoded"},
    // The last four bytes are a backslash, "r", a backslash and "n": the text, not a line end.
    {OwnAnswer::chunkSeparator,
     "HTTP/1.1 400 Bad Request\r\nContent-Length: 44\r\n\r\nBad Request. Encoding separator must be \\r\\n"},
    {OwnAnswer::lengthRequired,
     "HTTP/1.1 411 Length Required\r\nContent-Length: 24\r\n\r\nContent-Length required."},
}};

constexpr std::string_view bytesOf(OwnAnswer kind) {
  return ownAnswers[static_cast<std::size_t>(kind)].bytes;
}

namespace detail {

// True when the head's Content-Length, if any, is the body's length; a bare status line has
// neither.
constexpr bool lengthIsExact(std::string_view answer) {
  constexpr std::string_view name = "\r\nContent-Length: ";
  std::size_t headEnd = answer.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) return false;
  std::size_t at = answer.find(name);
  if (at == std::string_view::npos || at > headEnd) return answer.size() == headEnd + 4;
  std::size_t value = 0;
  for (std::size_t i = at + name.size(); i < headEnd; ++i) {
    if (answer[i] < '0' || answer[i] > '9') return false;
    value = value * 10 + static_cast<std::size_t>(answer[i] - '0');
  }
  return value == answer.size() - headEnd - 4;
}

constexpr bool tableIsExact() {
  for (std::size_t i = 0; i < ownAnswers.size(); ++i) {
    if (static_cast<std::size_t>(ownAnswers[i].kind) != i) return false;
    if (!ownAnswers[i].bytes.starts_with("HTTP/1.1 ")) return false;
    if (!lengthIsExact(ownAnswers[i].bytes)) return false;
  }
  return true;
}

}  // namespace detail

static_assert(detail::tableIsExact(), "an own answer is out of order or its Content-Length is wrong");

}  // namespace tindrake::http
