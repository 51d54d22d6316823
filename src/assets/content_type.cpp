/*
 * Maps a path's extension to a content type by folding it to lower case in a small stack buffer
 * and scanning a constant table, so "photo.JPG" gives ".jpg" and then "image/jpeg".
 */
#include "assets/content_type.hpp"

#include <array>
#include <cstddef>

#include "platform/path.hpp"

namespace tindrake {

namespace {

struct ContentTypeEntry {
  std::string_view key;  // the extension, dot included, in lower case
  std::string_view value;
};

constexpr std::array<ContentTypeEntry, 14> contentTypeByExt{{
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
}};

constexpr std::string_view fallbackContentType = "application/octet-stream";
// The length of ".woff2". A longer key added to the table needs a larger value here, or it would
// never match.
constexpr std::size_t longestKey = 6;

}  // namespace

std::string_view guessContentType(std::string_view path) {
  std::string_view extension = fileExtension(path);
  // Must come before the loop, which writes one byte per character into a buffer of this size.
  if (extension.size() > longestKey) return fallbackContentType;
  // ASCII letters only: bytes of 128 and more stay as they are and match no key.
  char lower[longestKey];
  for (std::size_t i = 0; i < extension.size(); ++i) {
    char c = extension[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
  }
  std::string_view folded(lower, extension.size());
  for (const ContentTypeEntry& entry : contentTypeByExt)
    if (entry.key == folded) return entry.value;
  // An empty extension ends here as well, since no key is empty.
  return fallbackContentType;
}

}  // namespace tindrake
