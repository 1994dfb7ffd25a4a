#pragma once
// UTF-8 as the encoding standard defines it: no overlong forms, no
// surrogates, nothing above U+10FFFF.

#include <cstddef>
#include <string>
#include <string_view>

namespace torvane {

inline constexpr char32_t replacement_character = 0xFFFD;

// Length of the valid UTF-8 sequence at the start of `text`, or 0 when the
// bytes there begin none.
std::size_t utf8_sequence(std::string_view text);

bool valid_utf8(std::string_view text);

// The code points of `bytes`, with U+FFFD for each bad sequence (its longest
// start that could still have become valid), as a browser decoding the bytes
// would.
std::u32string decode_utf8(std::string_view bytes);

void append_utf8(std::string& out, char32_t code_point);

}  // namespace torvane
