#include "platform/local_time.hpp"

#include <chrono>
#include <cstdio>

namespace tindrake {

std::tm localTimeOf(std::time_t instant) {
  std::tm result{};
  if (localtime_r(&instant, &result) == nullptr) gmtime_r(&instant, &result);
  return result;
}

std::string formatDateTime(const std::tm& time) {
  // tm_year counts from 1900; widen before adding so no year overflows.
  long long year = static_cast<long long>(time.tm_year) + 1900;
  if (year <= 0) year = 1 - year;
  char text[48];
  int length = std::snprintf(
      text, sizeof text, year > 9999 ? "+%lld-%02d-%02d %02d:%02d:%02d" : "%04lld-%02d-%02d %02d:%02d:%02d",
      year, time.tm_mon + 1, time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
  return std::string(text, static_cast<std::size_t>(length));
}

std::string formatLocalNow() {
  // The fraction of the second is dropped, never rounded up.
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  return formatDateTime(localTimeOf(now));
}

}  // namespace tindrake
