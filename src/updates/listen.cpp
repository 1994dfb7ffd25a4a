/*
 * Keeps the release-notification connection going. release_listener calls listen again and again;
 * each call opens one socket through the proxy, reads until the connection ends, and hands every
 * newer version to the Timer, which decides when a check is queued.
 */
#include "updates/listen.hpp"

#include <thread>

#include "network/websocket.hpp"
#include "platform/log.hpp"
#include "platform/timing.hpp"
#include "version/version.hpp"

namespace updates {

std::expected<void, std::string> listen(const Requests& requests, const proxy::Proxy& proxy, std::string_view running,
                                        Timer& timer) {
  if (!requests.feed) return std::unexpected(std::string("no update source"));
  auto socket = proxy.socket(*requests.feed);
  if (!socket) return std::unexpected(socket.error().message());
  // Refused before the first read, so no announcement is ever taken from a connection without TLS.
  if (!socket->tls()) {
    socket->close();
    return std::unexpected(std::string("TLS required"));
  }
  socket->set_timeouts(timing::release_read, timing::release_write);
  for (;;) {
    auto message = socket->read();
    if (!message) return std::unexpected(message.error().message());
    switch (message->kind) {
      // The dereference of parts() relies on newer() being true only for text that parses as a
      // version.
      case network::WebSocket::Kind::text:
        // The whole text is the version: no trimming, no case change.
        if (version::newer(message->data, running)) timer.announce(*version::parts(message->data));
        break;
      case network::WebSocket::Kind::binary:
        break;
      case network::WebSocket::Kind::close:
        return {};
    }
  }
}

torvane::Backoff backoff() {
  return {timing::backoff_step, timing::backoff_max_steps * timing::backoff_step, timing::long_connection};
}

void release_listener(Requests requests, proxy::Proxy proxy, std::string running, Timer& timer) {
  auto waits = backoff();
  for (;;) {
    auto started = std::chrono::steady_clock::now();
    if (auto ended = listen(requests, proxy, running, timer); !ended)
      platform::warn("updates", "Release notifications: ", ended.error());
    // The wait depends on how long the connection lasted, not on how it ended: a server that
    // closes cleanly at once is backed off like one that cannot be reached.
    std::this_thread::sleep_for(waits.after(std::chrono::steady_clock::now() - started));
  }
}

}  // namespace updates
