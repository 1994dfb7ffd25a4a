/*
 * Appends one quoted JSON string to the caller's buffer, walking the text byte by byte for ASCII
 * and by whole sequences for the rest of UTF-8.
 */
#include "json_text.hpp"

#include "utf8.hpp"

namespace agent::json_text {

void append_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  while (!text.empty()) {
    unsigned char c = static_cast<unsigned char>(text[0]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        case '<': case '>': case '&':
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      text.remove_prefix(1);
      continue;
    }
    std::size_t n = utf8::sequence(text);
    // Only one byte is dropped, so a valid character right after a broken lead byte survives.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      text.remove_prefix(1);
      continue;
    }
    std::string_view sequence = text.substr(0, n);
    // Legal in JSON, but JavaScript has treated both as line ends inside string literals.
    if (sequence == "\u2028") out += "\\u2028";
    else if (sequence == "\u2029") out += "\\u2029";
    else out.append(sequence);
    text.remove_prefix(n);
  }
  out.push_back('"');
}

}  // namespace agent::json_text
