#pragma once
// One attempt of the server link: the dial (TCP, the proxy's CONNECT tunnel,
// TLS, the WebSocket handshake) and, when it succeeds, the HTTP/2
// connection over the WebSocket until it ends. Beast and OpenSSL stay inside
// the one source file.

#include <functional>
#include <optional>
#include <string>

#include "link_endpoint.hpp"

namespace agent::http {
class Service;
}

namespace agent::link {

struct Attempt {
  bool connected = false;     // the dial succeeded (whatever happened after)
  std::optional<int> status;  // the HTTP status of a refused handshake
};

// `connected` runs once the WebSocket is open, before anything is served.
Attempt attempt(const Endpoint& target, const std::optional<Proxy>& proxy, const std::string& key,
                const http::Service& service, const std::function<void()>& connected);

}  // namespace agent::link
