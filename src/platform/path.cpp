#include "platform/path.hpp"

namespace tindrake {

namespace {

// The working state of one join: the text so far, whether it is absolute, and how many
// named components it holds (a ".." can take one away only while there is one).
struct JoinState {
  std::string result;
  bool absolute = false;
  int named = 0;
};

bool endsWithSlash(const std::string& text) { return !text.empty() && text.back() == '/'; }

// Takes trailing runs of "/" and "/." off, keeping a final "/.."; then one "/" when
// `trailing`, and "/" for a result that was all slashes.
void trimEnd(std::string& result, bool trailing) {
  if (result.empty()) return;
  while (!result.empty() && (result.back() == '/' || (result.back() == '.' && result.size() >= 2 &&
                                                      result[result.size() - 2] == '/')))
    result.pop_back();
  if (trailing)
    result.push_back('/');
  else if (result.empty())
    result.push_back('/');
}

void appendComponent(std::string& result, std::string_view component) {
  if (!result.empty() && result.back() != '/') result.push_back('/');
  result.append(component);
}

void applyComponent(JoinState& state, std::string_view component) {
  if (component == ".") return;
  if (component == ".." && state.named > 0) {
    std::size_t slash = state.result.rfind('/');
    if (slash == std::string::npos)
      state.result.clear();
    else
      state.result.resize(slash == 0 && state.absolute ? 1 : slash);
    --state.named;
    return;
  }
  appendComponent(state.result, component);
  // A ".." above the start stays, and names nothing a later ".." could remove.
  if (component != "..") ++state.named;
}

void joinPart(JoinState& state, std::string_view part) {
  bool trailing = part.empty() ? endsWithSlash(state.result) : part.back() == '/';
  trimEnd(state.result, false);

  std::size_t i = 0;
  if (!part.empty() && part.front() == '/') {
    while (i < part.size() && part[i] == '/') ++i;
    // Only a part that starts the path's named components can make it absolute.
    if (state.named == 0) {
      if (!endsWithSlash(state.result)) state.result.push_back('/');
      state.absolute = true;
    }
  }
  while (i < part.size()) {
    std::size_t end = part.find('/', i);
    if (end == std::string_view::npos) end = part.size();
    applyComponent(state, part.substr(i, end - i));
    i = end;
    while (i < part.size() && part[i] == '/') ++i;
  }

  if (state.result.empty() && !part.empty()) state.result.push_back('.');
  trimEnd(state.result, trailing);
}

}  // namespace

std::string joinPath(std::initializer_list<std::string_view> parts) {
  JoinState state;
  for (std::string_view part : parts) joinPart(state, part);
  return std::move(state.result);
}

std::string_view parentFolder(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return path.substr(0, slash == 0 ? 1 : slash);
}

// The extension dot is the rightmost "." that is neither the name's first nor its last byte
// and is not followed by another ".": ".hidden" and "file." have none, "x..css" has ".css".
std::string_view fileExtension(std::string_view path) {
  std::string_view name = path.substr(path.rfind('/') + 1);
  for (std::size_t dot = name.size() < 2 ? 0 : name.size() - 2; dot > 0; --dot)
    if (name[dot] == '.' && name[dot + 1] != '.') return name.substr(dot);
  return {};
}

}  // namespace tindrake
