#pragma once
// Key intake when the desktop program starts the agent: the key is the first
// line of standard input, and the end of that input ends the agent.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace agent::sidecar {

inline constexpr std::string_view invalid_key = "invalid device key";

// Reads the key line from `fd` (blocking). On success the rest of the input
// is read and thrown away on a thread of its own, which calls `on_end` once
// when the input ends or a read fails.
std::expected<std::string, std::string> read_key(int fd, std::function<void()> on_end);

}  // namespace agent::sidecar
