#include "workspace/windows.hpp"

#include "device/app.hpp"
#include "proxy/proxy.hpp"
#include "shell/shell.hpp"
#include "torvane/json_text.hpp"
#include "torvane/url.hpp"
#include "workspace/workspace.hpp"

namespace workspace {
namespace {

std::string script_of(std::string_view origin_literal, std::string_view digest) {
  return "if(window.top===window && location.origin===" + std::string(origin_literal) +
         ")Object.defineProperty(window,'__TORVANE_PAIR__',{value:'" + std::string(digest) + "'})";
}

}  // namespace

std::expected<void, std::string> open_workspace(shell::App& app, const std::string& server, bool pair) {
  const auto address = origin(server);
  if (!address) return std::unexpected(address.error());
  const std::string space = address->origin();
  const std::string label = window_label(space);

  if (app.has_window(label)) {
    if (!pair || device::running_for(app, label)) {
      (void)app.unminimize(label);
      if (!app.focus(label)) return std::unexpected(cannot_focus);
      return {};
    }
    // The window's pairing agent has gone: a fresh window with a fresh
    // agent is the caller's next try.
    if (!app.close_window(label)) return std::unexpected(cannot_close);
    return std::unexpected(pairing_ended);
  }

  shell::WindowOptions options;
  options.label = label;
  options.url = address->href();
  options.title = server;
  options.width = 1120;
  options.height = 760;
  options.min_width = 380;
  options.min_height = 520;
  options.navigation_filter = [space](std::string_view target) { return allows(space, target); };

  const auto network = app.require<proxy::Network>();
  if (network->proxy.enabled) {
    auto proxy = window_proxy(network->proxy.address);
    if (!proxy) return std::unexpected(proxy.error());
    options.proxy_url = std::move(proxy->proxy_url);
    options.browser_args = std::move(proxy->browser_args);
  }

  if (pair) {
    // The page's origin is compared with the serialized space origin, so an
    // address typed in upper case or with ":443" still pairs.
    const auto literal = torvane::json_string(space);
    if (!literal) return std::unexpected(cannot_encode);
    const auto digest = device::pair(app, server, label);
    if (!digest) return std::unexpected(digest.error());
    options.init_scripts.push_back(script_of(*literal, *digest));
  }

  if (!app.create_window(std::move(options))) {
    if (pair) device::stop(app, label);
    return std::unexpected(cannot_open);
  }
  return {};
}

std::expected<void, std::string> close_workspace(shell::App& app, const std::string& server) {
  const auto address = origin(server);
  if (!address) return std::unexpected(address.error());
  const std::string label = window_label(address->origin());
  if (!app.has_window(label)) return {};
  if (!app.close_window(label)) return std::unexpected(cannot_close);
  return {};
}

bool allows(std::string_view space_origin, std::string_view target) {
  auto url = torvane::parse_url(target);
  if (!url && target.starts_with("blob:")) {
    // A blob address belongs to the origin of the page that made it.
    url = torvane::parse_url(target.substr(5));
    if (url && url->scheme != "http" && url->scheme != "https") return false;
  }
  return url && url->origin() == space_origin;
}

std::expected<std::string, std::string> pairing_script(std::string_view space_origin, std::string_view digest) {
  const auto literal = torvane::json_string(space_origin);
  if (!literal) return std::unexpected(literal.error());
  return script_of(*literal, digest);
}

std::expected<WindowProxy, std::string> window_proxy(std::string_view address) {
  if (address.size() >= 3 && address.ends_with(":80"))
    return WindowProxy{std::nullopt, "--proxy-server=" + std::string(address)};
  const auto url = torvane::parse_url(address);
  if (!url) return std::unexpected(invalid_proxy);
  return WindowProxy{url->href(), std::nullopt};
}

}  // namespace workspace
