#pragma once
// Opening the release-notification socket, through the user's proxy or
// straight to the server. Blocking: call it only where a thread may wait
// (the release listener, the blocking pool).
#include <expected>
#include <string_view>

#include "network/stream.hpp"
#include "network/websocket.hpp"
#include "proxy/proxy.hpp"

namespace proxy {

// The WebSocket at `address`: through the CONNECT tunnel of `proxy` to
// `authority` ("host:port") when the proxy is enabled, else straight to the
// address's host, with no proxy of any kind (the environment's included).
// Either way under the tunnel's time-outs until the handshake is done, and
// nothing waits past `deadline`.
std::expected<network::WebSocket, network::Error> open_socket(const Proxy& proxy, std::string_view address,
                                                              std::string_view authority,
                                                              network::Deadline deadline = {});

}  // namespace proxy
