// The read buffer: bytes read land in memory the next read reuses; what the reader leaves
// must survive that, and used bytes must never come back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/read_buffer.hpp"

namespace tindrake::http {
namespace {

// One step: bytes read (into scratch memory that is overwritten afterwards), then how many
// of input() the reader takes; what input() must hold after it.
struct Step {
  std::string read;
  std::size_t used;
  std::string left;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

TEST(ReadBuffer, KeepsWhatIsLeftAcrossReads) {
  const Case cases[] = {
      {"all used", {{"GET / HTTP/1.1\r\n\r\n", 18, ""}}},
      {"nothing used", {{"GET / HT", 0, "GET / HT"}, {"TP/1.1", 0, "GET / HTTP/1.1"}}},
      {"part used, then the rest", {{"abcdef", 2, "cdef"}, {"gh", 3, "fgh"}, {"", 3, ""}}},
      {"pipelined, used in pieces", {{"aaabbbccc", 3, "bbbccc"}, {"", 3, "ccc"}, {"d", 2, "cd"}}},
      {"empty again, then new bytes", {{"ab", 2, ""}, {"cd", 1, "d"}, {"e", 2, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadBuffer buffer;
    std::string scratch;
    for (const Step& step : c.steps) {
      scratch = step.read;
      buffer.add(scratch);
      buffer.use(step.used);
      // The next read reuses the memory: what is kept must not lie there.
      scratch.assign(scratch.size(), '#');
      EXPECT_EQ(buffer.input(), step.left);
      EXPECT_EQ(buffer.empty(), step.left.empty());
    }
  }
}

}  // namespace
}  // namespace tindrake::http
