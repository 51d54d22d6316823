#include "assets/static_files.hpp"

#include "assets/file_answer.hpp"

namespace tindrake {

bool findStaticFile(std::string_view path, StaticAsset& asset) {
  for (const StaticFileEntry& entry : staticFileEntries) {
    if (entry.path == path) {
      asset = entry.asset;
      return true;
    }
  }
  return false;
}

http::Awaitable<bool> trySendStatic(const http::Request& request, http::Reply& reply) {
  using http::Method;
  if (request.method != Method::get && request.method != Method::head) co_return false;
  StaticAsset asset;
  if (!findStaticFile(request.path, asset)) co_return false;
  // HEAD too: the answer writer leaves a HEAD answer's body off the wire.
  co_await sendAsset(request, reply, asset.body, asset.contentType);
  co_return true;
}

}  // namespace tindrake
