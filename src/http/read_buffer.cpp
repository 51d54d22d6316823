#include "http/read_buffer.hpp"

namespace tindrake::http {

void ReadBuffer::add(std::string_view bytes) {
  if (input_.empty()) {
    // Nothing kept: the reader reads the new bytes where they lie.
    input_ = bytes;
    return;
  }
  // What use() left lies in kept_. Used bytes are dropped once per read, not once per
  // pipelined request.
  kept_.erase(0, consumed_);
  consumed_ = 0;
  kept_.append(bytes);
  input_ = kept_;
}

void ReadBuffer::use(std::size_t used) {
  bool inKept = !kept_.empty() && input_.data() == kept_.data() + consumed_;
  if (inKept) {
    consumed_ += used;
  } else {
    kept_.assign(input_.substr(used));
    consumed_ = 0;
  }
  if (consumed_ == kept_.size()) {
    // All used: an idle connection holds no storage.
    std::string().swap(kept_);
    consumed_ = 0;
  }
  input_ = std::string_view(kept_).substr(consumed_);
}

}  // namespace tindrake::http
