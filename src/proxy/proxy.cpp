/*
 * Reads and writes the stored proxy setting and works out at start which proxy is in effect.
 * load() finds the folder; load_file() parses the text, checks Shift and the address, and fills
 * both the run's Network and the form the main window needs. A file that cannot be used yields a
 * proxy that is off, so a damaged setting does not stop the start.
 */
#include "proxy/proxy.hpp"

#include <nlohmann/json.hpp>

#include "network/address.hpp"
#include "platform/data_folder.hpp"
#include "platform/keyboard_state.hpp"
#include "torvane/json_text.hpp"
#include "torvane/settings_file.hpp"
#include "torvane/strict_json.hpp"

namespace proxy {

std::string to_json(const Proxy& proxy) {
  std::string out = "{\"enabled\":";
  out += proxy.enabled ? "true" : "false";
  out += ",\"address\":";
  torvane::append_json_string(out, proxy.address);
  if (proxy.recovery) out += ",\"recovery\":true";
  out += '}';
  return out;
}

std::expected<Proxy, std::string> from_json(std::string_view text) {
  const auto refuse = [](const char* reason) { return std::unexpected(std::string(reason)); };
  // Keys in the order written, so that of two faults the first is named.
  auto document =
      torvane::parse_strict_json<nlohmann::ordered_json>(text, {.depth = 1, .names = {"enabled", "address"}});
  if (!document) return std::unexpected(document.error());
  const auto& d = *document;
  if (d.is_array()) {
    // Element types are checked before the length, so [1] is refused for its element and [true]
    // for its length.
    if (d.size() >= 1 && !d[0].is_boolean()) return refuse("invalid type for element 0, expected a boolean");
    if (d.size() >= 2 && !d[1].is_string()) return refuse("invalid type for element 1, expected a string");
    if (d.size() != 2) return refuse("invalid length, expected an array of two elements");
    return Proxy{.enabled = d[0].get<bool>(), .address = d[1].get<std::string>(), .recovery = false};
  }
  if (!d.is_object()) return refuse("expected an object or an array");
  // Members come in the order of the text, so {"address":1,"enabled":2} is refused for its
  // address; a wrong type is named before a missing field.
  for (const auto& member : d.items()) {
    if (member.key() == "enabled" && !member.value().is_boolean())
      return refuse("invalid type for `enabled`, expected a boolean");
    if (member.key() == "address" && !member.value().is_string())
      return refuse("invalid type for `address`, expected a string");
  }
  if (!d.contains("enabled")) return refuse("missing field `enabled`");
  if (!d.contains("address")) return refuse("missing field `address`");
  return Proxy{.enabled = d["enabled"].get<bool>(), .address = d["address"].get<std::string>(), .recovery = false};
}

Startup load_file(const std::filesystem::path& path, const std::function<bool()>& shift_held) {
  Startup start{.network = {.path = path, .proxy = {}}, .main_window = {}};
  auto text = torvane::read_file(path);
  if (!text) return start;
  auto file = from_json(*text);
  if (!file) return start;
  if (!file->enabled) {
    start.network.proxy = Proxy{.enabled = false, .address = file->address, .recovery = false};
    return start;
  }
  if (shift_held()) {
    // Off for this run, with the address kept as written and not normalized.
    start.network.proxy = Proxy{.enabled = false, .address = file->address, .recovery = true};
    return start;
  }
  auto address = network::normalize(file->address);
  // start still holds the default proxy here, so a bad address leaves it off and its address
  // empty.
  if (!address) return start;
  auto url = torvane::parse_url(*address);
  if (!url) return start;
  // The colon matters: an address ending in :8080 does not match and goes as a parsed URL.
  if (address->ends_with(":80"))
    start.main_window.browser_arguments = "--proxy-server=" + *address;
  else
    start.main_window.proxy_url = std::move(*url);
  // Comes last because it moves from address, which the browser argument above still copies.
  start.network.proxy = Proxy{.enabled = true, .address = std::move(*address), .recovery = false};
  return start;
}

std::expected<Startup, std::string> load() {
  auto folder = platform::data_folder();
  if (!folder) return std::unexpected(folder.error());
  return load_file(*folder / "proxy.json", platform::shift_held);
}

Proxy read_proxy(const Network& network) { return network.proxy; }

}  // namespace proxy
