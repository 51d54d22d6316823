// File tests and whole-file reads against a small tree of every kind of entry.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/failure.hpp"
#include "platform/file.hpp"

namespace tindrake {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary tree of files, a folder, links, a pipe and a bound socket, and
// runs isFolder, regularFileSize and readWholeFile against it. The fixture builds the tree before
// the test body and removes it afterwards; tests reach entries through at(). Expected sizes and
// contents come from the same awkwardBytes() that filled file.bin, so changing those bytes keeps
// the tables right. Failure tests compare the exact text of the IoError, and one also compares the
// number of open descriptors before and after.
void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The count includes the descriptor the iterator itself holds while it walks the folder, so only
// the difference between two calls means anything.
std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Every byte value, line ends of both kinds and a NUL, to show nothing is translated.
std::string awkwardBytes() {
  std::string bytes = "line\r\nnext\nnul:";
  // Pushed on its own because a NUL inside the literal would end the string built from it. The
  // result is 15 + 1 + 256 = 272 bytes.
  bytes.push_back('\0');
  // An int counter, since an unsigned char never reaches 256 and the loop would not end.
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  return bytes;
}

class FileTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place; root is then taken from the
    // changed name.
    char name[] = "/tmp/tindrake-file-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root = name;
    fs::create_directory(root / "folder");
    writeFile(root / "file.bin", awkwardBytes());
    writeFile(root / "empty", "");
    // Larger than any first guess of a buffer, and not a round size.
    writeFile(root / "large", std::string(3 * 1024 * 1024 + 7, 'x'));
    // The targets are relative, so they resolve from the folder that holds the link, whatever the
    // working directory of the test.
    fs::create_symlink("file.bin", root / "link-to-file");
    fs::create_symlink("folder", root / "link-to-folder");
    fs::create_symlink("missing", root / "dangling");
    ASSERT_EQ(mkfifo((root / "pipe").c_str(), 0644), 0);
    socketFd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socketPath = (root / "socket").string();
    // Strictly less leaves room for the terminating NUL, which the zeroed address supplies because
    // copy() adds none.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  // Runs even when an assertion in SetUp stopped it early, hence the check for a socket that was
  // never made. The links are removed themselves, not followed.
  void TearDown() override {
    if (socketFd >= 0) close(socketFd);
    fs::remove_all(root);
  }
  std::string at(const char* name) const { return (root / name).string(); }

  fs::path root;
  int socketFd = -1;
};

TEST_F(FileTree, TestsFollowLinksAndNeverFail) {
  struct Case {
    const char* name;
    std::string path;
    bool folder;
    // Empty for whatever is not a regular file, which keeps a folder or a missing path apart from
    // an empty file, whose size is 0.
    std::optional<std::uint64_t> size;
  };
  const Case cases[] = {
      {"folder", at("folder"), true, std::nullopt},
      {"folder with trailing slash", at("folder") + "/", true, std::nullopt},
      {"link to a folder", at("link-to-folder"), true, std::nullopt},
      {"regular file", at("file.bin"), false, awkwardBytes().size()},
      {"empty regular file", at("empty"), false, 0},
      {"link to a regular file", at("link-to-file"), false, awkwardBytes().size()},
      {"dangling link", at("dangling"), false, std::nullopt},
      {"named pipe", at("pipe"), false, std::nullopt},
      {"socket", at("socket"), false, std::nullopt},
      {"device", "/dev/null", false, std::nullopt},
      {"missing", at("missing"), false, std::nullopt},
      {"below a regular file", at("file.bin") + "/x", false, std::nullopt},
      {"regular file with trailing slash", at("file.bin") + "/", false, std::nullopt},
      {"empty path", "", false, std::nullopt},
      {"name longer than the system takes", "/" + std::string(5000, 'a'), false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isFolder(c.path), c.folder);
    EXPECT_EQ(regularFileSize(c.path), c.size);
  }
}

TEST_F(FileTree, ReadsTheWholeFileUnchanged) {
  struct Case {
    const char* name;
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {"every byte value", at("file.bin"), awkwardBytes()},
      {"through a link", at("link-to-file"), awkwardBytes()},
      {"empty", at("empty"), ""},
      {"larger than the first buffer", at("large"), std::string(3 * 1024 * 1024 + 7, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary result lives until the comparison is done, so the view into it stays valid.
    EXPECT_EQ(readWholeFile(c.path).view(), c.expected);
  }
  // The size the file system reports is only a guess: this one reports 0.
  EXPECT_NE(readWholeFile("/proc/self/comm").size, 0u);
  // Reports 0 too, and holds more than the first guess: the buffer grows as it reads.
  FileBytes maps = readWholeFile("/proc/self/smaps");
  EXPECT_GT(maps.size, 4096u);
  // The listing consists of whole lines, so a last byte other than a line feed would mean the read
  // stopped early.
  EXPECT_TRUE(maps.view().ends_with("\n"));
}

TEST_F(FileTree, ReadFailuresNameThePathOrTheErrorAndClose) {
  struct Case {
    const char* name;
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {"missing", at("missing"), "cannot open: " + at("missing")},
      {"dangling link", at("dangling"), "cannot open: " + at("dangling")},
      {"folder", at("folder"), "cannot open: " + at("folder")},
      {"link to a folder", at("link-to-folder"), "cannot open: " + at("link-to-folder")},
      // Opening must not wait for a writer.
      {"named pipe", at("pipe"), "cannot open: " + at("pipe")},
      {"device", "/dev/zero", "cannot open: /dev/zero"},
      // Opens, then the first read fails: nothing is mapped at offset 0.
      {"read error", "/proc/self/mem", "errno: 5 `Input/output error`"},
  };
  // Taken before the first case, so a descriptor left open by any row shows in the final count.
  // The read error row matters most here: its file does open before the failure.
  std::size_t before = openDescriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      readWholeFile(c.path);
      // Records the failure without throwing, so the remaining rows still run.
      ADD_FAILURE() << "read did not fail";
    } catch (const IoError& failure) {
      EXPECT_EQ(std::string(failure.what()), c.message);
    }
  }
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(FileTree, UnreadableFileCannotBeOpened) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file; the end-to-end test covers this";
  std::string path = at("file.bin");
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  // Asking for the size needs search permission on the folders above, not read permission on the
  // file, so it still succeeds with mode 0.
  EXPECT_EQ(regularFileSize(path), awkwardBytes().size());
  try {
    readWholeFile(path);
    ADD_FAILURE() << "read did not fail";
  } catch (const IoError& failure) {
    EXPECT_EQ(std::string(failure.what()), "cannot open: " + path);
  }
}

}  // namespace
}  // namespace tindrake
