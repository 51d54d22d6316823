#pragma once
// The embedded file set and the answers for it.
#include <cstddef>
#include <span>
#include <string_view>

#include "http/answer.hpp"
#include "http/loop.hpp"
#include "http/request.hpp"

namespace tindrake {

// What is served for one embedded file; both refer to constants of the executable.
struct StaticAsset {
  std::string_view body;
  std::string_view contentType;
};

struct StaticFileEntry {
  std::string_view path;  // the exact request path, "/static/lib/..."
  StaticAsset asset;
};

// The embedded files, generated at build time from the list of static/lib/ files in
// src/assets/CMakeLists.txt, in its order.
extern const std::span<const StaticFileEntry> staticFileEntries;

// True, with `asset` set, when an entry's path equals `path` byte for byte; false, with
// `asset` untouched, otherwise. Allocates nothing.
bool findStaticFile(std::string_view path, StaticAsset& asset);

// Answers GET and HEAD for an embedded file's exact path; false, with nothing sent, for
// any other request. Fails with the write's OsError.
http::Awaitable<bool> trySendStatic(const http::Request& request, http::Reply& reply);

}  // namespace tindrake
