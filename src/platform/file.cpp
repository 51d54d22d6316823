#include "platform/file.hpp"

namespace tindrake {

bool isFolder(const std::string&) { return false; }
std::optional<std::uint64_t> regularFileSize(const std::string&) { return std::nullopt; }
std::string readWholeFile(const std::string&) { return {}; }

}  // namespace tindrake
