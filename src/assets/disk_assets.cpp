#include "assets/disk_assets.hpp"

#include <string>
#include <string_view>

#include "assets/assets_root.hpp"
#include "assets/content_type.hpp"
#include "assets/file_answer.hpp"
#include "platform/file.hpp"
#include "platform/path.hpp"

namespace tindrake {

namespace {
constexpr std::string_view assetsPrefix = "/assets/";
}  // namespace

asio::awaitable<bool> trySendFileAsset(const http::Request& request) {
  using http::Method;
  if (request.method != Method::get && request.method != Method::head) co_return false;
  std::string_view path = request.path;
  if (!path.starts_with(assetsPrefix) || path.size() == assetsPrefix.size()) co_return false;
  std::string_view relative = path.substr(assetsPrefix.size());
  // Without ".." no component can climb out of the folder; nothing is percent-decoded.
  if (relative.find("..") != std::string_view::npos) co_return false;
  if (relative.find('\\') != std::string_view::npos) co_return false;
  // The file system would stop at a NUL and open another name than the one the content
  // type comes from.
  if (relative.find('\0') != std::string_view::npos) co_return false;

  std::string folder = assetsRoot();
  if (!isFolder(folder)) co_return false;
  std::string joined = joinPath({folder, relative});
  std::optional<std::uint64_t> size = regularFileSize(joined);
  if (!size) co_return false;
  // From the joined path: its normalisation comes first.
  std::string_view contentType = guessContentType(joined);

  if (request.method == Method::head) {
    // HEAD never opens the file; its length is the one a GET would carry now.
    co_await http::sendHeadResponse(request, 200, assetHeaders(contentType), *size);
  } else {
    // Read whole before any byte of the answer goes out; a read that fails ends the handling.
    FileBytes body = readWholeFile(joined);
    co_await sendAsset(request, body.view(), contentType);
  }
  co_return true;
}

}  // namespace tindrake
