#pragma once
// Where the server link dials: the WebSocket address made from SERVER_URL,
// and the HTTP proxy (if any) that the dial tunnels through.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace agent::link {

inline constexpr std::string_view invalid_server_url = "invalid SERVER_URL";
inline constexpr std::string_view requires_https = "SERVER_URL requires HTTPS";
inline constexpr std::string_view invalid_server_proxy = "invalid server proxy";

struct Endpoint {
  bool tls = false;        // "wss" rather than "ws"
  std::string host;        // for the resolver and TLS: no brackets around IPv6
  std::uint16_t port = 0;  // the port to connect to
  std::string authority;   // host and explicit port as written in the URL (the Host header)
  std::string url;         // the whole WebSocket address
};

// SERVER_URL to the WebSocket address "/ws/agent" of the same host and port:
// https becomes wss; plain http only to 127.0.0.1 or ::1 (ws).
std::expected<Endpoint, std::string_view> endpoint(std::string_view server_url);

struct Proxy {
  std::string host;  // no brackets around IPv6
  std::uint16_t port = 0;
  std::string authority;  // "host:port" for the log and the CONNECT target of errors
  // "Basic ..." when the proxy URL carried user information (environment only).
  std::optional<std::string> authorization;
  // A proxy the dial cannot speak to (any scheme but http); dialing fails.
  std::optional<std::string> unusable;
};

// TORVANE_SERVER_PROXY: an http URL with a host, an optional port and no user
// information; a path or query is ignored.
std::expected<Proxy, std::string_view> server_proxy(std::string_view text);

// The proxy the environment's variables choose for `target`, or none:
// HTTPS_PROXY (https_proxy) for wss, HTTP_PROXY (http_proxy) for ws, with
// NO_PROXY (no_proxy) for exceptions; localhost and loopback addresses are
// never proxied. `getenv` is the lookup, injectable for tests.
using Lookup = std::optional<std::string> (*)(const char* name);
std::optional<Proxy> environment_proxy(const Endpoint& target, Lookup getenv = nullptr);

// Whether a NO_PROXY list exempts host:port.
bool no_proxy_matches(std::string_view list, std::string_view host, std::uint16_t port);

}  // namespace agent::link
