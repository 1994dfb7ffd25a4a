// The release listener's waits between connections.
#include "platform/timing.hpp"
#include "updates/listen.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;
using timing::backoff_step;
using timing::long_connection;

TEST(Backoff, ShortConnectionsDoubleTheWaitUpToThirtySteps) {
  auto backoff = updates::backoff();
  std::vector<long> steps;
  for (int i = 0; i < 8; ++i) steps.push_back(backoff.after(1s) / backoff_step);
  EXPECT_EQ(steps, (std::vector<long>{1, 2, 4, 8, 16, 30, 30, 30}));
}

TEST(Backoff, OnlyAConnectionLongerThanTheLimitStartsAgain) {
  const struct {
    std::chrono::steady_clock::duration elapsed;
    long wait, next;  // in steps
  } cases[] = {
      {long_connection, 8, 16},       // exactly the limit is short
      {long_connection + 1ns, 1, 2},  // any fraction more is long
      {long_connection + 1min, 1, 2},
  };
  for (const auto& c : cases) {
    auto backoff = updates::backoff();
    for (int i = 0; i < 3; ++i) backoff.after(0s);  // the delay has grown to 8
    EXPECT_EQ(backoff.after(c.elapsed) / backoff_step, c.wait);
    EXPECT_EQ(backoff.after(0s) / backoff_step, c.next);
  }
}

}  // namespace
