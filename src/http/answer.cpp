/*
 * Turns a status, a header list and a body into bytes on the connection. Both public senders end
 * in sendHead, which formats the head in a stack buffer, or in a string when it is too long, and
 * tries to write head and body at once. Only what that first write leaves over makes the coroutine
 * wait. Body and header values are held as views throughout, so the caller keeps them alive until
 * the await ends.
 */
#include "http/answer.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "http/write.hpp"
#include "platform/failure.hpp"

namespace tindrake::http {

namespace {

struct Reason {
  int status;
  std::string_view phrase;
};

// A table, read by rows.
// clang-format off
constexpr std::array<Reason, 41> reasons{{
    {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"},
    {202, "Accepted"}, {203, "Non-Authoritative Information"}, {204, "No Content"},
    {205, "Reset Content"}, {206, "Partial Content"}, {300, "Multiple Choices"},
    {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
    {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"},
    {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
    {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {408, "Request Timeout"},
    {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
    {413, "Request Entity Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {426, "Upgrade Required"},
    {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
    {503, "Service Unavailable"}, {505, "HTTP Version Not Supported"},
}};
// clang-format on

constexpr std::string_view statusPrefix = "HTTP/1.1 ";
// Written by writeHead itself, so a header list that also held a length would send it twice.
constexpr std::string_view lengthName = "Content-Length: ";

// Writes the head into `out` when it fits; answers its length either way.
std::size_t writeHead(char* out, std::size_t capacity, int status, const HeaderList& headers,
                      std::uint64_t contentLength) {
  // Room for any value: an int takes at most 11 characters and a 64-bit length 20.
  char code[16], length[24];
  auto codeEnd = std::to_chars(code, code + sizeof code, status).ptr;
  auto lengthEnd = std::to_chars(length, length + sizeof length, contentLength).ptr;
  std::string_view phrase = reasonPhrase(status);

  std::size_t size = statusPrefix.size() + static_cast<std::size_t>(codeEnd - code) + 1 + phrase.size() + 2 +
                     lengthName.size() + static_cast<std::size_t>(lengthEnd - length) + 4;
  for (std::size_t i = 0; i < headers.size; ++i)
    size += headers.entries[i].name.size() + 2 + headers.entries[i].value.size() + 2;
  // Nothing has been written yet at this point; the caller uses the size to provide a large enough
  // buffer.
  if (size > capacity) return size;

  char* p = out;
  auto put = [&p](std::string_view text) {
    std::memcpy(p, text.data(), text.size());
    p += text.size();
  };
  put(statusPrefix);
  put({code, static_cast<std::size_t>(codeEnd - code)});
  put(" ");
  put(phrase);
  put("\r\n");
  for (std::size_t i = 0; i < headers.size; ++i) {
    put(headers.entries[i].name);
    put(": ");
    put(headers.entries[i].value);
    put("\r\n");
  }
  put(lengthName);
  put({length, static_cast<std::size_t>(lengthEnd - length)});
  put("\r\n\r\n");
  return size;
}

// The header list is taken by value: callers hand over temporaries.
Awaitable<void> sendHead(Reply& reply, int status, HeaderList headers, std::uint64_t contentLength,
                         std::string_view body) {
  char inlineHead[256];
  // Declared outside the branch because the head view may point into it until the last write is
  // done; as a local of the coroutine it survives the suspension.
  std::string largeHead;
  std::size_t size = writeHead(inlineHead, sizeof inlineHead, status, headers, contentLength);
  // For a size above 256 this view reaches past the buffer and must not be read before the branch
  // below replaces it.
  std::string_view head(inlineHead, size);
  if (size > sizeof inlineHead) {
    largeHead.resize(size);
    writeHead(largeHead.data(), size, status, headers, contentLength);
    head = largeHead;
  }
  // Most answers leave in this one call; only the rest of a long one waits, in a frame.
  WriteProgress progress = writeNow(reply.socket, head, body);
  std::error_code error = progress.error;
  // The count runs over head and body together: with a head of 62 and a body of 5, 64 written
  // means that 3 body bytes remain.
  if (!error && progress.written < head.size() + body.size())
    error = co_await writeRest(reply.socket, head, body, progress.written);
  if (error) throw OsError(error);
}

}  // namespace

std::string_view reasonPhrase(int status) {
  auto found =
      std::find_if(reasons.begin(), reasons.end(), [status](const Reason& r) { return r.status == status; });
  return found == reasons.end() ? std::string_view{} : found->phrase;
}

// The value is kept as a view, so its text must outlive the answer. The size of 1 keeps the three
// unused entries off the wire.
HeaderList contentTypeHeaders(std::string_view contentType) { return {{{{"content-type", contentType}}}, 1}; }

// Plain functions that hand back sendHead's awaitable: no frame of their own.
Awaitable<void> sendResponse(const Request& request, Reply& reply, int status, const HeaderList& headers,
                             std::string_view body) {
  // A HEAD answer is the GET answer without its body bytes.
  std::string_view wire = request.method == Method::head ? std::string_view{} : body;
  // The length comes from the full body, not from the wire view, so a HEAD answer still announces
  // what a GET would carry.
  return sendHead(reply, status, headers, body.size(), wire);
}

Awaitable<void> sendHeadResponse(Reply& reply, int status, const HeaderList& headers,
                                 std::uint64_t contentLength) {
  // No request is passed and no method checked: used for a GET, this would announce bytes that
  // never follow.
  return sendHead(reply, status, headers, contentLength, {});
}

}  // namespace tindrake::http
