#include "proxy/save.hpp"

#include <torvane_update_source/update_source.hpp>

#include <memory>
#include <optional>
#include <system_error>

#include "network/address.hpp"
#include "network/stream.hpp"
#include "network/websocket.hpp"
#include "platform/log.hpp"
#include "platform/timing.hpp"
#include "torvane/settings_file.hpp"
#include "torvane/url.hpp"

namespace proxy {

namespace {

using Feed = torvane_update_source::Feed;

// Whether the new proxy gets through by `deadline`: the tunnel to the
// release socket and its handshakes when updates have a feed, else a TCP
// connection to the proxy itself. No wait of the probe goes past the
// deadline, so a probe never outlives the save that asked for it.
bool probe(const Proxy& settings, const std::optional<Feed>& feed, network::Deadline deadline) {
  if (feed) {
    auto socket = settings.socket(*feed, deadline);
    if (!socket) return false;
    socket->close();
    return true;
  }
  auto stream = network::proxy_connection(settings.address, deadline);
  if (!stream) return false;
  stream->close();
  return true;
}

// Runs the probe on this thread, which may block (save_proxy runs on the
// blocking pool, never on an async worker), with the save's limit as its
// deadline.
std::expected<void, std::string> test(const Proxy& settings, const std::optional<Feed>& feed) {
  const auto deadline = std::chrono::steady_clock::now() + timing::proxy_probe;
  bool through = false;
  try {
    through = probe(settings, feed, deadline);
  } catch (...) {
    return std::unexpected(std::string(probe_broken));
  }
  if (through) return {};
  if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(std::string(probe_timed_out));
  return std::unexpected(std::string(probe_failed));
}

}  // namespace

std::expected<void, std::string> save(const Network& network, Proxy settings, const std::optional<Feed>& feed) {
  if (!settings.enabled) {
    auto normal = network::normalize(settings.address);
    settings.address = normal ? std::move(*normal) : network.proxy.address;
  } else {
    auto normal = network::normalize(settings.address);
    if (!normal) return std::unexpected(normal.error());
    settings.address = std::move(*normal);
    if (!torvane::parse_url(settings.address)) return std::unexpected(std::string(invalid_address));
    if (auto tested = test(settings, feed); !tested) return tested;
  }
  auto temporary = network.path;
  temporary.replace_extension("tmp");
  auto replaced = torvane::replace_file(network.path, to_json(settings), temporary);
  if (!replaced) return std::unexpected(std::string(save_failed));
  if (replaced->unsynced)
    platform::warn("proxy",
                   "Proxy saved, its folder not flushed: ", std::generic_category().message(replaced->unsynced));
  return {};
}

}  // namespace proxy
