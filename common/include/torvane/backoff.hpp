#pragma once
// The wait between two attempts at a connection that should stay open: it
// doubles after each short attempt up to a ceiling, and starts over after an
// attempt that lasted long (only the time counts, not how it ended).

#include <algorithm>
#include <chrono>

namespace torvane {

class Backoff {
 public:
  using Duration = std::chrono::milliseconds;

  // Waits of `step`, 2 × `step` … at most `ceiling`; an attempt longer than
  // `long_attempt` brings the wait back to `step`.
  Backoff(Duration step, Duration ceiling, Duration long_attempt)
      : step_(step), ceiling_(ceiling), long_attempt_(long_attempt), next_(step) {}

  // The wait after an attempt that took `attempt`, its opening included.
  Duration after(std::chrono::steady_clock::duration attempt) {
    Duration wait = attempt > long_attempt_ ? step_ : next_;
    next_ = std::min(wait * 2, ceiling_);
    return wait;
  }

 private:
  Duration step_, ceiling_, long_attempt_, next_;
};

}  // namespace torvane
