#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace torvane {

// An absolute URL of one of the schemes http, https, ws and wss, taken apart
// the way browsers do it. Every part holds its serialized text: the host in
// lower case and ASCII form, the path, query and fragment percent-encoded.
struct Url {
  enum class HostKind { domain, ipv4, ipv6 };

  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::string host;  // an IPv6 address in brackets
  HostKind host_kind = HostKind::domain;
  std::optional<std::uint16_t> port;    // absent when it is the scheme's default
  std::string path;                     // always begins with "/"
  std::optional<std::string> query;     // without the "?"; a lone "?" is ""
  std::optional<std::string> fragment;  // without the "#"; a lone "#" is ""

  // The port to connect to: the explicit one or the scheme's default.
  std::uint16_t effective_port() const;
  // The host as a resolver wants it: an IPv6 address without its brackets.
  std::string hostname() const;
  // scheme "://" host, then ":" port only when the port is not the default.
  std::string origin() const;
  // The whole URL serialized.
  std::string href() const;
};

enum class UrlError {
  invalid,             // the text is no URL
  unsupported_scheme,  // a URL of a scheme other than the four
};

std::expected<Url, UrlError> parse_url(std::string_view input);

// 80 for http and ws, 443 for https and wss; none for anything else.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace torvane
