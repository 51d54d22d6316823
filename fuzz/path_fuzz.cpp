// Joins a folder and the rest of a request path below "/assets/" that passed the asset
// path test, and checks that the joined path never leaves the folder.
//
// Input: one byte giving the length of the folder's text, that text (the folder is "/"
// and the text), then the request path's bytes after "/assets/".
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "assets/asset_path.hpp"
#include "platform/path.hpp"

namespace tindrake {
namespace {

void require(bool holds, const char* what, std::string_view folder, std::string_view joined) {
  if (holds) return;
  std::fprintf(stderr, "asset path invariant broken: %s\nfolder: %.*s\njoined: %.*s\n", what,
               static_cast<int>(folder.size()), folder.data(), static_cast<int>(joined.size()),
               joined.data());
  std::abort();
}

// True when a component of `path` is "." or "..".
bool hasDotComponent(std::string_view path) {
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view component = path.substr(0, slash);
    if (component == "." || component == "..") return true;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return false;
}

}  // namespace
}  // namespace tindrake

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tindrake;
  if (size == 0) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t folderLength = std::min<std::size_t>(data[0], bytes.size());
  std::string folder = "/" + std::string(bytes.substr(0, folderLength));
  std::string path = "/assets/" + std::string(bytes.substr(folderLength));

  std::optional<std::string_view> relative = assetRelativePath(path);
  if (!relative) return 0;
  // The folder as the join gives it, and the file's path below it.
  std::string root = joinPath({folder});
  std::string joined = joinPath({folder, *relative});
  require(root.starts_with("/") && joined.starts_with("/"), "a path that is not absolute", root, joined);

  // A folder given with a trailing "/" keeps it in the join: the same folder.
  if (root.size() > 1 && root.ends_with('/')) root.pop_back();
  if (joined == root || joined == root + "/") return 0;
  std::string prefix = root == "/" ? root : root + "/";
  std::string_view below = joined;
  require(below.starts_with(prefix), "a joined path outside the folder", root, joined);
  below.remove_prefix(prefix.size());
  // A "." or ".." below the folder's own text could still climb out when the path is
  // opened.
  require(!tindrake::hasDotComponent(below), "a dot component below the folder", root, joined);
  return 0;
}
