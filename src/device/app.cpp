/*
 * Connects the device functions to the application handle. pair, stop and running_for look the
 * Device up and forward to the overloads that take one, while manage_device is handed its Device.
 * Both ways of starting an agent build a new Host at that moment.
 */
#include "device/app.hpp"

#include "platform/data_folder.hpp"
#include "platform/process.hpp"
#include "proxy/proxy.hpp"
#include "shell/shell.hpp"

namespace device {

Host host_of(shell::App& app) {
  Host host{platform::data_folder(), std::nullopt, std::nullopt};
  if (auto program = platform::own_executable()) host.program = std::move(*program);
  const auto& network = *app.require<proxy::Network>();
  if (network.proxy.enabled) host.server_proxy = network.proxy.address;
  return host;
}

Result manage_device(shell::App& app, Device& device, const std::string& server, const std::string& key,
                     const std::string& auto_folder, bool start) {
  // A stop needs no Host, and answers the same text when no agent was running.
  if (!start) {
    stop(device);
    return stopped;
  }
  return device::start(host_of(app), device, server, key, auto_folder);
}

Result pair(shell::App& app, std::string_view server, std::string_view label) {
  return pair(host_of(app), *app.require<Device>(), server, label);
}

void stop(shell::App& app, std::string_view label) { stop(*app.require<Device>(), label); }

bool running_for(shell::App& app, std::string_view label) { return running_for(*app.require<Device>(), label); }

}  // namespace device
