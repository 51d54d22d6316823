#pragma once
// The call trace written before a signal's line and before the unhandled-failure report.

#include <exception>
#include <string>

namespace tindrake {

// Loads what the trace needs, so that a signal handler never has to allocate.
void prepareCallTrace();

// Writes a header line and one line per active call, outermost first, to the descriptor.
// Safe to call from a signal handler once prepareCallTrace has run.
void writeCallTrace(int fd);

// Marks an asynchronous operation: when a failure unwinds through it, its name joins the
// trace of asynchronous operations that the unhandled-failure report shows.
struct AsyncFrame {
  explicit AsyncFrame(const char* operation) : name(operation) {}
  ~AsyncFrame();
  AsyncFrame(const AsyncFrame&) = delete;
  AsyncFrame& operator=(const AsyncFrame&) = delete;

  const char* name;
  int failuresInFlight = std::uncaught_exceptions();
};

// The names of the operations a failure has unwound through, outermost first, one a line.
std::string asyncTrace();

}  // namespace tindrake
