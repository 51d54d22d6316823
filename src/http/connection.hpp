#pragma once
// One connection: read a request, hand it to the handler, and again while the connection
// stays open; answers leave in request order.
#include <cstdint>

#include "http/answer.hpp"
#include "http/loop.hpp"
#include "http/request.hpp"

namespace tindrake::http {

// Called once per request; completes when its answer has been written.
using Handler = Awaitable<void> (*)(const Request&, Reply&);

// Serves an accepted connection until it ends. Between requests it holds no coroutine,
// only its socket and a read of the next request's start. Fails with std::bad_alloc, with
// the connection closed, when there is no memory to serve it.
void serveConnection(Socket socket, Handler handler, std::uint64_t bodyLimit);

}  // namespace tindrake::http
