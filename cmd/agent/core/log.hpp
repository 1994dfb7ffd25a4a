#pragma once
// Log lines: local date and time, the message, to standard error.

#include <string_view>

namespace agent {

void log(std::string_view message);

}  // namespace agent
