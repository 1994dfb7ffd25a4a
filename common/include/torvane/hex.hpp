#pragma once
#include <span>
#include <string>
#include <string_view>

namespace torvane {

// Bytes as lower-case hex text, two digits a byte.
std::string lower_hex(std::span<const unsigned char> bytes);
inline std::string lower_hex(std::string_view bytes) {
  return lower_hex({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

}  // namespace torvane
