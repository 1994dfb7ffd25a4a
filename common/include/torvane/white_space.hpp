#pragma once
// The characters Unicode counts as white space (the White_Space property),
// for parsers that must skip or refuse all of them, not only ASCII's.

#include <cstddef>
#include <string_view>

namespace torvane {

bool is_white_space(char32_t c);

// The length of the UTF-8 sequence starting at `text[0]` if it is a white
// space character, else 0.
std::size_t white_space_at(std::string_view text);

// `text` without the white space at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace torvane
