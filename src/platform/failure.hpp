#pragma once
// The kinds of failure the program raises; the unhandled-failure report names the kind.
#include <stdexcept>
#include <string>
#include <system_error>

namespace tindrake {

struct OsError : std::system_error {
  explicit OsError(std::error_code code) : std::system_error(code, "") {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  // The C library's text for the error number, with nothing prepended.
  std::string message_ = code().message().empty() ? "unknown OS error" : code().message();
};

struct OverflowError : std::overflow_error {
  using std::overflow_error::overflow_error;
};
struct RangeError : std::out_of_range {
  using std::out_of_range::out_of_range;
};
struct IndexError : std::out_of_range {
  using std::out_of_range::out_of_range;
};
struct ValueError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};
struct IoError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The name the report shows in square brackets for a failure's kind.
inline const char* failureKind(const std::exception& failure) {
  if (dynamic_cast<const OsError*>(&failure)) return "OSError";
  if (dynamic_cast<const OverflowError*>(&failure)) return "OverflowError";
  if (dynamic_cast<const RangeError*>(&failure)) return "RangeError";
  if (dynamic_cast<const IndexError*>(&failure)) return "IndexError";
  if (dynamic_cast<const ValueError*>(&failure)) return "ValueError";
  if (dynamic_cast<const IoError*>(&failure)) return "IOError";
  return "Exception";
}

}  // namespace tindrake
