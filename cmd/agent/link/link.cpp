/*
 * Keeps the agent connected to its server: it settles the address and proxy once, then dials in an
 * endless loop, serving requests while a connection lasts. Failed or ended attempts are followed
 * by a growing wait, except in pairing mode before the first connection, where a fixed short one
 * applies. Only pairing mode can leave the loop.
 */
#include "link.hpp"

#include <chrono>
#include <thread>

#include "agent.hpp"
#include "env.hpp"
#include "http_api.hpp"
#include "link_backoff.hpp"
#include "link_endpoint.hpp"
#include "link_events.hpp"
#include "link_socket.hpp"
#include "log.hpp"
#include "timing.hpp"
#include "torvane/backoff.hpp"

namespace agent {

int run_link(Agent& agent, http::Service& service, const config::Config& config, const std::string& key) {
  using Clock = std::chrono::steady_clock;
  const bool pairing = config.pair;
  const auto deadline = Clock::now() + timing::pairing_window();

  auto target = link::endpoint(config.server_url);
  if (!target) agent.fatal(target.error());

  // An explicit proxy takes every dial, loopback included; otherwise the
  // environment's proxy variables choose, per target.
  std::optional<link::Proxy> proxy;
  if (!config.server_proxy.empty()) {
    auto explicit_proxy = link::server_proxy(config.server_proxy);
    if (!explicit_proxy) agent.fatal(explicit_proxy.error());
    proxy = std::move(*explicit_proxy);
  } else {
    proxy = link::environment_proxy(*target);
  }

  // Must be registered before the first attempt, which already serves requests from `service`.
  service.add("GET", "/internal/events", [&agent](const http::Request&) { return link::events(agent.changes()); });

  torvane::Backoff backoff(timing::backoff_first(), timing::backoff_max(), timing::backoff_reset());
  bool connected_once = false;
  for (;;) {
    const auto began = Clock::now();
    link::Attempt result = link::attempt(*target, proxy, key, service, [&agent] {
      agent.start();
      log("设备已连接");
    });
    if (result.connected) connected_once = true;

    if (pairing) {
      // The deadline is checked after an attempt, so at least one dial is made. It no longer
      // matters once a connection has succeeded.
      if (!connected_once) {
        // Until the space takes the key, retries stay quiet and quick.
        if (Clock::now() > deadline) return 0;
        std::this_thread::sleep_for(timing::pairing_retry());
        continue;
      }
      // A 401 after an earlier connection ends pairing mode; outside it, a 401 is retried like
      // other failures.
      if (result.status == 401) return 0;
    }

    // `began` predates the dial, so the time spent connecting counts as well.
    auto lasted = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
    auto delay = backoff.after(lasted);
    log("设备连接中断，" + link::format_duration(delay) + " 后重试");
    std::this_thread::sleep_for(delay);
  }
}

}  // namespace agent
