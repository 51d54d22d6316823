/*
 * Builds the HTML answers and hands them to the HTTP layer. The page is fixed text whose two
 * placeholders make htmx fetch the counter and time fragments on load, each answer replacing its
 * placeholder whole. Those fragments are a fixed head and tail around one value, while the 404
 * fragment has its own loop because its path comes from the client and must be escaped. Both
 * sendHtml overloads end in http::sendResponse with the same header list, and nothing is kept
 * between calls.
 */
#include "app/pages.hpp"

#include <charconv>

#include "platform/local_time.hpp"

namespace tindrake {

// The literal is closed after each run of \x escapes because such an escape takes in every hex
// digit that follows it; text starting with a digit or a letter from a to f would otherwise be
// swallowed.
const std::string_view indexPage =
    "<!DOCTYPE html>\r\n"
    "<html lang=\"en\">\r\n"
    "  <head>\r\n"
    "    <meta charset=\"utf-8\" />\r\n"
    "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\" />\r\n"
    "  <title>Tindrake \xC2\xB7"
    " Talvo + HTMX demo</title>\r\n"
    "    <link\r\n"
    "      rel=\"stylesheet\"\r\n"
    "      href=\"/static/lib/tuicss/tuicss.min.css\"\r\n"
    "    />\r\n"
    "  <script src=\"/static/lib/htmx.2.0.7.min.js\" defer></script>\r\n"
    "  <script src=\"/static/lib/tuicss/tuicss.min.js\" defer></script>\r\n"
    "  </head>\r\n"
    "  <body class=\"tui-bg-black\">\r\n"
    "    <main class=\"tui-container tui-window\" style=\"margin-top: 2rem;\">\r\n"
    "      <fieldset class=\"tui-fieldset\" style=\"padding: 2rem;\">\r\n"
    "  <legend>Tindrake control panel</legend>\r\n"
    "        <p class=\"tui-text-white\">\r\n"
    "          Tindrake demonstrates a Talvo backend compiled into a single binary. The UI\r\n"
    "          uses <strong>TUI.CSS</strong> for a retro feel and <strong>HTMX</strong> for\r\n"
    "          partial page updates without JavaScript glue code.\r\n"
    "        </p>\r\n"
    "\r\n"
    "        <section style=\"margin-top: 1.5rem;\">\r\n"
    "          <h2 class=\"tui-text-green\">Interactive counter</h2>\r\n"
    "          <p class=\"tui-text-silver\">\r\n"
    "            Click the button to trigger an <code>hx-post</code> request. The response\r\n"
    "            replaces only the counter panel.\r\n"
    "          </p>\r\n"
    "          <div\r\n"
    "            id=\"counter\"\r\n"
    "            hx-get=\"/counter\"\r\n"
    "            hx-trigger=\"load\"\r\n"
    "            hx-swap=\"outerHTML\"\r\n"
    "          >\r\n"
    "            <div class=\"tui-panel tui-panel-inline\">Loading\xE2\x80\xA6"
    "</div>\r\n"
    "          </div>\r\n"
    "        </section>\r\n"
    "\r\n"
    "        <section style=\"margin-top: 1.5rem;\">\r\n"
    "          <h2 class=\"tui-text-green\">Server time</h2>\r\n"
    "          <p class=\"tui-text-silver\">\r\n"
    "            A periodic <code>hx-get</code> refresh keeps this panel in sync with the\r\n"
    "            server clock.\r\n"
    "          </p>\r\n"
    "          <div\r\n"
    "            id=\"server-time\"\r\n"
    "            hx-get=\"/time\"\r\n"
    "            hx-trigger=\"load, every 5s\"\r\n"
    "            hx-swap=\"outerHTML\"\r\n"
    "          >\r\n"
    "            <div class=\"tui-panel tui-panel-inline\">Loading\xE2\x80\xA6"
    "</div>\r\n"
    "          </div>\r\n"
    "        </section>\r\n"
    "      </fieldset>\r\n"
    "    </main>\r\n"
    "  </body>\r\n"
    "</html>\r\n";

namespace {

// The id must stay equal to the one in indexPage and to hx-target below: outerHTML replaces the
// whole element, so each answer has to bring the id back for the next click.
constexpr std::string_view counterHead =
    "  <div id=\"counter\" class=\"tui-panel tui-panel-inline\">\n"
    "    <p><strong>Clicks:</strong> ";
// Without hx-target htmx would swap the button itself, not the panel around it.
constexpr std::string_view counterTail =
    "</p>\n"
    "    <button class=\"tui-button\" hx-post=\"/counter\" hx-target=\"#counter\" "
    "hx-swap=\"outerHTML\">\n"
    "      Increment\n"
    "    </button>\n"
    "  </div>\n"
    "  ";

constexpr std::string_view timeHead =
    "  <div id=\"server-time\" class=\"tui-panel tui-panel-inline\">\n"
    "    <p><strong>Server time:</strong> ";
constexpr std::string_view timeTail =
    "</p>\n"
    "  </div>\n"
    "  ";

constexpr std::string_view htmlContentType = "text/html; charset=utf-8";

// Inserts the middle as it is, so it suits text without markup characters; anything taken from a
// request needs the escaping of notFoundFragment::render.
std::string surround(std::string_view head, std::string_view middle, std::string_view tail) {
  std::string text;
  text.reserve(head.size() + middle.size() + tail.size());
  text.append(head).append(middle).append(tail);
  return text;
}

}  // namespace

namespace notFoundFragment {

const std::string_view head =
    "    <div class=\"tui-window\">\n"
    "      <fieldset class=\"tui-fieldset\">\n"
    "        <legend>Error</legend>\n"
    "        <p>Route ";
const std::string_view tail =
    " not found.</p>\n"
    "      </fieldset>\n"
    "    </div>\n"
    "    ";

std::string render(std::string_view path) {
  std::string text;
  // A lower bound, since escapes lengthen the text: the 4 bytes of "/a&<" become the 11 of
  // "/a&amp;&lt;", and the string grows if needed.
  text.reserve(head.size() + path.size() + tail.size());
  text.append(head);
  // One pass: a replacement's own "&" is never replaced again.
  for (char c : path) {
    switch (c) {
      case '&': text.append("&amp;"); break;
      case '<': text.append("&lt;"); break;
      case '>': text.append("&gt;"); break;
      case '"': text.append("&quot;"); break;
      case '\'': text.append("&#39;"); break;
      // Bytes of 128 and more land here too, so UTF-8 sequences pass through whole.
      default: text.push_back(c);
    }
  }
  text.append(tail);
  return text;
}

}  // namespace notFoundFragment

std::string renderCounter(std::int64_t count) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room and its error code is not read. No NUL is written; the end pointer alone gives the
  // length.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, count).ptr;
  return surround(counterHead, std::string_view(digits, static_cast<std::size_t>(end - digits)), counterTail);
}

std::string renderTime() { return surround(timeHead, formatLocalNow(), timeTail); }

http::HeaderList htmlHeaders() { return http::contentTypeHeaders(htmlContentType); }

// Plain functions that hand back sendResponse's awaitable: no frame of their own.
http::Awaitable<void> sendHtml(const http::Request& request, http::Reply& reply, int status,
                               std::string_view body) {
  // The temporary header list may end with this statement because sendHead takes its own copy; the
  // views inside it refer to constants.
  return http::sendResponse(request, reply, status, htmlHeaders(), body);
}

http::Awaitable<void> sendHtml(const http::Request& request, http::Reply& reply, std::string_view body) {
  return sendHtml(request, reply, 200, body);
}

}  // namespace tindrake
