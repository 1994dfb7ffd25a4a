#pragma once
#include <string_view>

namespace shell::scripts {

// Name of the isolated script world that alone holds the message handler.
inline constexpr const char* bridge_world = "torvane-bridge";
// Name of the message handler in that world.
inline constexpr const char* bridge_handler = "torvane";

// Page world, top frame: defines the bridge object the page calls.
extern const std::string_view page_bridge;
// Bridge world, top frame: relays calls from the page world to the handler,
// delivers events and answers, and makes drag regions move the window.
extern const std::string_view relay;

}  // namespace shell::scripts
