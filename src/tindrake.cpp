// Tindrake: the demonstration page, its counter and clock, and static files, on port 5000.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "app/server.hpp"
#include "assets/assets_root.hpp"
#include "platform/failure.hpp"
#include "platform/trace.hpp"

namespace {

struct SignalLine {
  int signal;
  std::string_view line;
};

constexpr SignalLine signalLines[] = {
    {SIGINT, "SIGINT: Interrupted by Ctrl-C.\n"},
    {SIGSEGV, "SIGSEGV: Illegal storage access. (Attempt to read from nil?)\n"},
    {SIGABRT, "SIGABRT: Abnormal termination.\n"},
    {SIGFPE, "SIGFPE: Arithmetic error.\n"},
    {SIGILL, "SIGILL: Illegal operation.\n"},
};

extern "C" void onSignal(int signal) {
  tindrake::writeCallTrace(STDERR_FILENO);
  for (const SignalLine& entry : signalLines)
    if (entry.signal == signal) (void)!write(STDERR_FILENO, entry.line.data(), entry.line.size());
  // End the way the signal's default action ends a process.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void installSignalHandling() {
  tindrake::prepareCallTrace();
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  for (const SignalLine& entry : signalLines) sigaction(entry.signal, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

void reportUnhandled(const std::exception_ptr& failure) {
  std::string message = "unknown failure";
  const char* kind = "Exception";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    message = e.what();
    kind = tindrake::failureKind(e);
  } catch (...) {}
  std::fflush(stdout);
  tindrake::writeCallTrace(STDERR_FILENO);
  std::string report = "Error: unhandled exception: " + message + "\nAsync traceback:\n" +
                       tindrake::asyncTrace() + "Exception message: " + message + "\n [" + kind + "]\n";
  std::fputs(report.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  installSignalHandling();
  // The asset folder falls back on the program name when the executable's link is empty.
  tindrake::rememberProgramArguments(argc, argv);
  // One thread runs the loop and every handler: Asio takes no locks of its own.
  asio::io_context loop(ASIO_CONCURRENCY_HINT_UNSAFE);
  bool finished = false;
  std::exception_ptr failure;
  asio::co_spawn(loop, tindrake::runServer(), [&](std::exception_ptr result) {
    failure = result;
    finished = true;
  });
  // Serving never ends by itself. A turn waits at most 500 ms for readiness, then runs
  // everything that is ready; poll keeps Asio's per-thread reuse of handler memory for the
  // whole batch, where a call per handler would start it afresh each time.
  while (!finished) {
    try {
      loop.run_one_for(std::chrono::milliseconds(500));
      if (!finished) loop.poll();
    } catch (const std::bad_alloc& lack) {
      // Memory ran out in a connection's handler: that connection is gone, serving goes on.
      std::fprintf(stderr, "%s\n", lack.what());
      std::fflush(stderr);
    }
  }
  if (failure) {
    reportUnhandled(failure);
    return 1;
  }
  return 0;
}
