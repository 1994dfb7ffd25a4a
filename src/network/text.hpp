#pragma once
// The white-space rule the module's parsers share.
#include <cstddef>
#include <string_view>

namespace network {

// The length of the UTF-8 sequence starting at `text[0]` if it is one of the
// characters Unicode counts as white space, else 0.
std::size_t white_space_at(std::string_view text);

}  // namespace network
