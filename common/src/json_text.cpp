/*
 * Builds JSON string literals straight from bytes. append_json_string() walks the text, taking
 * ASCII one byte at a time and longer sequences whole, as measured by utf8_sequence().
 * json_string() first runs the same measure over the whole text and stops with an error at the
 * first bad byte, so the replacement character is not written on its behalf.
 */
#include "torvane/json_text.hpp"

#include "torvane/utf8.hpp"

namespace torvane {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// Two digits after the zeros are enough because the callers pass only ASCII: 0x1F ends in "001f"
// and "<" in "003c".
void append_unicode_escape(std::string& out, unsigned char c) {
  out += "\\u00";
  out.push_back(hex_digits[c >> 4]);
  out.push_back(hex_digits[c & 15]);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text, JsonEscape escape) {
  const bool html_safe = escape == JsonEscape::html_safe;
  out.push_back('"');
  while (!text.empty()) {
    const unsigned char c = static_cast<unsigned char>(text[0]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\r':
          out += "\\r";
          break;
        case '<':
        case '>':
        case '&':
          if (html_safe)
            append_unicode_escape(out, c);
          else
            out.push_back(static_cast<char>(c));
          break;
        default:
          if (c < 0x20)
            append_unicode_escape(out, c);
          else
            out.push_back(static_cast<char>(c));
      }
      text.remove_prefix(1);
      continue;
    }
    const std::size_t n = utf8_sequence(text);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is dropped and the next one is tried afresh, so a three-byte sequence cut
      // off after two bytes gives two replacement characters.
      text.remove_prefix(1);
      continue;
    }
    const std::string_view sequence = text.substr(0, n);
    if (html_safe && sequence == "\u2028")
      out += "\\u2028";
    else if (html_safe && sequence == "\u2029")
      out += "\\u2029";
    else
      out.append(sequence);
    text.remove_prefix(n);
  }
  out.push_back('"');
}

std::expected<std::string, std::string> json_string(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t n = utf8_sequence(text.substr(at));
    if (n == 0) return std::unexpected("invalid UTF-8 byte at index " + std::to_string(at));
    at += n;
  }
  std::string out;
  append_json_string(out, text);
  return out;
}

}  // namespace torvane
