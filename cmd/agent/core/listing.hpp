#pragma once
// Reading the output of "rclone lsjson".

#include <optional>
#include <string_view>
#include <vector>

#include "agent.hpp"

namespace agent::listing {

// The entries in order, or nullopt when the text is not a JSON array of
// objects whose "Path" is text and whose "Size" is an integer. Other keys are
// ignored; the JSON null counts as an empty array.
std::optional<std::vector<File>> parse(std::string_view json);

}  // namespace agent::listing
