// Content types by extension: the extension rule of the last path component, then the
// case-folded lookup, with the fallback for everything the map lacks.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

#include "assets/content_type.hpp"
#include "platform/path.hpp"

namespace tindrake {
namespace {

constexpr std::string_view octetStream = "application/octet-stream";

TEST(ContentType, ExtensionRuleAndLookup) {
  struct Case {
    const char* name;
    std::string_view path;
    std::string_view extension;
    std::string_view contentType;
  };
  const Case cases[] = {
      {"two-part name takes the last part", "a.tar.gz", ".gz", octetStream},
      {"leading dot only", ".hidden", "", octetStream},
      {"trailing dot", "file.", "", octetStream},
      {"dot in a folder name", "dir.old/readme", "", octetStream},
      {"upper case", "X.PNG", ".PNG", "image/png"},
      {"no dot", "noext", "", octetStream},
      {"empty path", "", "", octetStream},
      {"empty last component", "/srv/www/css/", "", octetStream},
      {"hidden name that looks like an extension", "/srv/www/.png", "", octetStream},
      {"hidden name with an extension", "/srv/www/.site.css", ".css", "text/css"},
      {"extension ending in a dot", "x.png.", ".png.", octetStream},
      {"doubled dot", "x..css", ".css", "text/css"},
      {"backslash is an ordinary byte", "a\\b.JS", ".JS", "application/javascript"},
      {"jpeg upper case", "photo.JPEG", ".JPEG", "image/jpeg"},
      {"jpg", "photo.jpg", ".jpg", "image/jpeg"},
      {"html upper case", "index.HTML", ".HTML", "text/html; charset=utf-8"},
      {"htm is not a key", "page.htm", ".htm", octetStream},
      {"space in the name", "notes 2.TXT", ".TXT", "text/plain; charset=utf-8"},
      {"embedded script", "/static/lib/htmx.2.0.7.min.js", ".js", "application/javascript"},
      {"mixed case", "A.Png", ".Png", "image/png"},
      {"dots only", "..", "", octetStream},
      {"dot after a dot at the end", "a..", "", octetStream},
      {"single byte", ".", "", octetStream},
      {"slash only", "/", "", octetStream},
      {"longer than any key", "font.woff22", ".woff22", octetStream},
      {"key as a prefix", "x.cs", ".cs", octetStream},
      {"byte above 127 is not folded", "x.\xC3\xA7ss", ".\xC3\xA7ss", octetStream},
      {"Latin-1 capital is not folded", "x.JP\xC7", ".JP\xC7", octetStream},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fileExtension(c.path), c.extension);
    EXPECT_EQ(guessContentType(c.path), c.contentType);
  }
}

TEST(ContentType, EveryKeyInAnyCase) {
  struct Case {
    std::string_view extension;
    std::string_view contentType;
  };
  const Case cases[] = {
      {".css", "text/css"},
      {".gif", "image/gif"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/x-icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "application/javascript"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.extension));
    std::string upper(c.extension);
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(guessContentType("/www/file" + std::string(c.extension)), c.contentType);
    EXPECT_EQ(guessContentType("file" + upper), c.contentType);
    // The key with its dot alone is a hidden name, not an extension.
    EXPECT_EQ(guessContentType(c.extension), octetStream);
  }
}

}  // namespace
}  // namespace tindrake
