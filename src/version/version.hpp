#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace version {

struct Triple {
  std::uint64_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const Triple&) const = default;
};

// Three "."-separated parts, each an optional "+" and decimal digits of at
// most 18446744073709551615; anything else is nothing.
std::optional<Triple> parts(std::string_view text);

// Whether `candidate` is a higher version than `current`; false when either
// is unreadable.
bool newer(std::string_view candidate, std::string_view current);

}  // namespace version
