/*
 * Picks the answer by comparing the whole path, byte for byte, with three fixed routes, then tries
 * the file senders. The counter is the one state kept between requests.
 */
#include "app/router.hpp"

#include <limits>

#include "app/pages.hpp"
#include "assets/disk_assets.hpp"
#include "assets/static_files.hpp"
#include "platform/failure.hpp"

namespace tindrake {

std::int64_t clickCount = 0;

http::Awaitable<void> handleRequest(const http::Request& request, http::Reply& reply) {
  using http::Method;
  const std::string& path = request.path;
  if (path == "/") {
    co_await sendHtml(request, reply, indexPage);
  } else if (path == "/counter") {
    if (request.method == Method::post || request.method == Method::put) {
      // The message is exact, as the runtime words it.
      if (clickCount == std::numeric_limits<std::int64_t>::max()) throw OverflowError("over- or underflow");
      ++clickCount;
    }
    // Nothing suspends between the increment and this rendering, so a click is answered with its
    // own count.
    co_await sendHtml(request, reply, renderCounter(clickCount));
  } else if (path == "/time") {
    co_await sendHtml(request, reply, renderTime());
  } else if (!co_await trySendStatic(request, reply) && !co_await trySendFileAsset(request, reply)) {
    // Reached when both senders returned false, having sent nothing; the embedded files are asked
    // first.
    co_await sendHtml(request, reply, 404, notFoundFragment::render(path));
  }
}

}  // namespace tindrake
