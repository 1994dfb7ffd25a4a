#pragma once
// The update timer: a background check every period, and the checks that
// announcements of newer versions wait to run until the spacing between
// announced checks has passed.
#include "platform/timing.hpp"
#include "updates/requests.hpp"
#include "version/version.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>

namespace updates {

// The checks that announcements ask for, spaced: a server that floods the
// socket gets at most one check, and one download, per interval. A version
// newer than any announced or found before still gets its check, once the
// interval has passed: a fix released right after a release must not wait
// for the timer.
class Spacing {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Action { queue, hold, drop };

  explicit Spacing(Clock::duration interval = timing::announcement_spacing);

  // An announcement of `announced` (newer than the running version) at
  // `now`; `found` is the version the last check found, if any. `queue`:
  // ask for a check now and report it with `queued`; `hold`: a check waits
  // for `due`; `drop`: nothing to do.
  Action announce(version::Triple announced, std::optional<version::Triple> found, Clock::time_point now);
  // A check that announcements asked for was queued at `now`.
  void queued(Clock::time_point now);
  // When the held check is to be asked for; nothing when none is held.
  std::optional<Clock::time_point> due() const;
  // When the newest version that a held check waits for was announced.
  std::optional<Clock::time_point> held_since() const;
  // The held check is no longer needed.
  void release();
  // The held check found another check running at `now`, one asked for
  // before the announcement: it waits another interval.
  void postpone(Clock::time_point now);

 private:
  Clock::duration interval_;
  std::optional<Clock::time_point> last_;
  std::optional<version::Triple> highest_;
  std::optional<Clock::time_point> due_, held_since_;
};

class Timer {
 public:
  Timer(Requests requests, std::chrono::milliseconds period);
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // From the release listener: `announced` is newer than the running
  // version.
  void announce(version::Triple announced);
  // The thread body: a background check every period from now on, and the
  // held checks when they are due.
  [[noreturn]] void run();

 private:
  std::optional<version::Triple> found() const;

  std::mutex mutex_;
  std::condition_variable wake_;
  Requests requests_;
  std::chrono::milliseconds period_;
  Spacing spacing_;
};

}  // namespace updates
