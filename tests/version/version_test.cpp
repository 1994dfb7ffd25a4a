/*
 * Runs tables of texts through version::parts and version::newer to fix which ones are versions
 * and how two of them compare.
 */
#include "version/version.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Version, Parts) {
  using version::Triple;
  // A part may carry one plus sign and leading zeros, but nothing around the text is trimmed. The
  // largest part accepted is 2^64 - 1; one more gives nullopt instead of wrapping to 0.
  const std::pair<std::string_view, std::optional<Triple>> cases[] = {
      {"1.3.0", Triple{1, 3, 0}},
      {"+1.+3.+0", Triple{1, 3, 0}},
      {"01.03.00", Triple{1, 3, 0}},
      {"18446744073709551615.0.0", Triple{18446744073709551615u, 0, 0}},
      {"18446744073709551616.0.0", std::nullopt},
      {"1.3.0 ", std::nullopt},
      {"1.3.0\n", std::nullopt},
      {" 1.3.0", std::nullopt},
      {"v1.3.0", std::nullopt},
      {"1.3", std::nullopt},
      {"1.3.0.0", std::nullopt},
      {"1.3.0.", std::nullopt},
      {"1..3", std::nullopt},
      {"1.3.0-beta", std::nullopt},
      {"-1.3.0", std::nullopt},
      {"++1.3.0", std::nullopt},
      {"+.3.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(version::parts(text), expected) << text;
}

TEST(Version, Newer) {
  // Parts compare as numbers, so 1.10.0 is newer than 1.9.9 although it sorts lower as text. A
  // side that does not parse, such as the overflowing candidate or "x", makes the answer false.
  const std::tuple<std::string_view, std::string_view, bool> cases[] = {
      {"1.2.1", "1.2.0", true},
      {"1.3.0", "1.2.0", true},
      {"2.0.0", "1.2.0", true},
      {"1.2.0", "1.2.0", false},
      {"1.1.9", "1.2.0", false},
      {"1.10.0", "1.9.9", true},
      {"+1.+3.+0", "1.2.0", true},
      {"01.03.00", "1.2.0", true},
      {"18446744073709551615.0.0", "1.2.0", true},
      {"18446744073709551616.0.0", "1.2.0", false},
      {"1.3.0", "x", false},
      {"0.9.9", "1.2.0", false},
  };
  for (const auto& [candidate, current, expected] : cases)
    EXPECT_EQ(version::newer(candidate, current), expected) << candidate << " vs " << current;
}

}  // namespace
