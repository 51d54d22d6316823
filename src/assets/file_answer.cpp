#include "assets/file_answer.hpp"

namespace tindrake {

http::HeaderList assetHeaders(std::string_view contentType) { return http::contentTypeHeaders(contentType); }

// Hands back sendResponse's awaitable: the header list is copied into it at the call.
http::Awaitable<void> sendAsset(const http::Request& request, http::Reply& reply, std::string_view body,
                                std::string_view contentType) {
  return http::sendResponse(request, reply, 200, assetHeaders(contentType), body);
}

}  // namespace tindrake
