/*
 * Carries out agent control, the opening of space windows and the saving of the proxy by chaining
 * calls into the device, workspace, proxy and shell modules. Nothing is kept here between calls:
 * the device, the network settings and the shell come in by reference. Failures come back as
 * texts, and a step that fails once an agent was started for a window stops that agent before
 * returning.
 */
#include "app/bodies.hpp"

#include <optional>
#include <utility>

#include "platform/data_folder.hpp"
#include "platform/process.hpp"
#include "proxy/save.hpp"
#include "shell/shell.hpp"
#include "workspace/windows.hpp"
#include "workspace/workspace.hpp"

namespace app {

device::Host host_of(const proxy::Network& network) {
  device::Host host{platform::data_folder(), std::nullopt, std::nullopt};
  // Stays nullopt when the path cannot be found; the start is still tried.
  if (auto program = platform::own_executable()) host.program = std::move(*program);
  if (network.proxy.enabled) host.server_proxy = network.proxy.address;
  return host;
}

device::Result manage_device(device::Device& device, const proxy::Network& network, const std::string& server,
                             const std::string& key, const std::string& auto_folder, bool start) {
  // A stop ignores the server, key and folder, so their values do not matter then.
  if (!start) {
    device::stop(device);
    return device::stopped;
  }
  return device::start(host_of(network), device, server, key, auto_folder);
}

std::expected<void, std::string> open_workspace(shell::App& app, device::Device& device, const proxy::Network& network,
                                                const std::string& server, bool pair) {
  const auto address = workspace::origin(server);
  if (!address) return std::unexpected(address.error());
  const std::string space = address->origin();
  // Derived from the origin and not from the typed text, so two spellings with one origin share a
  // window.
  const std::string label = workspace::window_label(space);

  if (app.has_window(label)) {
    // Without `pair` an open window is enough; with it, the window's own agent must still run.
    if (!pair || device::running_for(device, label)) {
      (void)app.unminimize(label);
      if (!app.focus(label)) return std::unexpected(workspace::cannot_focus);
      return {};
    }
    // The window's pairing agent has gone: a fresh window with a fresh
    // agent is the caller's next try.
    if (!app.close_window(label)) return std::unexpected(workspace::cannot_close);
    return std::unexpected(workspace::pairing_ended);
  }

  std::optional<std::string> proxy;
  if (network.proxy.enabled) proxy = network.proxy.address;
  auto options = workspace::space_window(*address, server, proxy);
  if (!options) return std::unexpected(options.error());

  if (pair) {
    // The page's origin is compared with the serialized space origin, so an
    // address typed in upper case or with ":443" still pairs.
    const auto digest = device::pair(host_of(network), device, server, label);
    // Pairing comes before the window because the digest goes into a script the window is created
    // with. From here on, every failure has to stop the agent again.
    if (!digest) return std::unexpected(digest.error());
    auto script = workspace::pairing_script(space, *digest);
    if (!script) {
      device::stop(device, label);
      return std::unexpected(workspace::cannot_encode);
    }
    options->init_scripts.push_back(std::move(*script));
  }

  if (!app.create_window(std::move(*options))) {
    if (pair) device::stop(device, label);
    return std::unexpected(workspace::cannot_open);
  }
  return {};
}

std::expected<void, std::string> save_proxy(shell::App& app, const proxy::Network& network,
                                            const updates::Requests& requests, proxy::Proxy settings) {
  // A failed save returns before the restart, so the program keeps running.
  if (auto saved = proxy::save(network, std::move(settings), requests.feed); !saved) return saved;
  app.restart();
  return {};
}

}  // namespace app
