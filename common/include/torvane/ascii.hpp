#pragma once
// ASCII case rules for protocol text (schemes, header names, file
// extensions): only A-Z change, whatever the locale.

#include <string>
#include <string_view>

namespace torvane {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

std::string ascii_lowercase(std::string_view text);

// Equal when lower-cased as above.
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace torvane
