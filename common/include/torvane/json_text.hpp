#pragma once
// JSON string literals written by hand where a document library would not
// write them as required (byte-exact output, escaping safe for HTML).

#include <expected>
#include <string>
#include <string_view>

namespace torvane {

enum class JsonEscape {
  // Only what JSON requires: quote, backslash and control characters.
  plain,
  // Also "<", ">", "&", U+2028 and U+2029, so the text is safe inside HTML
  // and a script.
  html_safe,
};

// Appends `text` as a quoted JSON string; each byte that begins no valid
// UTF-8 sequence is written as U+FFFD.
void append_json_string(std::string& out, std::string_view text, JsonEscape escape = JsonEscape::plain);

// `text` as a quoted JSON string, or an error when it is not UTF-8.
std::expected<std::string, std::string> json_string(std::string_view text);

}  // namespace torvane
