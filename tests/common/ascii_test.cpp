#include "torvane/ascii.hpp"

#include <gtest/gtest.h>

TEST(Ascii, OnlyLettersAtoZChangeCase) {
  struct Case {
    std::string_view text;
    std::string_view lower;
  };
  const Case cases[] = {
      {"", ""},         {"Content-TYPE", "content-type"}, {"@[`{09", "@[`{09"},  // the neighbours of A-Z and a-z
      {"ÄÉ中", "ÄÉ中"},                                                          // bytes above ASCII stay as they are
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

TEST(Ascii, HttpSpaceIsOnlySpacesAndTabs) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t \t", ""},
      {"\t bytes=0-1 \t", "bytes=0-1"},
      {" a b ", "a b"},        // inside stays
      {"\r\nx\n", "\r\nx\n"},  // line breaks are not optional white space
      {"\vx\f", "\vx\f"},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // nor is a no-break space
  };
  for (const auto& c : cases) EXPECT_EQ(torvane::trim_http_space(c.text), c.trimmed) << testing::PrintToString(c.text);
}
