/*
 * Pins how the UTF-8 helpers treat good and malformed input. One table runs through the length,
 * validity and decoding functions together, and a round trip checks the encoder against the
 * decoder.
 */
#include "torvane/utf8.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, SequencesAndReplacement) {
  struct Case {
    std::string_view bytes;
    std::size_t first;  // length of the sequence at the start, 0 when bad
    std::u32string decoded;
  };
  const Case cases[] = {
      {"a", 1, U"a"},
      {"\xc3\xa9", 2, U"é"},
      {"\xe4\xb8\xad", 3, U"中"},
      {"\xf0\x9f\x98\x80", 4, U"\U0001F600"},
      {"\xf4\x8f\xbf\xbf", 4, U"\U0010FFFF"},
      {"\xc0\xaf", 0, U"\uFFFD\uFFFD"},                      // overlong
      {"\xe0\x80\xaf", 0, U"\uFFFD\uFFFD\uFFFD"},            // overlong
      {"\xed\xa0\x80", 0, U"\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {"\xf4\x90\x80\x80", 0, U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xe4\xb8"
       "a",
       0, U"\uFFFDa"},  // a cut sequence is one U+FFFD
      {"\xe4\xb8", 0, U"\uFFFD"},
      {"\x80", 0, U"\uFFFD"},
      {"\xff", 0, U"\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(torvane::utf8_sequence(c.bytes), c.first);
    // Each good row holds exactly one sequence, so validity equals "the first sequence spans the
    // input": 2 == 2 for é, but 0 against 2 for C0 AF.
    EXPECT_EQ(torvane::valid_utf8(c.bytes), c.first == c.bytes.size());
    EXPECT_EQ(torvane::decode_utf8(c.bytes), c.decoded);
  }
  EXPECT_EQ(torvane::utf8_sequence(""), 0u);
  EXPECT_TRUE(torvane::valid_utf8(""));
}

TEST(Utf8, EncodesWhatItDecodes) {
  // Both sides of each change in encoded length: 7F takes one byte and 80 two, 7FF two and 800
  // three.
  for (char32_t c : {U'\0', U'\x7f', U'\x80', U'\x7ff', U'\x800', U'\xffff', U'\x10000', U'\x10ffff'}) {
    std::string bytes;
    torvane::append_utf8(bytes, c);
    EXPECT_EQ(torvane::decode_utf8(bytes), std::u32string(1, c)) << static_cast<unsigned>(c);
  }
}

}  // namespace
