#include "torvane/white_space.hpp"

#include <gtest/gtest.h>

namespace {

TEST(WhiteSpace, EveryWhiteSpaceCharacterAndItsNeighbours) {
  const struct {
    std::string_view text;
    std::size_t length;  // of the white space at the start, 0 for none
  } cases[] = {
      {"\t", 1},           {"\n", 1},       {"\v", 1},     {"\f", 1},     {"\r", 1},     {" ", 1},
      {"\u0085", 2},       {"\u00A0", 2},   {"\u1680", 3}, {"\u2000", 3}, {"\u2005", 3}, {"\u200A", 3},
      {"\u2028", 3},       {"\u2029", 3},   {"\u202F", 3}, {"\u205F", 3}, {"\u3000", 3}, {"\x08", 0},
      {"\x0E", 0},         {"\x1F", 0},     {"!", 0},      {"a", 0},      {"", 0},       {"\u0084", 0},
      {"\u00A1", 0},       {"\u180E", 0},  // U+180E stopped being white space
      {"\u200B", 0},       {"\u2027", 0},   {"\u202A", 0}, {"\u2060", 0}, {"\uFEFF", 0}, {"\u3001", 0},
      {"\xC2", 0},         {"\xE3\x80", 0},  // cut short
      {"\xE0\x80\x89", 0},                   // a tab written overlong
      {"\xC0\xA0", 0},                       // a space written overlong
      {" x", 1},           {"\u3000x", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(torvane::white_space_at(c.text), c.length) << testing::PrintToString(c.text);
  }
  EXPECT_TRUE(torvane::is_white_space(U'\u3000'));
  EXPECT_FALSE(torvane::is_white_space(U'\u200B'));
}

TEST(WhiteSpace, TrimTakesEveryKindFromBothEnds) {
  const struct {
    std::string_view text, trimmed;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\u3000\u00A0 a b \u2028\u0085", "a b"},
      {"a\u200Bb", "a\u200Bb"},
      {"\u200Ba\u200B", "\u200Ba\u200B"},  // zero width space is not white space
      {"a\xC2", "a\xC2"},                  // a cut sequence is not white space
      {"\xA0"
       "a",
       "\xA0"
       "a"},  // nor a lone continuation byte
      {"a\xE2\x80\x80\xE2\x80\x80", "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(torvane::trim_white_space(c.text), c.trimmed) << testing::PrintToString(c.text);
  }
}

}  // namespace
