#pragma once
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "torvane/url.hpp"

namespace torvane_update_source {
struct Feed;
}
namespace network {
class WebSocket;
struct Error;
}  // namespace network

namespace proxy {

// The user's HTTP proxy setting: the record of proxy.json, of `read_proxy`
// and of the `settings` argument of `save_proxy`.
struct Proxy {
  bool enabled = false;
  std::string address;
  // Only in the run state: an enabled proxy was skipped because Shift was
  // held at start. Never read from JSON, never written to the file.
  bool recovery = false;

  // The release-notification socket of `feed`: through this proxy's CONNECT
  // tunnel when it is enabled, else straight to the server (proxy/socket.hpp).
  // Blocking; no wait goes past `deadline`.
  std::expected<network::WebSocket, network::Error> socket(
      const torvane_update_source::Feed& feed,
      std::optional<std::chrono::steady_clock::time_point> deadline = {}) const;

  bool operator==(const Proxy&) const = default;
};

// Compact JSON: "enabled", "address", then "recovery" only when true.
std::string to_json(const Proxy& proxy);

// Strict reading: an object with exactly one "enabled" (boolean) and one
// "address" (string), other keys skipped; or the array [enabled, address].
// Anything else, trailing text included, fails with a short English reason.
std::expected<Proxy, std::string> from_json(std::string_view text);

// Application state: where proxy.json lies and the proxy in effect for this
// run. Built once at start and never changed.
struct Network {
  std::filesystem::path path;
  Proxy proxy;
};

// How the main window gets the proxy: exactly one of the two is set when a
// proxy is in effect, neither otherwise. An address on port 80 goes as a
// browser argument, because a parsed URL drops its default port.
struct WindowProxy {
  std::optional<torvane::Url> proxy_url;
  std::optional<std::string> browser_arguments;  // "--proxy-server=" + address
};

struct Startup {
  Network network;
  WindowProxy main_window;
};

// The start-up reading of proxy.json in the local data folder, with Shift
// read from the X keyboard state. Fails only when there is no local data
// folder, with the fatal start-up text.
std::expected<Startup, std::string> load();

// The same for a given file. `shift_held` is asked only when the file
// switches a proxy on.
Startup load_file(const std::filesystem::path& path, const std::function<bool()>& shift_held);

// Body of the command `read_proxy`: the proxy in effect, not the file.
Proxy read_proxy(const Network& network);

}  // namespace proxy
