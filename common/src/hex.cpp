/*
 * Writes each byte as two digits, high half first: 0x4F becomes "4f", and no bytes give an empty
 * string.
 */
#include "torvane/hex.hpp"

namespace torvane {

std::string lower_hex(std::span<const unsigned char> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0f]);
  }
  return out;
}

}  // namespace torvane
