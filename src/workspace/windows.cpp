/*
 * Turns a checked space address into window options, closes that window again, and writes the
 * script that gives a page its pairing digest. The space origin ties these together: its hash
 * gives the label by which the window is found, and the navigation filter compares targets with
 * it.
 */
#include "workspace/windows.hpp"

#include "torvane/json_text.hpp"
#include "torvane/url.hpp"
#include "workspace/workspace.hpp"

namespace workspace {
namespace {

std::string script_of(std::string_view origin_literal, std::string_view digest) {
  // The origin comes already quoted as a JSON string, so no quotes are added; without `writable`,
  // defineProperty leaves the value read-only.
  return "if(window.top===window && location.origin===" + std::string(origin_literal) +
         ")Object.defineProperty(window,'__TORVANE_PAIR__',{value:'" + std::string(digest) + "'})";
}

}  // namespace

std::expected<shell::WindowOptions, std::string> space_window(const torvane::Url& address, const std::string& server,
                                                              const std::optional<std::string>& proxy) {
  const std::string space = address.origin();
  shell::WindowOptions options;
  options.label = window_label(space);
  options.url = address.href();
  options.title = server;
  options.width = 1120;
  options.height = 760;
  options.min_width = 380;
  options.min_height = 520;
  // The filter keeps its own copy of the origin, since it outlives this call.
  options.navigation_filter = [space](std::string_view target) { return allows(space, target); };
  if (proxy) {
    auto window = window_proxy(*proxy);
    if (!window) return std::unexpected(window.error());
    options.proxy_url = std::move(window->proxy_url);
    options.browser_args = std::move(window->browser_args);
  }
  return options;
}

std::expected<void, std::string> close_workspace(shell::App& app, const std::string& server) {
  const auto address = origin(server);
  if (!address) return std::unexpected(address.error());
  const std::string label = window_label(address->origin());
  // A window that is not open counts as closed, so a repeated call succeeds.
  if (!app.has_window(label)) return {};
  if (!app.close_window(label)) return std::unexpected(cannot_close);
  return {};
}

bool allows(std::string_view space_origin, std::string_view target) {
  auto url = torvane::parse_url(target);
  if (!url && target.starts_with("blob:")) {
    // A blob address belongs to the origin of the page that made it.
    url = torvane::parse_url(target.substr(5));
    // The inner address must be http or https; another scheme is refused before origins are
    // compared.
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
