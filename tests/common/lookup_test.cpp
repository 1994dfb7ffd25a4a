#include "torvane/lookup.hpp"

#include <netdb.h>

#include <gtest/gtest.h>

// Runs with the slow resolver preloaded, whose answer for a ".slow.test"
// name comes long after every deadline here.
TEST(Lookup, AResolverThatDoesNotAnswerIsLeftAtTheDeadline) {
  using namespace std::chrono_literals;
  auto found =
      torvane::lookup("127.0.0.1", "80", AI_NUMERICHOST | AI_NUMERICSERV, std::chrono::steady_clock::now() + 10s);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().storage.ss_family, AF_INET);

  for (int i = 0; i < 3; ++i) {
    auto left = torvane::lookup("space.slow.test", "443", 0, std::chrono::steady_clock::now() + 200ms);
    ASSERT_FALSE(left);
    EXPECT_EQ(left.error(), std::errc::timed_out);
  }
}
