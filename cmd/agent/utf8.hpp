#pragma once

#include <cstddef>
#include <string_view>

namespace agent::utf8 {

// Length of the valid UTF-8 sequence at the start of `text`, or 0 when the
// first byte does not begin one (overlong forms and surrogates are invalid).
std::size_t sequence(std::string_view text);

bool valid(std::string_view text);

}  // namespace agent::utf8
