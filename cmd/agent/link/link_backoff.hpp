#pragma once
// The wait between two dials of the server link: it doubles after each wait
// up to a ceiling, and starts over after an attempt that lasted long.

#include <algorithm>
#include <chrono>
#include <string>

namespace agent::link {

class Backoff {
 public:
  using Duration = std::chrono::milliseconds;

  Backoff(Duration first, Duration ceiling, Duration reset_after)
      : first_(first), ceiling_(ceiling), reset_after_(reset_after), next_(first) {}

  // The wait after an attempt that lasted `attempt`; the following wait is
  // twice this one, at most the ceiling.
  Duration after(Duration attempt) {
    Duration delay = attempt > reset_after_ ? first_ : next_;
    next_ = std::min(delay * 2, ceiling_);
    return delay;
  }

 private:
  Duration first_, ceiling_, reset_after_, next_;
};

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
