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
// maxLineLength bytes; any other CR is refused. Read left to right, the first fault met
// wins: a bare CR right after maxLineLength bytes is a bare CR, not a line too long.
Line findLine(std::string_view input, std::size_t from) {
  const char* p = input.data() + from;
  const std::size_t available = input.size() - from;
  // Where the line's end must begin at the latest.
  const std::size_t window = std::min(available, maxLineLength + 1);
  const char* lf = static_cast<const char*>(std::memchr(p, '\n', window));
  const std::size_t beforeLf = lf ? static_cast<std::size_t>(lf - p) : window;
  if (const char* cr = static_cast<const char*>(std::memchr(p, '\r', beforeLf))) {
    std::size_t crAt = static_cast<std::size_t>(cr - p);
    // A CR that ends what has come so far may still get its LF.
    if (crAt + 1 == available) return {LineStatus::more};
    if (p[crAt + 1] != '\n') return {LineStatus::bareCr};
    return {LineStatus::line, from + crAt, from + crAt + 2};
  }
  if (lf) return {LineStatus::line, from + beforeLf, from + beforeLf + 1};
  if (available > maxLineLength) return {LineStatus::tooLong};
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

bool isSchemeByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// The path of a request target: origin form, absolute form, or any other form.
std::string_view targetPath(std::string_view target) {
  auto endOfPath = [](std::string_view rest) { return rest.substr(0, rest.find_first_of("?#")); };
  if (!target.empty() && target.front() == '/') return endOfPath(target);
  // Absolute form: a scheme (a letter, then letters, digits, "+", "-", "."), "://", the
  // authority; the path is what follows the authority.
  std::size_t colon = target.find("://");
  bool scheme =
      colon != std::string_view::npos && colon > 0 &&
      ((target[0] | 0x20) >= 'a' && (target[0] | 0x20) <= 'z') &&
      std::all_of(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(colon), isSchemeByte);
  if (!scheme) return endOfPath(target);
  std::string_view rest = target.substr(colon + 3);
  std::size_t authorityEnd = rest.find_first_of("/?#");
  if (authorityEnd == std::string_view::npos) return {};
  return endOfPath(rest.substr(authorityEnd));
}

// The decimal rule; answers the bytes it took, 0 when no digit comes first.
std::size_t decimalPrefix(std::string_view text, std::uint64_t& value) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '+') ++i;
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return 0;
  std::uint64_t result = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    std::uint64_t d = static_cast<std::uint64_t>(text[i] - '0');
    result = result <= (saturated - d) / 10 ? result * 10 + d : saturated;
    ++i;
    while (i < text.size() && text[i] == '_') ++i;
  }
  value = result;
  return i;
}

// Decimal digits alone, saturating; answers how many there were.
std::size_t digitsPrefix(std::string_view text, std::uint64_t& value) {
  std::size_t i = 0;
  value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    std::uint64_t d = static_cast<std::uint64_t>(text[i] - '0');
    value = value <= (saturated - d) / 10 ? value * 10 + d : saturated;
  }
  return i;
}

// The protocol's version after "HTTP/": major digits, one separator byte of any kind,
// minor digits, the rest ignored; no digits count as 0. Unlike Content-Length, "+" and "_"
// are no digits here.
Version parseVersion(std::string_view rest) {
  std::uint64_t major = 0, minor = 0;
  std::size_t used = digitsPrefix(rest, major);
  rest.remove_prefix(std::min(rest.size(), used + 1));
  digitsPrefix(rest, minor);
  if (major == 1 && minor == 1) return Version::http11;
  if (major == 1 && minor == 0) return Version::http10;
  return Version::other;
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
  reader.head.version = parseVersion(protocol.substr(5));
  reader.request.method = known->method;
  reader.request.path.assign(targetPath(line.substr(first + 1, second - first - 1)));
  return true;
}

// Every value on every line must give the same length: differing lengths let two readers
// of the stream disagree on where the next request begins. Values that agree, valid or
// not, are one value.
void readContentLength(HeadFacts& head, std::string_view value) {
  forEachValue(value, [&](std::string_view v) {
    std::uint64_t length = 0;
    bool valid = parseDecimal(v, length);
    if (!head.contentLengthSeen) {
      head.contentLengthSeen = true;
      head.contentLengthInvalid = !valid;
      head.contentLength = length;
    } else if (valid == head.contentLengthInvalid || (valid && length != head.contentLength)) {
      head.contentLengthConflict = true;
    }
  });
}

// A repeated name replaces the earlier values, except for Content-Length.
void readHeaderValue(HeadFacts& head, std::string_view name, std::string_view value) {
  if (equalsIgnoringCase(name, "content-length")) {
    readContentLength(head, value);
  } else if (equalsIgnoringCase(name, "transfer-encoding")) {
    head.transferEncodingSeen = true;
    head.chunked = false;
    forEachValue(value, [&](std::string_view v) { head.chunked |= trimBlanks(v) == "chunked"; });
  } else if (equalsIgnoringCase(name, "expect")) {
    head.expectSeen = true;
    head.expectContinue = false;
    forEachValue(value,
                 [&](std::string_view v) { head.expectContinue |= equalsIgnoringCase(v, "100-continue"); });
  } else if (equalsIgnoringCase(name, "connection")) {
    head.connectionUpgrade = false;
    bool first = true;
    forEachValue(value, [&](std::string_view v) {
      if (first) {
        head.connectionFirst = equalsIgnoringCase(v, "close")        ? ConnectionValue::close
                               : equalsIgnoringCase(v, "keep-alive") ? ConnectionValue::keepAlive
                                                                     : ConnectionValue::other;
        first = false;
      }
      head.connectionUpgrade |= equalsIgnoringCase(v, "upgrade");
    });
  }
}

// Names are compared without regard to letter case: hash the lower-cased name. A name is
// at most a line long.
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

ReadResult needMore(std::size_t used) { return {ReadStatus::needMore, used, {}}; }

ReadResult reject(std::size_t used, OwnAnswer answer) { return {ReadStatus::reject, used, answer}; }

// Where the body ends, or the answer that refuses the request.
std::optional<OwnAnswer> chooseBody(RequestReader& reader) {
  const HeadFacts& head = reader.head;
  if (head.contentLengthSeen) {
    if (head.contentLengthInvalid) return OwnAnswer::invalidContentLength;
    if (head.contentLength > reader.bodyLimit) return OwnAnswer::tooLarge;
    reader.remaining = head.contentLength;
    reader.phase = head.contentLength > 0 ? ReadPhase::body : ReadPhase::done;
    return std::nullopt;
  }
  if (head.transferEncodingSeen) {
    // A coding other than chunked leaves the body's end unknown.
    if (!head.chunked) return OwnAnswer::lengthRequired;
    reader.phase = ReadPhase::chunkSize;
    return std::nullopt;
  }
  if (reader.request.method == Method::post) return OwnAnswer::lengthRequired;
  reader.phase = ReadPhase::done;
  return std::nullopt;
}

// The empty line has ended the head: decide keep-alive and the body, or the answer that
// refuses them. Nothing when the body phases follow.
std::optional<ReadResult> endHead(RequestReader& reader, std::size_t used) {
  reader.names.reset();
  const HeadFacts& head = reader.head;
  reader.request.keepAlive =
      !head.connectionUpgrade &&
      ((head.version == Version::http11 && head.connectionFirst != ConnectionValue::close) ||
       (head.version == Version::http10 && head.connectionFirst == ConnectionValue::keepAlive));

  // Two framings at once, or two lengths: another reader of the stream could take a
  // different end of this request, so refuse it.
  if ((head.contentLengthSeen && head.transferEncodingSeen) || head.contentLengthConflict)
    return reject(used, OwnAnswer::badRequest);

  bool sendContinue = reader.request.method == Method::post && head.expectSeen;
  if (sendContinue && !head.expectContinue) return reject(used, OwnAnswer::expectationFailed);
  std::optional<OwnAnswer> refusal = chooseBody(reader);
  if (sendContinue) {
    if (refusal) {
      reader.phase = ReadPhase::rejecting;
      reader.pendingReject = *refusal;
    }
    return ReadResult{ReadStatus::interim, used, OwnAnswer::continueInterim};
  }
  if (refusal) return reject(used, *refusal);
  return std::nullopt;
}

std::optional<OwnAnswer> lineFault(LineStatus status) {
  if (status == LineStatus::tooLong) return OwnAnswer::tooLarge;
  if (status == LineStatus::bareCr) return OwnAnswer::badRequest;
  return std::nullopt;
}

// A header line; the answer that refuses it, if any. `unnamedFrom` is where the lines of
// this feed whose names are not yet counted begin.
std::optional<OwnAnswer> readHeaderLine(RequestReader& reader, std::string_view input, std::string_view text,
                                        std::size_t lineStart, std::size_t unnamedFrom) {
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return OwnAnswer::badRequest;
  std::string_view name = text.substr(0, colon);
  // A blank in a name, or a line that starts with one, is no header a proxy would read
  // the same way.
  if (std::any_of(name.begin(), name.end(), isBlank)) return OwnAnswer::badRequest;
  if (++reader.head.headerLines > maxHeaderNames && !reader.names)
    keepNames(reader, input, unnamedFrom, lineStart);
  if (reader.names) {
    reader.names->insert(nameKey(name));
    if (reader.names->size() > maxHeaderNames) return OwnAnswer::badRequestBare;
  }
  readHeaderValue(reader.head, name, text.substr(colon + 1));
  return std::nullopt;
}

// The request line and the header lines, up to the empty line.
std::optional<ReadResult> readHead(RequestReader& reader, std::string_view input, std::size_t& pos) {
  HeadFacts& head = reader.head;
  std::size_t unnamedFrom = pos;
  for (;;) {
    Line line = findLine(input, pos);
    if (line.status == LineStatus::more) {
      // The head spans feeds and its bytes are dropped: keep the names.
      if (!reader.names && head.headerLines > 0 && unnamedFrom < pos)
        keepNames(reader, input, unnamedFrom, pos);
      return needMore(pos);
    }
    if (auto fault = lineFault(line.status)) return reject(pos, *fault);
    std::size_t lineStart = pos;
    pos = line.next;
    std::string_view text = input.substr(lineStart, line.end - lineStart);
    if (!head.haveRequestLine) {
      if (text.empty() && !head.skippedEmptyLine) {
        head.skippedEmptyLine = true;
      } else {
        if (!parseRequestLine(reader, text)) return reject(pos, OwnAnswer::badRequest);
        head.haveRequestLine = true;
      }
      unnamedFrom = pos;
    } else if (text.empty()) {
      return endHead(reader, pos);
    } else if (auto fault = readHeaderLine(reader, input, text, lineStart, unnamedFrom)) {
      return reject(pos, *fault);
    }
  }
}

// Bytes of a body or a chunk whose length is known.
std::optional<ReadResult> readKnownLength(RequestReader& reader, std::string_view input, std::size_t& pos,
                                          ReadPhase then) {
  std::uint64_t take = std::min<std::uint64_t>(reader.remaining, input.size() - pos);
  pos += static_cast<std::size_t>(take);
  reader.remaining -= take;
  if (reader.remaining > 0) return needMore(pos);
  reader.phase = then;
  return std::nullopt;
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
    if (c == '_') continue;
    std::uint64_t d;
    if (c >= '0' && c <= '9')
      d = static_cast<std::uint64_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<std::uint64_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<std::uint64_t>(c - 'A' + 10);
    else
      return false;
    digit = true;
    value = value > (UINT64_MAX >> 4) ? UINT64_MAX : (value << 4) | d;
  }
  size = value;
  return digit;
}

// A chunk-size line, or a trailer line after the last chunk.
std::optional<ReadResult> readChunkLine(RequestReader& reader, std::string_view input, std::size_t& pos) {
  Line line = findLine(input, pos);
  if (line.status == LineStatus::more) return needMore(pos);
  if (auto fault = lineFault(line.status)) return reject(pos, *fault);
  std::string_view text = input.substr(pos, line.end - pos);
  std::size_t lineBytes = line.next - pos;
  pos = line.next;
  if (reader.phase == ReadPhase::trailer) {
    // Trailer fields belong to the body, bounded with it; the empty line ends it.
    if (text.empty()) {
      reader.phase = ReadPhase::done;
      return std::nullopt;
    }
    reader.bodyTotal += lineBytes;
    if (reader.bodyTotal > reader.bodyLimit) return reject(pos, OwnAnswer::tooLarge);
    return std::nullopt;
  }
  std::uint64_t size = 0;
  if (!parseChunkSize(text, size)) return reject(pos, OwnAnswer::chunkSizeNotHex);
  if (size == 0) {
    reader.phase = ReadPhase::trailer;
    return std::nullopt;
  }
  if (size > reader.bodyLimit - reader.bodyTotal) return reject(pos, OwnAnswer::tooLarge);
  reader.bodyTotal += size;
  reader.remaining = size;
  reader.phase = ReadPhase::chunkData;
  return std::nullopt;
}

// The CR LF after a chunk's data.
std::optional<ReadResult> readChunkEnd(RequestReader& reader, std::string_view input, std::size_t& pos) {
  std::size_t available = input.size() - pos;
  if (available >= 1 && input[pos] != '\r') return reject(pos, OwnAnswer::chunkSeparator);
  if (available < 2) return needMore(pos);
  if (input[pos + 1] != '\n') return reject(pos, OwnAnswer::chunkSeparator);
  pos += 2;
  reader.phase = ReadPhase::chunkSize;
  return std::nullopt;
}

}  // namespace

std::string_view methodName(Method method) {
  for (const MethodToken& m : methodTokens)
    if (m.method == method) return m.token;
  return {};
}

bool parseDecimal(std::string_view text, std::uint64_t& value) { return decimalPrefix(text, value) > 0; }

void resetReader(RequestReader& reader) {
  std::uint64_t bodyLimit = reader.bodyLimit;
  reader = RequestReader{};
  reader.bodyLimit = bodyLimit;
}

ReadResult feed(RequestReader& reader, std::string_view input) {
  std::size_t pos = 0;
  for (;;) {
    std::optional<ReadResult> result;
    switch (reader.phase) {
      case ReadPhase::head: result = readHead(reader, input, pos); break;
      case ReadPhase::body: result = readKnownLength(reader, input, pos, ReadPhase::done); break;
      case ReadPhase::chunkSize:
      case ReadPhase::trailer: result = readChunkLine(reader, input, pos); break;
      case ReadPhase::chunkData: result = readKnownLength(reader, input, pos, ReadPhase::chunkEnd); break;
      case ReadPhase::chunkEnd: result = readChunkEnd(reader, input, pos); break;
      case ReadPhase::rejecting: return reject(pos, reader.pendingReject);
      case ReadPhase::done: return {ReadStatus::request, pos, {}};
    }
    if (result) return *result;
  }
}

std::optional<OwnAnswer> finish(const RequestReader& reader) {
  if (reader.phase == ReadPhase::body) return OwnAnswer::contentLengthMismatch;
  if (reader.phase == ReadPhase::rejecting) return reader.pendingReject;
  return std::nullopt;
}

}  // namespace tindrake::http
