#include "http/reader.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/keyed_hash.hpp"

namespace tindrake::http {

namespace {

constexpr std::uint64_t saturated = 9223372036854775807ULL;

enum class LineStatus : std::uint8_t { more, line, tooLong, bareCr };

struct Line {
  LineStatus status;
  std::size_t end = 0;   // one past the line's last content byte
  std::size_t next = 0;  // one past its line end
};

// The line that starts at `from`: it ends with LF or CR LF and holds at most
// maxLineLength bytes; any other CR is refused.
Line findLine(std::string_view input, std::size_t from) {
  const char* p = input.data() + from;
  const std::size_t available = input.size() - from;
  // Content of maxLineLength bytes, then CR and LF.
  const std::size_t window = std::min(available, maxLineLength + 2);
  const char* lf = static_cast<const char*>(std::memchr(p, '\n', window));
  std::size_t content;
  if (lf) {
    std::size_t lfAt = static_cast<std::size_t>(lf - p);
    content = (lfAt > 0 && p[lfAt - 1] == '\r') ? lfAt - 1 : lfAt;
    if (std::memchr(p, '\r', std::min(content, maxLineLength))) return {LineStatus::bareCr};
    if (content > maxLineLength) return {LineStatus::tooLong};
    return {LineStatus::line, from + content, from + lfAt + 1};
  }
  content = window;
  // A CR that ends what has come so far may still get its LF.
  if (window == available && window > 0 && p[window - 1] == '\r') --content;
  if (std::memchr(p, '\r', std::min(content, maxLineLength))) return {LineStatus::bareCr};
  if (content > maxLineLength) return {LineStatus::tooLong};
  return {LineStatus::more};
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view lowerB) {
  if (a.size() != lowerB.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lowerB[i]) return false;
  return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A header's value split at commas; each value runs from its first non-blank byte to the
// next comma or the line end. An empty value text is one empty value.
template <typename Visit>
void forEachValue(std::string_view text, Visit visit) {
  if (text.empty()) {
    visit(text);
    return;
  }
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isBlank(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && text[i] != ',') ++i;
    visit(text.substr(start, i - start));
    if (i < text.size()) ++i;
  }
}

struct MethodToken {
  std::string_view token;
  Method method;
};
constexpr std::array<MethodToken, 9> methodTokens{{
    {"GET", Method::get},
    {"POST", Method::post},
    {"HEAD", Method::head},
    {"PUT", Method::put},
    {"DELETE", Method::del},
    {"TRACE", Method::trace},
    {"OPTIONS", Method::options},
    {"CONNECT", Method::connect},
    {"PATCH", Method::patch},
}};

// The path of a request target: origin form, absolute form, or any other form.
std::string_view targetPath(std::string_view target) {
  auto endOfPath = [](std::string_view rest) { return rest.substr(0, rest.find_first_of("?#")); };
  if (!target.empty() && target.front() == '/') return endOfPath(target);
  // Absolute form: a scheme (a letter, then letters, digits, "+", "-", "."), "://", the
  // authority; the path is what follows the authority.
  std::size_t colon = target.find("://");
  auto schemeByte = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '+' || c == '-' || c == '.';
  };
  bool scheme = colon != std::string_view::npos && colon > 0 &&
                ((target[0] | 0x20) >= 'a' && (target[0] | 0x20) <= 'z') &&
                std::all_of(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(colon),
                            schemeByte);
  if (scheme) {
    std::string_view rest = target.substr(colon + 3);
    std::size_t authorityEnd = rest.find_first_of("/?#");
    if (authorityEnd == std::string_view::npos) return {};
    return endOfPath(rest.substr(authorityEnd));
  }
  return endOfPath(target);
}

bool parseRequestLine(RequestReader& reader, std::string_view line) {
  // Split at every single space; exactly three parts.
  std::size_t first = line.find(' ');
  if (first == std::string_view::npos) return false;
  std::size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return false;
  if (line.find(' ', second + 1) != std::string_view::npos) return false;

  std::string_view token = line.substr(0, first);
  auto known = std::find_if(methodTokens.begin(), methodTokens.end(),
                            [&](const MethodToken& m) { return m.token == token; });
  if (known == methodTokens.end()) return false;

  std::string_view protocol = line.substr(second + 1);
  if (protocol.size() < 5 || !equalsIgnoringCase(protocol.substr(0, 5), "http/")) return false;
  // Major digits, one separator byte of any kind, minor digits; no digits count as 0.
  std::uint64_t major = 0, minor = 0;
  std::size_t used = 0;
  std::string_view rest = protocol.substr(5);
  parseDecimal(rest, major, &used);
  rest.remove_prefix(std::min(rest.size(), used + 1));
  parseDecimal(rest, minor);
  reader.version = (major == 1 && minor == 1) ? 11 : (major == 1 && minor == 0) ? 10 : 0;

  reader.request.method = known->method;
  reader.request.path.assign(targetPath(line.substr(first + 1, second - first - 1)));
  return true;
}

void readHeaderValue(RequestReader& reader, std::string_view name, std::string_view value) {
  if (equalsIgnoringCase(name, "content-length")) {
    // Every value on every line must give the same length: differing lengths let two
    // readers of the stream disagree on where the next request begins.
    forEachValue(value, [&](std::string_view v) {
      std::uint64_t length = 0;
      bool valid = parseDecimal(v, length);
      if (!reader.contentLengthSeen) {
        reader.contentLengthSeen = true;
        reader.contentLengthInvalid = !valid;
        reader.contentLength = length;
      } else if (!valid || reader.contentLengthInvalid || length != reader.contentLength) {
        reader.contentLengthConflict = true;
      }
    });
  } else if (equalsIgnoringCase(name, "transfer-encoding")) {
    reader.transferEncodingSeen = true;
    reader.chunked = false;
    forEachValue(value, [&](std::string_view v) {
      if (trimBlanks(v) == "chunked") reader.chunked = true;
    });
  } else if (equalsIgnoringCase(name, "expect")) {
    reader.expectSeen = true;
    reader.expectContinue = false;
    forEachValue(value, [&](std::string_view v) {
      if (equalsIgnoringCase(v, "100-continue")) reader.expectContinue = true;
    });
  } else if (equalsIgnoringCase(name, "connection")) {
    reader.connectionUpgrade = false;
    bool first = true;
    forEachValue(value, [&](std::string_view v) {
      if (first) {
        reader.connectionFirst = equalsIgnoringCase(v, "close")        ? 1
                                 : equalsIgnoringCase(v, "keep-alive") ? 2
                                                                       : 0;
        first = false;
      }
      if (equalsIgnoringCase(v, "upgrade")) reader.connectionUpgrade = true;
    });
  }
}

// Names are compared without regard to letter case: hash the lower-cased name. A name
// is at most a line long.
std::uint64_t nameKey(std::string_view name) {
  char lowered[maxLineLength];
  std::size_t size = std::min(name.size(), sizeof lowered);
  for (std::size_t i = 0; i < size; ++i) lowered[i] = lower(name[i]);
  return sipHash(processHashKey(), {lowered, size});
}

// Starts counting names in a set: those of the header lines in [from, to) first.
void keepNames(RequestReader& reader, std::string_view input, std::size_t from, std::size_t to) {
  reader.names = std::make_unique<std::unordered_set<std::uint64_t>>();
  while (from < to) {
    Line line = findLine(input, from);
    std::string_view text = input.substr(from, line.end - from);
    reader.names->insert(nameKey(text.substr(0, text.find(':'))));
    from = line.next;
  }
}

// False when the name makes more distinct names than the limit allows.
bool countName(RequestReader& reader, std::string_view name) {
  reader.names->insert(nameKey(name));
  return reader.names->size() <= maxHeaderNames;
}

ReadResult needMore(std::size_t used) { return {ReadStatus::needMore, used, {}}; }

ReadResult reject(std::size_t used, std::string_view answer) {
  return {ReadStatus::reject, used, answer};
}

// The empty line has ended the head: decide the body, or the answer that refuses it.
ReadResult endHead(RequestReader& reader, std::size_t used) {
  reader.names.reset();
  reader.keepAlive =
      !reader.connectionUpgrade && ((reader.version == 11 && reader.connectionFirst != 1) ||
                                    (reader.version == 10 && reader.connectionFirst == 2));

  // Two framings at once, or two lengths: another reader of the stream could take a
  // different end of this request, so refuse it.
  if (reader.contentLengthSeen && reader.transferEncodingSeen) return reject(used, answers::badRequest);
  if (reader.contentLengthConflict) return reject(used, answers::badRequest);

  bool post = reader.request.method == Method::post;
  bool sendContinue = false;
  if (post && reader.expectSeen) {
    if (!reader.expectContinue) return reject(used, answers::expectationFailed);
    sendContinue = true;
  }

  std::string_view refusal;
  if (reader.contentLengthSeen) {
    if (reader.contentLengthInvalid)
      refusal = answers::invalidContentLength;
    else if (reader.contentLength > reader.bodyLimit)
      refusal = answers::tooLarge;
    else if (reader.contentLength > 0) {
      reader.phase = ReadPhase::body;
      reader.remaining = reader.contentLength;
    } else {
      reader.phase = ReadPhase::done;
    }
  } else if (reader.transferEncodingSeen) {
    // A coding other than chunked leaves the body's end unknown.
    if (reader.chunked)
      reader.phase = ReadPhase::chunkSize;
    else
      refusal = answers::lengthRequired;
  } else if (post) {
    refusal = answers::lengthRequired;
  } else {
    reader.phase = ReadPhase::done;
  }

  if (sendContinue) {
    if (!refusal.empty()) {
      reader.phase = ReadPhase::rejecting;
      reader.pendingReject = refusal;
    }
    return {ReadStatus::interim, used, answers::continueInterim};
  }
  if (!refusal.empty()) return reject(used, refusal);
  return needMore(used);  // the caller goes on with the body phases
}

// A chunk-size line: hexadecimal, with an optional "0x", "0X" or "#", underscores skipped;
// the whole line must be that number. Sizes past 2^64 saturate.
bool parseChunkSize(std::string_view line, std::uint64_t& size) {
  std::size_t i = 0;
  if (line.size() >= 2 && line[0] == '0' && (line[1] == 'x' || line[1] == 'X'))
    i = 2;
  else if (!line.empty() && line[0] == '#')
    i = 1;
  bool digit = false;
  std::uint64_t value = 0;
  for (; i < line.size(); ++i) {
    char c = line[i];
    unsigned d;
    if (c == '_') continue;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    digit = true;
    value = value > (UINT64_MAX >> 4) ? UINT64_MAX : (value << 4) | d;
  }
  size = value;
  return digit;
}

}  // namespace

std::string_view methodName(Method method) {
  for (const MethodToken& m : methodTokens)
    if (m.method == method) return m.token;
  return {};
}

bool parseDecimal(std::string_view text, std::uint64_t& value, std::size_t* used) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '+') ++i;
  if (i >= text.size() || text[i] < '0' || text[i] > '9') {
    if (used) *used = 0;
    return false;
  }
  std::uint64_t result = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    std::uint64_t d = static_cast<std::uint64_t>(text[i] - '0');
    result = result <= (saturated - d) / 10 ? result * 10 + d : saturated;
    ++i;
    while (i < text.size() && text[i] == '_') ++i;
  }
  value = result;
  if (used) *used = i;
  return true;
}


void resetReader(RequestReader& reader) {
  std::uint64_t bodyLimit = reader.bodyLimit;
  reader = RequestReader{};
  reader.bodyLimit = bodyLimit;
}

ReadResult feed(RequestReader& reader, std::string_view input) {
  std::size_t pos = 0;
  for (;;) {
    switch (reader.phase) {
      case ReadPhase::head: {
        // Header lines of this call whose names are not yet in the set.
        std::size_t unnamedFrom = pos;
        for (;;) {
          Line line = findLine(input, pos);
          if (line.status == LineStatus::more) {
            // The head spans feeds and its bytes are dropped: keep the names.
            if (!reader.names && reader.headerLines > 0 && unnamedFrom < pos)
              keepNames(reader, input, unnamedFrom, pos);
            return needMore(pos);
          }
          if (line.status == LineStatus::tooLong) return reject(pos, answers::tooLarge);
          if (line.status == LineStatus::bareCr) return reject(pos, answers::badRequest);
          std::string_view text = input.substr(pos, line.end - pos);
          std::size_t lineStart = pos;
          pos = line.next;

          if (!reader.haveRequestLine) {
            if (text.empty() && !reader.skippedEmptyLine) {
              reader.skippedEmptyLine = true;
            } else {
              if (!parseRequestLine(reader, text)) return reject(pos, answers::badRequest);
              reader.haveRequestLine = true;
            }
            unnamedFrom = pos;
            continue;
          }
          if (text.empty()) {
            ReadResult result = endHead(reader, pos);
            if (result.status != ReadStatus::needMore) return result;
            break;
          }

          std::size_t colon = text.find(':');
          if (colon == std::string_view::npos) return reject(pos, answers::badRequest);
          std::string_view name = text.substr(0, colon);
          // A blank in a name, or a line that starts with one, is no header a proxy
          // would read the same way.
          if (std::any_of(name.begin(), name.end(), isBlank)) return reject(pos, answers::badRequest);
          ++reader.headerLines;
          if (!reader.names && reader.headerLines > maxHeaderNames)
            keepNames(reader, input, unnamedFrom, lineStart);
          if (reader.names && !countName(reader, name)) return reject(pos, answers::badRequestBare);
          readHeaderValue(reader, name, text.substr(colon + 1));
        }
        break;
      }

      case ReadPhase::body:
      case ReadPhase::chunkData: {
        std::uint64_t take = std::min<std::uint64_t>(reader.remaining, input.size() - pos);
        pos += static_cast<std::size_t>(take);
        reader.remaining -= take;
        if (reader.remaining > 0) return needMore(pos);
        reader.phase = reader.phase == ReadPhase::body ? ReadPhase::done : ReadPhase::chunkEnd;
        break;
      }

      case ReadPhase::chunkEnd: {
        std::size_t available = input.size() - pos;
        if (available >= 1 && input[pos] != '\r') return reject(pos, answers::chunkSeparator);
        if (available < 2) return needMore(pos);
        if (input[pos + 1] != '\n') return reject(pos, answers::chunkSeparator);
        pos += 2;
        reader.phase = ReadPhase::chunkSize;
        break;
      }

      case ReadPhase::chunkSize:
      case ReadPhase::trailer: {
        Line line = findLine(input, pos);
        if (line.status == LineStatus::more) return needMore(pos);
        if (line.status == LineStatus::tooLong) return reject(pos, answers::tooLarge);
        if (line.status == LineStatus::bareCr) return reject(pos, answers::badRequest);
        std::string_view text = input.substr(pos, line.end - pos);
        std::size_t lineBytes = line.next - pos;
        pos = line.next;
        if (reader.phase == ReadPhase::trailer) {
          // Trailer fields belong to the body, bounded with it; the empty line ends it.
          if (text.empty()) {
            reader.phase = ReadPhase::done;
          } else {
            reader.bodyTotal += lineBytes;
            if (reader.bodyTotal > reader.bodyLimit) return reject(pos, answers::tooLarge);
          }
          break;
        }
        std::uint64_t size = 0;
        if (!parseChunkSize(text, size)) return reject(pos, answers::chunkSizeNotHex);
        if (size == 0) {
          reader.phase = ReadPhase::trailer;
        } else {
          if (size > reader.bodyLimit - reader.bodyTotal) return reject(pos, answers::tooLarge);
          reader.bodyTotal += size;
          reader.remaining = size;
          reader.phase = ReadPhase::chunkData;
        }
        break;
      }

      case ReadPhase::rejecting:
        return reject(pos, reader.pendingReject);

      case ReadPhase::done:
        return {ReadStatus::request, pos, {}};
    }
  }
}

ReadResult finish(const RequestReader& reader) {
  if (reader.phase == ReadPhase::body) return {ReadStatus::reject, 0, answers::contentLengthMismatch};
  if (reader.phase == ReadPhase::rejecting) return {ReadStatus::reject, 0, reader.pendingReject};
  return {ReadStatus::close, 0, {}};
}

}  // namespace tindrake::http
