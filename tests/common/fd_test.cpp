/*
 * Takes real descriptors through the moves, release and close of torvane::Fd, and asks the kernel,
 * not the wrapper, whether each is still open.
 */
#include "torvane/fd.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

namespace {

// F_GETFD changes nothing and fails for a number that is not open.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(Fd, ClosesExactlyOnceWhateverWayItEnds) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    torvane::Fd a(raw);
    torvane::Fd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), raw);
    torvane::Fd c;
    c = std::move(b);
    EXPECT_TRUE(is_open(raw));
  }
  // The end of the block destroyed c, the last owner, after two moves.
  EXPECT_FALSE(is_open(raw));

  torvane::Fd kept(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int released = kept.release();
  EXPECT_FALSE(kept);
  // After release() the caller owns the descriptor and must close it.
  EXPECT_TRUE(is_open(released));
  ::close(released);

  torvane::Fd closed(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int number = closed.get();
  EXPECT_EQ(closed.close(), 0);
  EXPECT_FALSE(is_open(number));
  EXPECT_EQ(closed.close(), 0);  // nothing left to close
}

}  // namespace
