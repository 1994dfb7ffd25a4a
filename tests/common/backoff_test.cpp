/*
 * Feeds torvane::Backoff runs of attempt lengths and compares the waits it answers with. Each call
 * to after() both returns a wait and moves the growth on, so the number and order of calls decide
 * every expected value. One test keeps the attempts short to see the growth and its ceiling; the
 * other varies one attempt around the limit to see the restart.
 */
#include "torvane/backoff.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;
using torvane::Backoff;

TEST(Backoff, ShortAttemptsDoubleTheWaitUpToTheCeiling) {
  const struct {
    Backoff::Duration step, ceiling;
    std::vector<Backoff::Duration> waits;
  } cases[] = {
      {1s, 30s, {1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s}},
      {100ms, 400ms, {100ms, 200ms, 400ms, 400ms}},
      {1s, 1s, {1s, 1s, 1s}},
      {300ms, 1s, {300ms, 600ms, 1s, 1s}},  // the ceiling need not be a step multiple
  };
  for (const auto& c : cases) {
    Backoff backoff(c.step, c.ceiling, 60s);
    std::vector<Backoff::Duration> waits;
    // Ten milliseconds stay under the 60 s limit, so nothing restarts the growth: 300 ms doubles
    // to 600 ms, then 1200 ms is cut to the 1 s ceiling.
    for (std::size_t i = 0; i < c.waits.size(); ++i) waits.push_back(backoff.after(10ms));
    EXPECT_EQ(waits, c.waits) << c.step.count() << " " << c.ceiling.count();
  }
}

TEST(Backoff, OnlyAnAttemptLongerThanTheLimitStartsAgain) {
  const struct {
    std::chrono::steady_clock::duration attempt;
    Backoff::Duration wait, next;
  } cases[] = {
      {0s, 8s, 16s},       {59s, 8s, 16s},       {60s, 8s, 16s},  // exactly the limit is short
      {60s + 1ns, 1s, 2s},                                        // any fraction more is long
      {61s, 1s, 2s},       {60s + 1min, 1s, 2s},
  };
  for (const auto& c : cases) {
    Backoff backoff(1s, 30s, 60s);
    for (int i = 0; i < 3; ++i) backoff.after(0s);  // the wait has grown to 8 s
    EXPECT_EQ(backoff.after(c.attempt), c.wait) << c.attempt.count();
    // A further short attempt shows the state left behind: 16 s goes on from 8 s, while 2 s
    // follows a restart at the 1 s step.
    EXPECT_EQ(backoff.after(0s), c.next) << c.attempt.count();
  }
}

}  // namespace
