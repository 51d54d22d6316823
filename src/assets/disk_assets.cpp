#include "assets/disk_assets.hpp"

namespace tindrake {

asio::awaitable<bool> trySendFileAsset(const http::Request&) { co_return false; }

}  // namespace tindrake
