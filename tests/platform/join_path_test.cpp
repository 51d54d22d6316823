// The lexical path join and the folder part of a path: text only, no disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/path.hpp"

namespace tindrake {
namespace {

// Two tables pin down the text rules of joinPath and parentFolder, and no path in them has to
// exist. Each join row goes through join(), which turns its vector into the braced list that
// joinPath takes, and the result is compared byte for byte. A row's name is put in the trace, so a
// failure tells which rule broke. A row with more than three parts needs a further case in join().
struct JoinCase {
  const char* name;
  std::vector<std::string_view> parts;
  std::string expected;
};

// joinPath takes an initializer list; the table holds vectors, so spell out the arities.
std::string join(const std::vector<std::string_view>& parts) {
  switch (parts.size()) {
    case 1: return joinPath({parts[0]});
    case 2: return joinPath({parts[0], parts[1]});
    case 3: return joinPath({parts[0], parts[1], parts[2]});
    // An empty vector lands here too; the failure is recorded and the empty result lets the other
    // rows run.
    default: ADD_FAILURE() << "no arity " << parts.size(); return {};
  }
}

TEST(JoinPath, FollowsTheJoinRules) {
  const JoinCase cases[] = {
      {"relative part below a folder", {"/opt/app/www", "css/site.css"}, "/opt/app/www/css/site.css"},
      {"leading and doubled slashes", {"/opt/app/www", "/css//site.css"}, "/opt/app/www/css/site.css"},
      {"leading dot component", {"/opt/app/www", "./img/a.png"}, "/opt/app/www/img/a.png"},
      {"trailing slash kept", {"/opt/app/www", "img/"}, "/opt/app/www/img/"},
      {"trailing dot dropped", {"/opt/app/www", "img/."}, "/opt/app/www/img"},
      {"dot alone", {"/opt/app/www", "."}, "/opt/app/www"},
      {"slash alone", {"/opt/app/www", "/"}, "/opt/app/www/"},
      {"dot-dot takes a component", {"/opt/app/www", "../etc"}, "/opt/app/etc"},
      {"dot-dot from the current directory", {"/home/u/run", "../www"}, "/home/u/www"},
      {"empty then absolute", {"", "/lib"}, "/lib"},
      {"trailing slash survives an empty part", {"usr/", ""}, "usr/"},
      {"nothing left gives dot", {"a", ".."}, "."},
      {"empty and empty", {"", ""}, ""},
      {"folder, dot-dot, www", {"/opt/app/bin", "..", "www"}, "/opt/app/www"},
      {"dot-dot above the root stays", {"/", "..", "www"}, "/../www"},
      {"dot-dot above an empty start stays", {"", "..", "www"}, "../www"},
      {"two dot-dots across parts", {"usr/lib", "../../var", "log"}, "var/log"},
      // Beyond the table of examples: what the asset requests lean on.
      {"three dots is a name", {"/w", ".../x"}, "/w/.../x"},
      {"names with dots at either end", {"/w", ".a/b./..c"}, "/w/.a/b./..c"},
      {"other bytes belong to names", {"/w", "a\\b/%2e%2e/ c"}, "/w/a\\b/%2e%2e/ c"},
      {"NUL belongs to a name", {"/w", std::string_view("a\0b", 3)}, std::string("/w/a\0b", 6)},
      {"dot-dot back to the root", {"/a", ".."}, "/"},
      {"dot-dot keeps the leading slash", {"/a/b", "../.."}, "/"},
      {"empty part after a name adds nothing", {"a", ""}, "a"},
      {"trailing slash after a dot", {"a/./"}, "a/"},
      {"final dot-dot is not trimmed", {"/", ".."}, "/.."},
      {"slashes alone", {"///"}, "/"},
      {"one part", {"a//b/./c/"}, "a/b/c/"},
  };
  for (const JoinCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(join(c.parts), c.expected);
  }
}

// The root is the exception to cutting at the last slash: /server gives / and not an empty text. A
// trailing slash counts as the last one, so /a/b/ loses only that slash and gives /a/b.
TEST(ParentFolder, IsTheTextBeforeTheLastSlash) {
  struct Case {
    const char* name;
    std::string_view path;
    std::string_view expected;
  };
  const Case cases[] = {
      {"absolute", "/opt/app/bin/server", "/opt/app/bin"},
      {"below the root", "/server", "/"},
      {"the root", "/", "/"},
      {"relative", "bin/server", "bin"},
      {"no slash", "server", ""},
      {"empty", "", ""},
      {"a note after the name goes too", "/opt/app/bin/server (deleted)", "/opt/app/bin"},
      {"trailing slash", "/a/b/", "/a/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parentFolder(c.path), c.expected);
  }
}

}  // namespace
}  // namespace tindrake
