#pragma once
// The rule for a device key, the same for the desktop program that hands it
// over and the agent that reads it.

#include <string_view>

namespace torvane {

// 32 to 1024 characters, each from "!" to "~".
bool valid_device_key(std::string_view key);

// Whether a key can be sent as "Bearer " and the key in a header value
// without changing the request that carries it: none of CR, LF and NUL,
// which would end the field or the header. Every other byte is the key's.
bool fits_header_value(std::string_view key);

}  // namespace torvane
