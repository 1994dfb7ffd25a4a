/*
 * Tests keys byte by byte; the length 3 given to string_view keeps the NUL in the searched set.
 */
#include "torvane/device_key.hpp"

#include <algorithm>

namespace torvane {

bool valid_device_key(std::string_view key) {
  return key.size() >= 32 && key.size() <= 1024 &&
         std::ranges::all_of(key, [](unsigned char c) { return c >= '!' && c <= '~'; });
}

bool fits_header_value(std::string_view key) { return key.find_first_of(std::string_view("\r\n\0", 3)) == key.npos; }

}  // namespace torvane
