#pragma once
// A process's resident memory, as its /proc status shows it.
#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace tindrake::testing {

// VmRSS in bytes; -1 when the process is gone.
inline std::int64_t residentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6)) * 1024;
  return -1;
}

}  // namespace tindrake::testing
