#pragma once
#include <string>
#include <vector>

namespace app {

// The whole life of the program: builds the application context, assembles
// the shell with its facilities, states, commands and setup hook, and runs
// the event loop until the program ends. Never returns.
[[noreturn]] void run(std::vector<std::string> args);

}  // namespace app
