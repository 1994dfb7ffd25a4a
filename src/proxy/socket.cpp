/*
 * Opens the release WebSocket in two steps: a stream is made first, by proxy tunnel or by direct
 * connection, and the WebSocket is then opened over it. Proxy::socket only supplies the feed's
 * address and authority.
 */
#include "proxy/socket.hpp"

#include <torvane_update_source/update_source.hpp>

#include "platform/timing.hpp"
#include "torvane/url.hpp"

namespace proxy {

std::expected<network::WebSocket, network::Error> open_socket(const Proxy& proxy, std::string_view address,
                                                              std::string_view authority, network::Deadline deadline) {
  auto stream = [&]() -> std::expected<network::Stream, network::Error> {
    if (proxy.enabled) return network::tunnel(proxy.address, authority, deadline);
    auto url = torvane::parse_url(address);
    // On the direct path, an address that does not parse fails before any connection is tried.
    if (!url) return std::unexpected(network::Error{{}, std::make_error_code(std::errc::invalid_argument)});
    auto direct = network::connect(url->hostname(), url->effective_port(), deadline);
    // Set before the stream is handed on, so that they already bound the handshake.
    if (direct) direct->set_timeouts(timing::tunnel_io, timing::tunnel_io);
    return direct;
  }();
  if (!stream) return std::unexpected(stream.error());
  return network::WebSocket::open(std::move(*stream), address);
}

std::expected<network::WebSocket, network::Error> Proxy::socket(const torvane_update_source::Feed& feed,
                                                                network::Deadline deadline) const {
  return open_socket(*this, feed.socket(), feed.authority(), deadline);
}

}  // namespace proxy
