/*
 * Recognises and trims white space by whole UTF-8 characters; malformed bytes never count as white
 * space, so trimming stops at them.
 */
#include "torvane/white_space.hpp"

#include "torvane/utf8.hpp"

namespace torvane {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::size_t white_space_at(std::string_view text) {
  std::size_t n = utf8_sequence(text);
  if (n == 0) return 0;
  return is_white_space(decode_utf8(text.substr(0, n)).front()) ? n : 0;
}

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t n = white_space_at(text)) text.remove_prefix(n);
  // A character ends the text when the last 1 to 4 bytes are exactly it.
  for (bool again = true; again;) {
    again = false;
    // A suffix starting inside a character is malformed and gives 0: for E3 80 80 (U+3000),
    // lengths 1 and 2 fail and 3 matches.
    for (std::size_t n = 1; n <= 4 && n <= text.size() && !again; ++n) {
      if (white_space_at(text.substr(text.size() - n)) == n) {
        text.remove_suffix(n);
        again = true;
      }
    }
  }
  return text;
}

}  // namespace torvane
