#pragma once
// Which request paths may name a file of the disk asset folder: a test of the text alone,
// made before the disk is looked at.
#include <optional>
#include <string_view>

namespace tindrake {

// The rest of a path below "/assets/" when it may name a file of the folder: not empty, and
// without "..", backslash or NUL. None for any other path.
std::optional<std::string_view> assetRelativePath(std::string_view path);

}  // namespace tindrake
