#include "proxy/save.hpp"

#include <torvane_update_source/update_source.hpp>

#include <future>
#include <memory>
#include <optional>

#include "network/address.hpp"
#include "network/stream.hpp"
#include "network/websocket.hpp"
#include "platform/settings_file.hpp"
#include "platform/timing.hpp"
#include "shell/shell.hpp"
#include "torvane/url.hpp"
#include "updates/requests.hpp"

namespace proxy {

namespace {

using Feed = torvane_update_source::Feed;

// Whether the new proxy gets through: the tunnel to the release socket and
// its handshakes when updates have a feed, else a TCP connection to the
// proxy itself.
bool probe(const Proxy& settings, const std::optional<Feed>& feed) {
  if (feed) {
    auto socket = settings.socket(*feed);
    if (!socket) return false;
    socket->close();
    return true;
  }
  auto stream = network::proxy_connection(settings.address);
  if (!stream) return false;
  stream->close();
  return true;
}

// Runs the probe on the blocking pool and waits for it until the limit,
// counted from its start. A probe that outlives the wait finishes on its
// own time-outs; nobody reads its answer.
std::expected<void, std::string> test(shell::App& app, const Proxy& settings, std::optional<Feed> feed) {
  auto answer = std::make_shared<std::promise<bool>>();
  auto result = answer->get_future();
  auto deadline = std::chrono::steady_clock::now() + timing::proxy_probe;
  app.spawn_blocking([answer, settings, feed = std::move(feed)] {
    try {
      answer->set_value(probe(settings, feed));
    } catch (...) {
      answer->set_exception(std::current_exception());
    }
  });
  if (result.wait_until(deadline) != std::future_status::ready) return std::unexpected(std::string(probe_timed_out));
  try {
    if (!result.get()) return std::unexpected(std::string(probe_failed));
  } catch (...) {
    // The probe ended abnormally, or never ran.
    return std::unexpected(std::string(probe_broken));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> save_proxy(shell::App& app, Network& network, Proxy settings) {
  if (!settings.enabled) {
    auto normal = network::normalize(settings.address);
    settings.address = normal ? std::move(*normal) : network.proxy.address;
  } else {
    auto normal = network::normalize(settings.address);
    if (!normal) return std::unexpected(normal.error());
    settings.address = std::move(*normal);
    if (!torvane::parse_url(settings.address)) return std::unexpected(std::string(invalid_address));
    auto requests = app.state<updates::Requests>();
    if (!requests) shell::fatal("state not managed: updates::Requests");
    if (auto tested = test(app, settings, requests->feed); !tested) return tested;
  }
  auto temporary = network.path;
  temporary.replace_extension("tmp");
  if (!platform::replace_file(network.path, to_json(settings), temporary))
    return std::unexpected(std::string(save_failed));
  app.restart();
  return {};
}

}  // namespace proxy
