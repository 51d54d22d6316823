#pragma once
// The HTML answers: the page, the fragments, and writing them.
#include <cstdint>
#include <string>
#include <string_view>

#include "http/answer.hpp"
#include "http/loop.hpp"
#include "http/request.hpp"

namespace tindrake {

// The demonstration page: 2077 bytes, CR LF line ends.
extern const std::string_view indexPage;

// The counter fragment around the count.
std::string renderCounter(std::int64_t count);

// The time fragment around the local date and time, read from the clock at the call.
std::string renderTime();

// The 404 fragment: head, then the path with & < > " ' escaped, then tail.
namespace notFoundFragment {
extern const std::string_view head;
extern const std::string_view tail;
std::string render(std::string_view path);
}  // namespace notFoundFragment

// The header list of every HTML answer: content-type text/html; charset=utf-8.
http::HeaderList htmlHeaders();

// Writes one HTML answer, 200 unless a status is given; the body must outlive the await, as
// a temporary in the awaiting expression does. Fails with the write's OsError.
http::Awaitable<void> sendHtml(const http::Request& request, http::Reply& reply, std::string_view body);
http::Awaitable<void> sendHtml(const http::Request& request, http::Reply& reply, int status,
                               std::string_view body);

}  // namespace tindrake
