#pragma once
// The request router and the click counter.
#include <cstdint>

#include "http/answer.hpp"
#include "http/loop.hpp"
#include "http/request.hpp"

namespace tindrake {

// Clicks counted since start: POST and PUT on "/counter".
extern std::int64_t clickCount;

// Answers one request: "/", "/counter", "/time", an embedded file, a file of the asset
// folder, else the 404 fragment. Fails with OverflowError when the count is at its maximum.
http::Awaitable<void> handleRequest(const http::Request& request, http::Reply& reply);

}  // namespace tindrake
