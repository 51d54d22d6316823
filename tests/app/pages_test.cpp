// The page texts, byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "app/pages.hpp"
#include "platform/local_time.hpp"

namespace tindrake {
namespace {

TEST(Pages, IndexPage) {
  EXPECT_EQ(indexPage.size(), 2077u);
  std::size_t lines = 0, nonAscii = 0;
  for (std::size_t i = 0; i < indexPage.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(indexPage[i]);
    if (c == '\n') {
      ++lines;
      EXPECT_EQ(indexPage[i - 1], '\r') << "line " << lines;
    }
    if (c == '\r') {
      EXPECT_EQ(indexPage[i + 1], '\n');
    }
    EXPECT_NE(c, '\t');
    if (c >= 0x80 && (c & 0xC0) != 0x80) ++nonAscii;  // lead bytes only
  }
  EXPECT_EQ(lines, 58u);
  EXPECT_EQ(nonAscii, 3u);
  EXPECT_NE(indexPage.find("<title>Tindrake \xC2\xB7 Talvo + HTMX demo</title>"), std::string_view::npos);
  EXPECT_TRUE(indexPage.ends_with("</html>\r\n"));
}

TEST(Pages, CounterFragment) {
  EXPECT_EQ(
      renderCounter(7),
      "  <div id=\"counter\" class=\"tui-panel tui-panel-inline\">\n"
      "    <p><strong>Clicks:</strong> 7</p>\n"
      "    <button class=\"tui-button\" hx-post=\"/counter\" hx-target=\"#counter\" hx-swap=\"outerHTML\">\n"
      "      Increment\n"
      "    </button>\n"
      "  </div>\n"
      "  ");
  struct Row {
    std::int64_t count;
    std::size_t size;
  };
  for (Row row : {Row{0, 227}, Row{9, 227}, Row{10, 228}, Row{99, 228},
                  Row{std::numeric_limits<std::int64_t>::max(), 245}}) {
    SCOPED_TRACE(row.count);
    EXPECT_EQ(renderCounter(row.count).size(), row.size);
  }
  EXPECT_NE(renderCounter(0).find("</strong> 0</p>"), std::string::npos);
}

TEST(Pages, NotFoundFragment) {
  EXPECT_EQ(notFoundFragment::render("/missing"),
            "    <div class=\"tui-window\">\n"
            "      <fieldset class=\"tui-fieldset\">\n"
            "        <legend>Error</legend>\n"
            "        <p>Route /missing not found.</p>\n"
            "      </fieldset>\n"
            "    </div>\n"
            "    ");
  struct Row {
    std::string_view path, shown;
  };
  const Row rows[] = {
      {"", ""},
      {"/a&b", "/a&amp;b"},
      {"/&amp;", "/&amp;amp;"},
      {"<>\"'", "&lt;&gt;&quot;&#39;"},
      {"/%3C", "/%3C"},
      {"/\xff\x01", "/\xff\x01"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    std::string body = notFoundFragment::render(row.path);
    EXPECT_EQ(body.size(), 164 + row.shown.size());
    EXPECT_EQ(body.substr(115, row.shown.size()), row.shown);
  }
}

TEST(Pages, TimeFragmentIs132Bytes) {
  std::string fragment = renderTime();
  EXPECT_EQ(fragment.size(), 132u);
  EXPECT_TRUE(fragment.starts_with("  <div id=\"server-time\" class=\"tui-panel tui-panel-inline\">\n"));
  EXPECT_EQ(fragment.find("hx-"), std::string::npos);
}

TEST(LocalTime, Format) {
  auto at = [](int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900, t.tm_mon = month - 1, t.tm_mday = day;
    t.tm_hour = hour, t.tm_min = minute, t.tm_sec = second;
    return t;
  };
  struct Row {
    std::tm time;
    const char* text;
  };
  const Row rows[] = {
      {at(2025, 6, 30, 14, 5, 9), "2025-06-30 14:05:09"},
      {at(2025, 2, 1, 9, 5, 3), "2025-02-01 09:05:03"},
      {at(1, 1, 1, 0, 0, 0), "0001-01-01 00:00:00"},
      {at(9999, 12, 31, 23, 59, 59), "9999-12-31 23:59:59"},
      {at(10000, 1, 1, 0, 0, 0), "+10000-01-01 00:00:00"},
      {at(0, 1, 1, 0, 0, 0), "0001-01-01 00:00:00"},  // year 0 is 1 before the era
      {at(-5, 3, 4, 5, 6, 7), "0006-03-04 05:06:07"},
  };
  for (const Row& row : rows) EXPECT_EQ(formatDateTime(row.time), row.text);
}

TEST(LocalTime, FollowsTheZoneAtTheInstant) {
  // Asked anew for each instant: the offset changes across a daylight-saving change.
  const char* saved = std::getenv("TZ");
  std::string previous = saved ? saved : "";
  // Berlin's rule as a POSIX zone, which needs no time zone file on the machine.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  EXPECT_EQ(formatDateTime(localTimeOf(1711846799)), "2024-03-31 01:59:59");  // 00:59:59 UTC
  EXPECT_EQ(formatDateTime(localTimeOf(1711846800)), "2024-03-31 03:00:00");  // 01:00:00 UTC
  setenv("TZ", "UTC0", 1);
  tzset();
  EXPECT_EQ(formatDateTime(localTimeOf(1751292309)), "2025-06-30 14:05:09");
  if (saved)
    setenv("TZ", previous.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace tindrake
