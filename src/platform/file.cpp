#include "platform/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/failure.hpp"

namespace tindrake {

namespace {

// Closes the descriptor on every way out of the read.
struct Descriptor {
  int fd;
  ~Descriptor() { ::close(fd); }
};

}  // namespace

bool isFolder(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::optional<std::uint64_t> regularFileSize(const std::string& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

FileBytes readWholeFile(const std::string& path) {
  // Non-blocking, so that a named pipe put in the file's place cannot stall the thread in
  // open(); a regular file reads the same either way.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw IoError("cannot open: " + path);
  Descriptor file{fd};
  struct stat status;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) throw IoError("cannot open: " + path);

  FileBytes bytes;
  // The size is a first guess only: the file may grow or shrink while it is read.
  std::size_t capacity = std::max<std::size_t>(static_cast<std::size_t>(status.st_size) + 1, 4096);
  bytes.data = std::make_unique_for_overwrite<char[]>(capacity);
  for (;;) {
    if (bytes.size == capacity) {
      auto larger = std::make_unique_for_overwrite<char[]>(capacity * 2);
      std::memcpy(larger.get(), bytes.data.get(), bytes.size);
      bytes.data = std::move(larger);
      capacity *= 2;
    }
    ssize_t n = ::read(fd, bytes.data.get() + bytes.size, capacity - bytes.size);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      throw IoError("errno: " + std::to_string(error) + " `" + std::strerror(error) + "`");
    }
    if (n == 0) return bytes;
    bytes.size += static_cast<std::size_t>(n);
  }
}

}  // namespace tindrake
