#include "assets/file_answer.hpp"

namespace tindrake {

http::HeaderList assetHeaders(std::string_view contentType) {
  return {{{{"content-type", contentType}}}, 1};
}

// Hands back sendResponse's awaitable: the header list is copied into it at the call.
asio::awaitable<void> sendAsset(const http::Request& request, std::string_view body,
                                std::string_view contentType) {
  return http::sendResponse(request, 200, assetHeaders(contentType), body);
}

}  // namespace tindrake
