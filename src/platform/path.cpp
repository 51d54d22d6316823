#include "platform/path.hpp"

namespace tindrake {

std::string joinPath(std::initializer_list<std::string_view>) { return {}; }
std::string_view parentFolder(std::string_view) { return {}; }

// The extension dot is the rightmost "." that is neither the name's first nor its last byte
// and is not followed by another ".": ".hidden" and "file." have none, "x..css" has ".css".
std::string_view fileExtension(std::string_view path) {
  std::string_view name = path.substr(path.rfind('/') + 1);
  for (std::size_t dot = name.size() < 2 ? 0 : name.size() - 2; dot > 0; --dot)
    if (name[dot] == '.' && name[dot + 1] != '.') return name.substr(dot);
  return {};
}

}  // namespace tindrake
