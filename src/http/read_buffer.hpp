#pragma once
// The bytes of one connection that are read but not used yet. One thread serves every
// connection, so reads land in memory that the next read reuses; whatever is left over
// after the reader has taken its part is copied into the connection's own storage.
#include <cstddef>
#include <string>
#include <string_view>

namespace tindrake::http {

class ReadBuffer {
 public:
  // The bytes not used yet: those kept from earlier reads, then the newest.
  std::string_view input() const { return input_; }
  bool empty() const { return input_.empty(); }

  // Bytes just read, in memory that stays valid only until the caller next suspends. The
  // reader takes its part with use() before the next add().
  void add(std::string_view bytes);

  // The first `used` bytes of input() are taken; the rest is kept, in storage of the
  // buffer's own, so that the caller may suspend.
  void use(std::size_t used);

 private:
  std::string kept_;
  std::size_t consumed_ = 0;  // bytes at the front of kept_ used already
  std::string_view input_;
};

}  // namespace tindrake::http
