// The asset folder computed from its sources, and once from the running process.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "assets/assets_root.hpp"
#include "platform/failure.hpp"

namespace tindrake {
namespace {

struct Outcome {
  std::string root;     // when it succeeds
  std::string kind;     // when it fails: the failure's kind
  std::string message;  // and its message

  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  if (o.kind.empty()) return out << "root " << o.root;
  return out << "[" << o.kind << "] " << o.message;
}

Outcome outcomeOf(const RootSources& sources) {
  try {
    return {assetsRootFrom(sources), "", ""};
  } catch (const std::exception& failure) {
    return {"", failureKind(failure), failure.what()};
  }
}

Outcome root(std::string path) { return {std::move(path), "", ""}; }
Outcome failure(std::string kind, std::string message) { return {"", std::move(kind), std::move(message)}; }

struct Case {
  const char* name;
  std::string executable = "";
  std::optional<std::string_view> programName = std::nullopt;
  std::string searchPath = "";
  std::set<std::string> regularFiles = {};
  std::string currentDirectory = "/home/u/run";
  int currentDirectoryError = 0;
  Outcome expected;
};

TEST(AssetsRoot, IsWwwBesideTheExecutablesFolder) {
  std::string longFolder;
  for (char name = 'a'; name < 'a' + 15; ++name) longFolder += "/" + std::string(200, name);
  const Case cases[] = {
      {.name = "installed", .executable = "/opt/app/bin/server", .expected = root("/opt/app/www")},
      {.name = "one folder deep", .executable = "/srv/server", .expected = root("/www")},
      {.name = "in the root", .executable = "/server", .expected = root("/../www")},
      {.name = "removed since the start",
       .executable = "/opt/app/bin/server (deleted)",
       .expected = root("/opt/app/www")},
      {.name = "odd bytes in the folder",
       .executable = "/opt/my app/100%/a\\b/bin/server",
       .expected = root("/opt/my app/100%/a\\b/www")},
      {.name = "several thousand bytes",
       .executable = longFolder + "/bin/server",
       .expected = root(longFolder + "/www")},
      // An empty link falls back on the program name.
      {.name = "relative program name",
       .programName = "bin/server",
       .searchPath = "/usr/bin:/bin",
       .expected = root("/home/u/run/www")},
      {.name = "program name not on PATH",
       .programName = "server",
       .searchPath = "/usr/bin:/bin",
       .expected = root("/home/u/www")},
      {.name = "program name found on PATH",
       .programName = "server",
       .searchPath = "/usr/local/bin:/opt/app/bin:/srv",
       .regularFiles = {"/opt/app/bin/server", "/srv/server"},
       .expected = root("/opt/app/www")},
      {.name = "relative PATH entry",
       .programName = "server",
       .searchPath = "tools",
       .regularFiles = {"tools/server"},
       .expected = root("/home/u/run/www")},
      {.name = "leading empty entry is the current directory",
       .programName = "server",
       .searchPath = ":/opt/app/bin",
       .regularFiles = {"server", "/opt/app/bin/server"},
       .expected = root("/home/u/www")},
      {.name = "trailing empty entry comes last",
       .programName = "server",
       .searchPath = "/opt/app/bin:",
       .regularFiles = {"server", "/opt/app/bin/server"},
       .expected = root("/opt/app/www")},
      {.name = "doubled colon is an empty entry",
       .programName = "server",
       .searchPath = "/usr/bin::/opt/app/bin",
       .regularFiles = {"server", "/opt/app/bin/server"},
       .expected = root("/home/u/www")},
      {.name = "unset PATH is one empty entry",
       .programName = "sub/server",
       .regularFiles = {"sub/server"},
       .expected = root("/home/u/run/www")},
      {.name = "absolute program name is not looked up",
       .programName = "/usr/bin/server",
       .searchPath = "/opt/app/bin",
       .regularFiles = {"/opt/app/bin//usr/bin/server", "/opt/app/bin/usr/bin/server"},
       .expected = root("/usr/www")},
      {.name = "empty program name", .programName = "", .expected = root("/home/u/www")},
      {.name = "empty argument list",
       .expected = failure("IndexError", "index out of bounds, the container is empty")},
      {.name = "empty argument list comes before the current directory",
       .currentDirectoryError = ENOENT,
       .expected = failure("IndexError", "index out of bounds, the container is empty")},
      // The current directory is fetched on every call.
      {.name = "current directory removed",
       .executable = "/opt/app/bin/server",
       .currentDirectory = "",
       .currentDirectoryError = ENOENT,
       .expected = failure("OSError", "No such file or directory")},
      {.name = "current directory unreadable",
       .programName = "server",
       .currentDirectory = "",
       .currentDirectoryError = EACCES,
       .expected = failure("OSError", "Permission denied")},
      {.name = "relative current directory where it is needed",
       .programName = "server",
       .currentDirectory = "(unreachable)/run",
       .expected = failure("ValueError", "The specified root is not absolute: (unreachable)/run")},
      {.name = "relative current directory where it is not needed",
       .executable = "/opt/app/bin/server",
       .currentDirectory = "(unreachable)/run",
       .expected = root("/opt/app/www")},
      {.name = "the current directory is the root",
       .programName = "server",
       .currentDirectory = "/",
       .expected = root("/../www")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RootSources sources{
        .executablePath = c.executable,
        .currentDirectory = c.currentDirectory,
        .currentDirectoryError = c.currentDirectoryError,
        .programName = c.programName,
        .searchPath = c.searchPath,
        .isRegularFile = [&](const std::string& path) { return c.regularFiles.count(path) > 0; },
    };
    EXPECT_EQ(outcomeOf(sources), c.expected);
  }
}

std::string expectedRootOfThisProcess() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self);
  EXPECT_GT(n, 0);
  std::string executable(self, static_cast<std::size_t>(n > 0 ? n : 0));
  std::string folder = executable.substr(0, executable.rfind('/'));
  return folder.substr(0, folder.rfind('/')) + "/www";
}

// Works in a fresh folder below /tmp, and goes back to where it started.
class InTemporaryFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(start, sizeof start), nullptr);
    char name[] = "/tmp/tindrake-root-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder = name;
    ASSERT_EQ(chdir(folder.c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(start), 0);
    std::filesystem::remove_all(folder);
  }
  char start[4096];
  std::string folder;
};

TEST_F(InTemporaryFolder, CurrentDirectoryOfAnyLengthIsFetched) {
  // Longer than the first buffer offered for it.
  for (int i = 0; i < 8; ++i) {
    std::string name(200, static_cast<char>('a' + i));
    ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
    ASSERT_EQ(chdir(name.c_str()), 0);
  }
  EXPECT_EQ(assetsRoot(), expectedRootOfThisProcess());
}

TEST_F(InTemporaryFolder, RemovedCurrentDirectoryFailsEveryCall) {
  ASSERT_EQ(rmdir(folder.c_str()), 0);
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    try {
      assetsRoot();
      ADD_FAILURE() << "assetsRoot did not fail";
    } catch (const OsError& failure) {
      EXPECT_STREQ(failure.what(), "No such file or directory");
    }
  }
}

}  // namespace
}  // namespace tindrake
