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

asio::awaitable<bool> trySendStatic(const http::Request& request) {
  using http::Method;
  if (request.method != Method::get && request.method != Method::head) co_return false;
  StaticAsset asset;
  if (!findStaticFile(request.path, asset)) co_return false;
  if (request.method == Method::head) {
    // No body on the wire; the length is the one a GET would carry.
    co_await http::sendHeadResponse(request, 200, assetHeaders(asset.contentType),
                                    asset.body.size());
  } else {
    co_await sendAsset(request, asset.body, asset.contentType);
  }
  co_return true;
}

}  // namespace tindrake
