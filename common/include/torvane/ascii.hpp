#pragma once
// ASCII rules for protocol text (schemes, header names, file extensions):
// only A-Z change case, whatever the locale.

#include <string>
#include <string_view>

namespace torvane {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

std::string ascii_lowercase(std::string_view text);

// Equal when lower-cased as above.
bool ascii_iequals(std::string_view a, std::string_view b);

// `text` without the spaces and tabs at either end: the optional white space
// around HTTP field values and list items.
constexpr std::string_view trim_http_space(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace torvane
