#pragma once
// The embedded file set and the answers for it.
#include <asio/awaitable.hpp>

#include "http/request.hpp"

namespace tindrake {

// Answers GET and HEAD for an embedded file's exact path; false, with nothing sent, for
// any other request.
asio::awaitable<bool> trySendStatic(const http::Request& request);

}  // namespace tindrake
