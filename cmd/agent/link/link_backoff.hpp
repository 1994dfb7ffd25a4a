#pragma once
// How the link's waits between dials appear in the log.

#include <chrono>
#include <string>

namespace agent::link {

// A wait as the log shows it: "1s", "30s", "1.5s", "250ms".
inline std::string format_duration(std::chrono::milliseconds d) {
  auto ms = d.count();
  if (ms < 1000) return std::to_string(ms) + "ms";
  std::string s = std::to_string(ms / 1000);
  if (auto frac = ms % 1000) {
    std::string f = std::to_string(frac);
    f.insert(0, 3 - f.size(), '0');
    while (f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return s + "s";
}

}  // namespace agent::link
