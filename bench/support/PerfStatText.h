#pragma once
// Reading what `perf stat -x,` writes: one line a counter, its count first
// and the event's name third ("4889,,syscalls:sys_enter_poll,1000,100.00,,");
// a counter perf could not count says so in place of the count
// ("<not counted>", "<not supported>").
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

namespace bench {

// The count of `event`; nothing when no line names it or its count is not a number.
inline std::optional<long> PerfStatCount(const std::string& csvText, const std::string& event) {
  std::istringstream lines(csvText);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string count, unit, name;
    if (!std::getline(fields, count, ',') || !std::getline(fields, unit, ',') || !std::getline(fields, name, ',')) {
      continue;
    }
    if (name != event) continue;
    char* end = nullptr;
    const long value = std::strtol(count.c_str(), &end, 10);
    if (count.empty() || *end != '\0' || value < 0) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

}  // namespace bench
