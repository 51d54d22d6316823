#pragma once
// Where the asset folder lies: "www" in the parent of the executable's folder.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tindrake {

// What the folder is computed from; fetched anew for every call.
struct RootSources {
  // The text of the link to the running executable; empty calls for the program name.
  std::string_view executablePath;
  // The current directory, unless its fetch failed with `currentDirectoryError` (an errno).
  std::string_view currentDirectory;
  int currentDirectoryError = 0;
  // The first program argument; none when the argument list is empty.
  std::optional<std::string_view> programName;
  // The value of PATH, empty when unset.
  std::string_view searchPath;
  // The regular-file test by which the program name is looked up along PATH.
  std::function<bool(const std::string&)> isRegularFile;
};

// The folder's absolute path, from the sources alone. Fails with IndexError when the
// program name is needed and the argument list is empty, OsError for a current directory
// that could not be fetched, ValueError for one that is not absolute where it is needed.
std::string assetsRootFrom(const RootSources& sources);

// The folder's absolute path, from "/proc/self/exe", the current directory, the program
// name and PATH as they are now. Fails as assetsRootFrom does, and with RangeError when the
// link cannot be read.
std::string assetsRoot();

// Keeps the program name for assetsRoot; called once, at start-up.
void rememberProgramArguments(int argc, char** argv);

}  // namespace tindrake
