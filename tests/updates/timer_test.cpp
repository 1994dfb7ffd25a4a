// What background checks may do: the spacing of the checks that
// announcements ask for, and the releases that failed in this run.
#include "updates/timer.hpp"
#include "updates/failures.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::chrono_literals;
using updates::Failures;
using updates::Spacing;
using Kind = Failures::Kind;

const Failures::Clock::time_point t0{};
const std::string address = "https://u.example/Torvane_1.3.0_x64-setup.exe";

TEST(Failures, AVerificationFailureHoldsForTheRunADownloadFailureForOnePeriod) {
  Failures failures(30min);
  failures.failed("1.3.0", address, Kind::verification, t0);
  failures.failed("1.3.1", "b", Kind::download, t0 + 1min);
  struct Case {
    std::string version, address;
    Failures::Clock::duration at;
    std::optional<Kind> held;
  };
  const Case cases[] = {
      {"1.3.0", address, 0s, Kind::verification},
      {"1.3.0", address, 10h, Kind::verification},
      {"1.3.1", "b", 1min, Kind::download},
      {"1.3.1", "b", 31min - 1ms, Kind::download},
      {"1.3.1", "b", 31min, std::nullopt},
      {"1.3.0", "b", 0s, std::nullopt},      // another address is another release
      {"1.3.2", address, 0s, std::nullopt},  // never failed
  };
  for (const auto& c : cases)
    EXPECT_EQ(failures.holds_back(c.version, c.address, t0 + c.at), c.held) << c.version << " " << c.address;

  // The period runs from the last failure; a download failure does not
  // soften a verification failure; a fetch that worked forgets it.
  failures.failed("1.3.1", "b", Kind::download, t0 + 40min);
  EXPECT_EQ(failures.holds_back("1.3.1", "b", t0 + 69min), Kind::download);
  failures.failed("1.3.0", address, Kind::download, t0 + 40min);
  EXPECT_EQ(failures.holds_back("1.3.0", address, t0 + 10h), Kind::verification);
  failures.fetched("1.3.0", address);
  EXPECT_EQ(failures.holds_back("1.3.0", address, t0), std::nullopt);
}

TEST(Failures, EveryFailedReleaseIsRememberedUpToTheCap) {
  Failures failures;
  failures.failed("1.3.0", "a", Kind::verification, t0);
  failures.failed("1.4.0", "b", Kind::verification, t0);
  failures.failed("1.3.0", "a", Kind::verification, t0);  // again: one entry, now the newest
  EXPECT_EQ(failures.holds_back("1.3.0", "a", t0), Kind::verification);
  EXPECT_EQ(failures.holds_back("1.4.0", "b", t0), Kind::verification);
  for (std::size_t i = 0; i + 1 < Failures::capacity; ++i)
    failures.failed("9.0." + std::to_string(i), "x", Kind::verification, t0);
  EXPECT_EQ(failures.holds_back("1.4.0", "b", t0), std::nullopt) << "the oldest goes beyond the cap";
  EXPECT_EQ(failures.holds_back("1.3.0", "a", t0), Kind::verification);
}

TEST(Spacing, ANewerVersionWithinTheIntervalIsHeldForItsEndAndRepeatsAreDropped) {
  Spacing spacing(60s);
  using A = Spacing::Action;
  using version::Triple;
  struct Step {
    Triple announced;
    std::optional<Triple> found;
    Spacing::Clock::duration at;
    A action;
    std::optional<Spacing::Clock::duration> due;
  };
  const Step before_due[] = {
      {{1, 3, 0}, {}, 0s, A::queue, {}},  {{1, 3, 0}, {}, 1s, A::drop, {}},
      {{1, 3, 1}, {}, 30s, A::hold, 60s}, {{1, 3, 2}, {}, 31s, A::hold, 60s},  // still the one check at the end
      {{1, 3, 1}, {}, 40s, A::drop, 60s},
  };
  auto play = [&](const Step& s, bool queue_works = true) {
    SCOPED_TRACE(testing::Message() << s.at.count());
    const auto action = spacing.announce(s.announced, s.found, t0 + s.at);
    EXPECT_EQ(action, s.action);
    if (action == A::queue && queue_works) spacing.queued(t0 + s.at);
    EXPECT_EQ(spacing.due(), s.due ? std::optional(t0 + *s.due) : std::nullopt);
  };
  for (const auto& s : before_due) play(s);
  EXPECT_EQ(spacing.held_since(), t0 + 31s);
  // A check asked for before 31 s still runs at the end: another interval.
  spacing.postpone(t0 + 60s);
  EXPECT_EQ(spacing.due(), t0 + 120s);
  spacing.queued(t0 + 60s);
  const Step after_due[] = {
      {{1, 3, 2}, {}, 61s, A::drop, {}},               // handled by the held check
      {{1, 3, 4}, Triple{1, 3, 4}, 70s, A::drop, {}},  // the last check found it
      {{1, 3, 5}, {}, 100s, A::hold, 120s},
      {{1, 3, 0}, {}, 121s, A::queue, {}},  // a new interval: as the first
  };
  for (const auto& s : after_due) play(s);
  // A check that a busy stage dropped starts no interval.
  play({{1, 3, 0}, {}, 200s, A::queue, {}}, false);
  play({{1, 3, 0}, {}, 201s, A::queue, {}});
}

}  // namespace
