#pragma once
// Waiting in tests for something that another process or thread brings
// about: a poll with a bound, never a sleep that hopes it was long enough.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <concepts>
#include <thread>

namespace torvane_test {

using namespace std::chrono_literals;

// What a wait came to: true once it held. Inside EXPECT_TRUE/ASSERT_TRUE a
// failure also says how long the test waited, so a bound that a busy machine
// outran is told apart from a wrong answer.
class Waited {
 public:
  Waited(bool held, std::chrono::milliseconds limit) : held_(held), limit_(limit) {}
  operator bool() const { return held_; }
  operator ::testing::AssertionResult() const {
    if (held_) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "still not so after waiting " << limit_.count() << " ms";
  }

 private:
  bool held_;
  std::chrono::milliseconds limit_;
};

// Asks `check` until it holds or `limit` has passed, and once more at the
// bound, so an event that came while a slow machine used up the time still
// counts. The pause grows from 10 ms to 50 ms: quick for events that come at
// once, light on a busy machine for those that take seconds.
template <std::predicate F>
Waited eventually(F&& check, std::chrono::milliseconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::chrono::milliseconds pause = 10ms;
  while (std::chrono::steady_clock::now() < until) {
    if (check()) return {true, limit};
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::milliseconds>(pause * 2, 50ms);
  }
  return {static_cast<bool>(check()), limit};
}

}  // namespace torvane_test
