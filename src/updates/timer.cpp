/*
 * Decides when background checks are queued. Spacing holds the rules for announcements and takes
 * the time as an argument; Timer supplies the clock, the lock and the thread. The listener's
 * thread calls announce while run sleeps, and both use the spacing under the same mutex.
 */
#include "updates/timer.hpp"

#include <algorithm>

namespace updates {

Spacing::Spacing(Clock::duration interval) : interval_(interval) {}

// With a 60 s interval and a check queued at 0, a newer version at 20 s is held until 60 s. A
// still newer one at 30 s keeps that due time but moves held_since to 30 s; a repeat is dropped.
Spacing::Action Spacing::announce(version::Triple announced, std::optional<version::Triple> found,
                                  Clock::time_point now) {
  auto note = [&](version::Triple v) { highest_ = std::max(highest_.value_or(v), v); };
  if (found) note(*found);
  if (!last_ || now - *last_ >= interval_) {
    note(announced);
    return Action::queue;
  }
  if (highest_ && announced <= *highest_) return Action::drop;
  note(announced);
  if (!due_) due_ = *last_ + interval_;
  held_since_ = now;
  return Action::hold;
}

void Spacing::queued(Clock::time_point now) {
  last_ = now;
  release();
}

std::optional<Spacing::Clock::time_point> Spacing::due() const { return due_; }

std::optional<Spacing::Clock::time_point> Spacing::held_since() const { return held_since_; }

void Spacing::release() {
  due_.reset();
  held_since_.reset();
}

void Spacing::postpone(Clock::time_point now) {
  if (due_) due_ = now + interval_;
}

Timer::Timer(Requests requests, std::chrono::milliseconds period) : requests_(std::move(requests)), period_(period) {}

std::optional<version::Triple> Timer::found() const { return version::parts(requests_.snapshot().version); }

void Timer::announce(version::Triple announced) {
  std::lock_guard lock(mutex_);
  const auto now = Spacing::Clock::now();
  switch (spacing_.announce(announced, found(), now)) {
    case Spacing::Action::queue:
      // A check that a busy stage dropped starts no spacing: the next
      // announcement may ask again.
      if (requests_.queue(false)) spacing_.queued(now);
      break;
    case Spacing::Action::hold:
      wake_.notify_all();
      break;
    case Spacing::Action::drop:
      break;
  }
}

void Timer::run() {
  // The period must be above zero, or the loop that advances tick would not end.
  auto tick = Spacing::Clock::now() + period_;
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto held = spacing_.due();
    const auto until = held ? std::min(tick, *held) : tick;
    // The wait releases the mutex, so announce can get in, and ends early only when the due time
    // has changed.
    wake_.wait_until(lock, until, [&] { return spacing_.due() != held; });
    const auto now = Spacing::Clock::now();
    if (now >= tick) {
      requests_.queue(false);
      // After a suspend, one check for all the periods missed.
      while (tick <= now) tick += period_;
    }
    if (auto due = spacing_.due(); due && now >= *due) {
      // If the period ends at the same moment, the check just queued usually makes this call fail;
      // it was asked for after the announcement, so the held check is released.
      if (requests_.queue(false)) {
        spacing_.queued(now);
      } else if (auto running = requests_.running_since(); running && *running < *spacing_.held_since()) {
        // The check that runs was asked for before the newer version was
        // announced, so may not have seen it.
        spacing_.postpone(now);
      } else {
        spacing_.release();
      }
    }
  }
}

}  // namespace updates
