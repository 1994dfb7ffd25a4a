#pragma once
// The launcher as the program reaches it: through the application handle,
// which holds the Device and proxy::Network states.
#include <string>
#include <string_view>

#include "device/device.hpp"

namespace shell {
class App;
}

namespace device {

// The local data folder, the program's own path and the proxy of the run.
Host host_of(shell::App& app);

// Body of the command manage_device: the My device page starts the agent or
// stops it.
Result manage_device(shell::App& app, Device& device, const std::string& server, const std::string& key,
                     const std::string& auto_folder, bool start);

// These look the Device state up; a missing state is a programming error
// and ends the program.
Result pair(shell::App& app, std::string_view server, std::string_view label);
void stop(shell::App& app, std::string_view label);
bool running_for(shell::App& app, std::string_view label);

}  // namespace device
