#include "torvane/ascii.hpp"

#include <gtest/gtest.h>

TEST(Ascii, OnlyLettersAtoZChangeCase) {
  struct Case {
    std::string_view text;
    std::string_view lower;
  };
  const Case cases[] = {
      {"", ""},
      {"Content-TYPE", "content-type"},
      {"@[`{09", "@[`{09"},  // the neighbours of A-Z and a-z
      {"ÄÉ中", "ÄÉ中"},      // bytes above ASCII stay as they are
      {".MP4", ".mp4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(torvane::ascii_lowercase(c.text), c.lower) << c.text;
    EXPECT_TRUE(torvane::ascii_iequals(c.text, c.lower)) << c.text;
  }
  EXPECT_FALSE(torvane::ascii_iequals("abc", "abcd"));
  EXPECT_FALSE(torvane::ascii_iequals("@", "`"));
  EXPECT_FALSE(torvane::ascii_iequals("ä", "Ä"));
}
