#pragma once
// Files of the www folder, served under "/assets/".

#include "http/answer.hpp"
#include "http/loop.hpp"
#include "http/request.hpp"

namespace tindrake {

// Answers GET and HEAD for a regular file below the asset folder; false, with nothing sent,
// for any other request. Fails, with nothing sent, when the folder cannot be computed or a
// GET's file cannot be read, and with the write's OsError.
http::Awaitable<bool> trySendFileAsset(const http::Request& request, http::Reply& reply);

}  // namespace tindrake
