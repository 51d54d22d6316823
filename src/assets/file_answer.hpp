#pragma once
// File answers: status 200, one content-type header, the file's bytes.
#include <string_view>

#include "http/answer.hpp"
#include "http/loop.hpp"
#include "http/request.hpp"

namespace tindrake {

// The header list of a file answer: content-type with the given value, unchanged.
http::HeaderList assetHeaders(std::string_view contentType);

// Writes a file answer: status 200, assetHeaders(contentType), the body; for HEAD without
// the body's bytes. The body and the content type must outlive the await; fails with the
// write's OsError.
http::Awaitable<void> sendAsset(const http::Request& request, http::Reply& reply, std::string_view body,
                                std::string_view contentType);

}  // namespace tindrake
