#pragma once
// Local date and time, as the server's clock shows it.
#include <cstdint>
#include <ctime>
#include <string>

namespace tindrake {

// Broken-down local time of an instant; the offset comes from the C library on every call,
// and an instant it cannot convert is given as UTC.
std::tm localTimeOf(std::time_t instant);

// "yyyy-MM-dd HH:mm:ss"; years 1 to 9999 take four digits, a later year "+" and all its
// digits, a year of 0 or before its year of the era (1 - year) under the same rule.
std::string formatDateTime(const std::tm& time);

// The real-time clock, now, formatted in local time.
std::string formatLocalNow();

}  // namespace tindrake
