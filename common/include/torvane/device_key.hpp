#pragma once
// The rule for a device key, the same for the desktop program that hands it
// over and the agent that reads it.

#include <string_view>

namespace torvane {

// 32 to 1024 characters, each from "!" to "~".
bool valid_device_key(std::string_view key);

}  // namespace torvane
