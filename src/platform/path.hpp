#pragma once
// Lexical path operations: text only, the disk is never looked at, and only "/" separates.
#include <initializer_list>
#include <string>
#include <string_view>

namespace tindrake {

// Joins the parts in order, resolving "." and ".." lexically.
std::string joinPath(std::initializer_list<std::string_view> parts);

// The bytes before the path's last "/": "/" when that is the first byte, empty without one.
std::string_view parentFolder(std::string_view path);

// The extension of the path's last component, dot included, or empty when it has none.
std::string_view fileExtension(std::string_view path);

}  // namespace tindrake
