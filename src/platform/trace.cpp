#include "platform/trace.hpp"

#include <execinfo.h>
#include <unistd.h>

#include <vector>

namespace tindrake {

namespace {
constexpr int maxFrames = 128;
constexpr char header[] = "Traceback (most recent call last)\n";
// Innermost first, as the failure meets them.
std::vector<const char*> unwound;
}  // namespace

AsyncFrame::~AsyncFrame() {
  if (std::uncaught_exceptions() > failuresInFlight) unwound.push_back(name);
}

std::string asyncTrace() {
  std::string trace;
  for (auto it = unwound.rbegin(); it != unwound.rend(); ++it) trace.append("  ").append(*it).append("\n");
  return trace;
}

void prepareCallTrace() {
  // The first backtrace() loads libgcc, which allocates; do it outside any handler.
  void* frames[1];
  backtrace(frames, 1);
}

void writeCallTrace(int fd) {
  void* frames[maxFrames];
  int count = backtrace(frames, maxFrames);
  (void)!write(fd, header, sizeof header - 1);
  // backtrace gives innermost first; skip this function's own frame.
  for (int i = count - 1; i >= 1; --i) backtrace_symbols_fd(&frames[i], 1, fd);
}

}  // namespace tindrake
