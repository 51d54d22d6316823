#include "assets/disk_assets.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "assets/asset_path.hpp"
#include "assets/assets_root.hpp"
#include "assets/content_type.hpp"
#include "assets/file_answer.hpp"
#include "platform/file.hpp"
#include "platform/path.hpp"

namespace tindrake {

http::Awaitable<bool> trySendFileAsset(const http::Request& request, http::Reply& reply) {
  using http::Method;
  if (request.method != Method::get && request.method != Method::head) co_return false;
  std::optional<std::string_view> relative = assetRelativePath(request.path);
  if (!relative) co_return false;

  std::string folder = assetsRoot();
  if (!isFolder(folder)) co_return false;
  std::string joined = joinPath({folder, *relative});
  std::optional<std::uint64_t> size = regularFileSize(joined);
  if (!size) co_return false;
  // From the joined path: its normalisation comes first.
  std::string_view contentType = guessContentType(joined);

  if (request.method == Method::head) {
    // HEAD never opens the file; its length is the one a GET would carry now.
    co_await http::sendHeadResponse(reply, 200, assetHeaders(contentType), *size);
  } else {
    // Read whole before any byte of the answer goes out; a read that fails ends the handling.
    FileBytes body = readWholeFile(joined);
    co_await sendAsset(request, reply, body.view(), contentType);
  }
  co_return true;
}

}  // namespace tindrake
