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

asio::awaitable<bool> trySendStatic(const http::Request&) { co_return false; }

}  // namespace tindrake
