/*
 * Checks two separate rules for a key: the strict one for what counts as a device key, and the
 * looser one for what a header value can carry.
 */
#include "torvane/device_key.hpp"

#include <gtest/gtest.h>

TEST(DeviceKey, LengthAndPrintableAscii) {
  struct Case {
    std::string key;
    bool valid;
  };
  // 32 and 1024 characters are the accepted ends. The last four keys are long enough, so the
  // space, DEL, non-ASCII or NUL byte alone gets them refused.
  const Case cases[] = {
      {std::string(32, '!'), true},        {std::string(1024, '~'), true},       {std::string(31, 'a'), false},
      {std::string(1025, 'a'), false},     {std::string(31, 'a') + " b", false}, {std::string(32, 'a') + "\x7f", false},
      {std::string(32, 'a') + "é", false}, {std::string(32, 'a') + '\0', false},
  };
  for (const auto& c : cases) EXPECT_EQ(torvane::valid_device_key(c.key), c.valid) << c.key;
}

TEST(DeviceKey, FitsAHeaderValueUnlessItWouldEndTheFieldOrTheHeader) {
  using namespace std::string_literals;
  struct Case {
    std::string key;
    bool fits;
  };
  // The s suffix keeps the bytes from the NUL on; a plain literal would arrive as just "a".
  const Case cases[] = {
      {"a\tb c\x01\x7f\xe9", true}, {"a\rb", false}, {"a\nb", false}, {"a\0b"s, false}, {"\r\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(torvane::fits_header_value(c.key), c.fits) << c.key;
}
