#include "assets/assets_root.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/failure.hpp"
#include "platform/file.hpp"
#include "platform/path.hpp"

namespace tindrake {

namespace {

// argv[0] as the process was started; none until remembered, and for an empty list.
std::optional<std::string_view> programName;

// The program name, or the first entry of PATH that names a regular file with it.
std::string executableFromProgramName(const RootSources& sources) {
  if (!sources.programName) throw IndexError("index out of bounds, the container is empty");
  std::string_view name = *sources.programName;
  if (name.empty() || name.front() == '/') return std::string(name);
  // Every ":" separates, so an empty PATH, a leading or trailing ":" and "::" give empty
  // entries, which look the name up from the current directory.
  std::string_view entries = sources.searchPath;
  for (;;) {
    std::size_t colon = entries.find(':');
    std::string candidate = joinPath({entries.substr(0, colon), name});
    if (sources.isRegularFile && sources.isRegularFile(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    entries.remove_prefix(colon + 1);
  }
  return std::string(name);
}

// The whole text of the link to the running executable, however long.
std::string readExecutableLink() {
  std::string text(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", text.data(), text.size());
    // The message is exact, as the runtime words a failed link read.
    if (n < 0) throw RangeError("value out of range: -1 notin 0 .. 9223372036854775807");
    // A text that fills the buffer may have been cut short.
    if (static_cast<std::size_t>(n) < text.size()) {
      text.resize(static_cast<std::size_t>(n));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

// The current directory, however long; empty, with `error` set, when the fetch failed.
std::string fetchCurrentDirectory(int& error) {
  std::string text(256, '\0');
  for (;;) {
    if (::getcwd(text.data(), text.size())) {
      text.resize(std::strlen(text.c_str()));
      return text;
    }
    if (errno != ERANGE) {
      error = errno;
      return {};
    }
    text.resize(text.size() * 2);
  }
}

}  // namespace

std::string assetsRootFrom(const RootSources& sources) {
  std::string executable = sources.executablePath.empty() ? executableFromProgramName(sources)
                                                          : std::string(sources.executablePath);
  // Whatever follows the last "/" goes, the note on a removed executable with it.
  std::string joined = joinPath({parentFolder(executable), "..", "www"});
  // The fetch is made on every call, so its failure counts even when it is not needed.
  if (sources.currentDirectoryError != 0)
    throw OsError(std::error_code(sources.currentDirectoryError, std::generic_category()));
  if (!joined.empty() && joined.front() == '/') return joined;
  if (sources.currentDirectory.empty() || sources.currentDirectory.front() != '/')
    throw ValueError("The specified root is not absolute: " + std::string(sources.currentDirectory));
  return joinPath({sources.currentDirectory, joined});
}

std::string assetsRoot() {
  std::string executable = readExecutableLink();
  int directoryError = 0;
  std::string directory = fetchCurrentDirectory(directoryError);
  // PATH matters only to the fallback for an empty link: no environment lookup otherwise.
  const char* searchPath = executable.empty() ? std::getenv("PATH") : nullptr;
  return assetsRootFrom({
      .executablePath = executable,
      .currentDirectory = directory,
      .currentDirectoryError = directoryError,
      .programName = programName,
      .searchPath = searchPath ? searchPath : "",
      .isRegularFile = [](const std::string& path) { return regularFileSize(path).has_value(); },
  });
}

void rememberProgramArguments(int argc, char** argv) {
  if (argc > 0 && argv && argv[0])
    programName = argv[0];
  else
    programName.reset();
}

}  // namespace tindrake
