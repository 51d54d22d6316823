#include "assets/static_files.hpp"

namespace tindrake {

asio::awaitable<bool> trySendStatic(const http::Request&) { co_return false; }

}  // namespace tindrake
