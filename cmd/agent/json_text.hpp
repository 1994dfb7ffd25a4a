#pragma once
// JSON strings written byte-exactly as the agent's state requires: safe to
// embed in HTML ("<", ">", "&" escaped), U+2028/U+2029 escaped, invalid UTF-8
// replaced by U+FFFD.

#include <string>
#include <string_view>

namespace agent::json_text {

void append_string(std::string& out, std::string_view text);

}  // namespace agent::json_text
