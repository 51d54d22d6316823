#pragma once
// A whole file's bytes, for tests that compare answers with files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tindrake::testing {

// Every byte of the file. A file that cannot be opened or read to its end fails the running
// test with the reason and gives what was read.
inline std::string readFileBytes(const std::string& path) {
  std::string bytes;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "cannot open " << path << ": " << std::strerror(errno);
    return bytes;
  }
  for (;;) {
    char chunk[65536];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ADD_FAILURE() << "cannot read " << path << ": " << std::strerror(errno);
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace tindrake::testing
