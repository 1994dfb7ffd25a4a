/*
 * Turns UTF-8 bytes into code points and back. Measuring, validating and decoding share one strict
 * decoder, which judges only the front of the text and reports how many bytes to drop before the
 * next call. A malformed start ends validation, while decoding puts a replacement character in its
 * place and carries on.
 */
#include "torvane/utf8.hpp"

namespace torvane {
namespace {

struct Decoded {
  char32_t code_point;
  std::size_t size;  // bytes taken: the sequence, or the bad start to skip
  bool valid;
};

// Needs non-empty text, since the first byte is read unchecked.
Decoded decode_one(std::string_view text) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = at(0);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need;
  char32_t cp;
  // Bounds for the second byte; narrowing them rejects overlong forms, so E0 80 80 fails at its
  // second byte.
  unsigned char lower = 0x80, upper = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lower = 0xA0;
    if (b0 == 0xED) upper = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lower = 0x90;
    if (b0 == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
  } else {
    return {replacement_character, 1, false};
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    // The offending byte is not counted: E2 82 41 yields one replacement for two bytes, then 'A'.
    if (i >= text.size() || at(i) < lower || at(i) > upper) return {replacement_character, i, false};
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (at(i) & 0x3F);
  }
  return {cp, i, true};
}

}  // namespace

// Returns 0 for empty and malformed text alike.
std::size_t utf8_sequence(std::string_view text) {
  if (text.empty()) return 0;
  const Decoded d = decode_one(text);
  return d.valid ? d.size : 0;
}

bool valid_utf8(std::string_view text) {
  while (!text.empty()) {
    const Decoded d = decode_one(text);
    if (!d.valid) return false;
    text.remove_prefix(d.size);
  }
  return true;
}

std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  while (!bytes.empty()) {
    const Decoded d = decode_one(bytes);
    out.push_back(d.code_point);
    bytes.remove_prefix(d.size);
  }
  return out;
}

// The smallest fitting form is chosen: U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace torvane
