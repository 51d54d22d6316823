#include "platform/path.hpp"

namespace tindrake {

std::string joinPath(std::initializer_list<std::string_view>) { return {}; }
std::string_view parentFolder(std::string_view) { return {}; }
std::string_view fileExtension(std::string_view) { return {}; }

}  // namespace tindrake
