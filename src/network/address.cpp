/*
 * Turns a typed proxy address into one canonical string or fails. normalize trims the text, splits
 * it into host and port, and rebuilds the address from the checked parts; valid_host decides
 * whether the host is a bracketed IPv6 address or a run of labels joined by dots.
 */
#include "network/address.hpp"

#include <arpa/inet.h>

#include "torvane/white_space.hpp"

namespace network {

namespace {

bool valid_label(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  for (unsigned char c : label) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool valid_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    // inet_pton needs a terminated string, which a view does not promise, hence the copy.
    std::string inner(host.substr(1, host.size() - 2));
    in6_addr address{};
    return inet_pton(AF_INET6, inner.c_str(), &address) == 1;
  }
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = host.find('.', start);
    // An empty piece is no valid label, so "a..b" and "host." are refused.
    if (!valid_label(host.substr(start, dot == std::string_view::npos ? dot : dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::expected<std::string, std::string> normalize(std::string_view address) {
  const auto failure = std::unexpected(std::string(address_error));
  std::string_view rest = torvane::trim_white_space(address);
  if (rest.starts_with("http://")) rest.remove_prefix(7);
  if (rest.ends_with('/')) rest.remove_suffix(1);

  // The last colon separates the port, so "[::1]:7890" splits into "[::1]" and "7890".
  std::size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) return failure;
  std::string_view host = rest.substr(0, colon);
  std::string_view port_text = rest.substr(colon + 1);

  if (port_text.starts_with('+')) port_text.remove_prefix(1);
  if (port_text.empty()) return failure;
  unsigned port = 0;
  for (char c : port_text) {
    if (c < '0' || c > '9') return failure;
    port = port * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so a long run of digits cannot overflow; "0080" still gives 80.
    if (port > 65535) return failure;
  }
  if (port == 0) return failure;

  if (!valid_host(host)) return failure;
  return "http://" + std::string(host) + ":" + std::to_string(port);
}

}  // namespace network
