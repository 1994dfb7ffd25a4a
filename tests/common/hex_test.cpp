/*
 * Pins the digits of lower_hex, including the zero padding of small bytes.
 */
#include "torvane/hex.hpp"

#include <gtest/gtest.h>

TEST(LowerHex, TwoDigitsPerByteInLowerCase) {
  EXPECT_EQ(torvane::lower_hex(std::string_view("")), "");
  // The explicit length keeps the leading NUL from ending the text.
  EXPECT_EQ(torvane::lower_hex(std::string_view("\x00\x0f\xab\xff", 4)), "000fabff");
}
