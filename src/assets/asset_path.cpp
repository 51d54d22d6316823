#include "assets/asset_path.hpp"

namespace tindrake {

namespace {
constexpr std::string_view assetsPrefix = "/assets/";
}  // namespace

std::optional<std::string_view> assetRelativePath(std::string_view path) {
  if (!path.starts_with(assetsPrefix) || path.size() == assetsPrefix.size()) return std::nullopt;
  std::string_view relative = path.substr(assetsPrefix.size());
  // Without ".." no component can climb out of the folder; nothing is percent-decoded.
  if (relative.find("..") != std::string_view::npos) return std::nullopt;
  if (relative.find('\\') != std::string_view::npos) return std::nullopt;
  // The file system would stop at a NUL and open another name than the one the content
  // type comes from.
  if (relative.find('\0') != std::string_view::npos) return std::nullopt;
  return relative;
}

}  // namespace tindrake
