#pragma once
// The bodies of the commands that need more than one module. A module knows
// only itself and the modules below it, so what joins them lives here, and
// the command table hands each body the states it needs.
#include <expected>
#include <string>

#include "device/device.hpp"
#include "proxy/proxy.hpp"
#include "updates/requests.hpp"

namespace shell {
class App;
}

namespace app {

// What a start of the agent needs from this run: the local data folder, the
// program's own path and the proxy in effect.
device::Host host_of(const proxy::Network& network);

// The My device page starts the agent or stops it.
device::Result manage_device(device::Device& device, const proxy::Network& network, const std::string& server,
                             const std::string& key, const std::string& auto_folder, bool start);

// Opens the space's window, or brings it forward; with `pair`, the window
// gets an agent started for it in pairing mode.
std::expected<void, std::string> open_workspace(shell::App& app, device::Device& device, const proxy::Network& network,
                                                const std::string& server, bool pair);

// Saves the new proxy setting once it is tested (through the release socket
// when updates have a feed), then restarts, so that the next run uses it.
std::expected<void, std::string> save_proxy(shell::App& app, const proxy::Network& network,
                                            const updates::Requests& requests, proxy::Proxy settings);

}  // namespace app
