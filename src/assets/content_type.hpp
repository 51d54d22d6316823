#pragma once
// Content types chosen by a file name's extension.
#include <string_view>

namespace tindrake {

// The content type for the extension of the path's last component, lower-cased; one of the
// map's values, or "application/octet-stream". Never fails.
std::string_view guessContentType(std::string_view path);

}  // namespace tindrake
