#include "device/app.hpp"

#include "platform/data_folder.hpp"
#include "platform/process.hpp"
#include "proxy/proxy.hpp"
#include "shell/shell.hpp"

namespace device {
namespace {

template <class T>
T& state_of(shell::App& app, std::string_view name) {
  auto state = app.state<T>();
  if (!state) shell::fatal("state not managed: " + std::string(name));
  return *state;
}

}  // namespace

Host host_of(shell::App& app) {
  Host host{platform::data_folder(), std::nullopt, std::nullopt};
  if (auto program = platform::own_executable()) host.program = std::move(*program);
  const auto& network = state_of<proxy::Network>(app, "proxy::Network");
  if (network.proxy.enabled) host.server_proxy = network.proxy.address;
  return host;
}

Result manage_device(shell::App& app, Device& device, const std::string& server, const std::string& key,
                     const std::string& auto_folder, bool start) {
  if (!start) {
    stop(device);
    return stopped;
  }
  return device::start(host_of(app), device, server, key, auto_folder);
}

Result pair(shell::App& app, std::string_view server, std::string_view label) {
  return pair(host_of(app), state_of<Device>(app, "device::Device"), server, label);
}

void stop(shell::App& app, std::string_view label) { stop(state_of<Device>(app, "device::Device"), label); }

bool running_for(shell::App& app, std::string_view label) {
  return running_for(state_of<Device>(app, "device::Device"), label);
}

}  // namespace device
