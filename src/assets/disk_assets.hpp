#pragma once
// Files of the www folder, served under "/assets/".
#include <asio/awaitable.hpp>

#include "http/request.hpp"

namespace tindrake {

// Answers GET and HEAD for a regular file below the asset folder; false, with nothing sent,
// for any other request.
asio::awaitable<bool> trySendFileAsset(const http::Request& request);

}  // namespace tindrake
