/*
 * Checks UTF-8 by byte ranges: sequence() measures the one sequence at the front of a text, and
 * valid() strips sequences one after another until nothing is left or one fails.
 */
#include "utf8.hpp"

namespace agent::utf8 {

std::size_t sequence(std::string_view text) {
  if (text.empty()) return 0;
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = at(0);
  if (b0 < 0x80) return 1;
  std::size_t n;
  // Only the second byte's range depends on the first: after E0 it starts at A0, so the overlong
  // E0 80 80 gives 0.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < n) return 0;
  if (at(1) < lo || at(1) > hi) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  return n;
}

bool valid(std::string_view text) {
  while (!text.empty()) {
    std::size_t n = sequence(text);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

}  // namespace agent::utf8
