#pragma once
// File tests and whole-file reads; each follows symbolic links.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tindrake {

// True when the path names an existing folder; false also when it cannot be examined.
bool isFolder(const std::string& path);

// The size of the regular file the path names, or nothing for anything else (a folder,
// a named pipe, a dangling link, a path that cannot be examined).
std::optional<std::uint64_t> regularFileSize(const std::string& path);

// A whole file's bytes.
struct FileBytes {
  std::unique_ptr<char[]> data;  // not zeroed before the read fills it
  std::size_t size = 0;
  std::string_view view() const { return {data.get(), size}; }
};

// The file's bytes, unchanged, read to its end; the file is closed on every way out. Fails
// with IoError "cannot open: <path>" when it cannot be opened for reading or turns out not to
// be a regular file (a folder, a pipe, a device), and "errno: N `text`" on a read error.
FileBytes readWholeFile(const std::string& path);

}  // namespace tindrake
