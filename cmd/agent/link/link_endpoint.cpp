/*
 * Decides where the link dials and whether it goes through an HTTP proxy. The server address is
 * parsed, checked against its raw spelling and turned into a WebSocket address. A proxy comes
 * either from an explicit setting, which is validated strictly, or from the environment, where the
 * target's scheme picks the variable and the exception list can veto it. Addresses are compared as
 * 16 bytes, with IPv4 mapped into IPv6, so one comparison serves both families.
 */
#include "link_endpoint.hpp"

#include <arpa/inet.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "torvane/ascii.hpp"
#include "torvane/url.hpp"

namespace agent::link {

namespace {

// The parts of the text as written, before the URL parser normalizes them
// away: whether the authority holds user information (an "@", even with
// nothing before it) and the raw path. Mirrors the parser's own clean-up of
// surrounding blanks and embedded tabs and line breaks.
struct Raw {
  bool userinfo = false;
  std::string path;
};

Raw raw_parts(std::string_view input) {
  std::string s;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') s += c;
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  std::string_view t(s.data() + b, e - b);
  Raw raw;
  auto colon = t.find(':');
  if (colon == std::string_view::npos) return raw;
  t.remove_prefix(colon + 1);
  while (!t.empty() && (t.front() == '/' || t.front() == '\\')) t.remove_prefix(1);
  auto auth_end = t.find_first_of("/\\?#");
  std::string_view authority = t.substr(0, auth_end);
  raw.userinfo = authority.find('@') != std::string_view::npos;
  if (auth_end == std::string_view::npos) return raw;
  t.remove_prefix(auth_end);
  raw.path = std::string(t.substr(0, t.find_first_of("?#")));
  return raw;
}

// An address as 16 bytes (IPv4 mapped into IPv6), if the text is one.
std::optional<std::array<unsigned char, 16>> parse_ip(std::string_view text) {
  std::string s(text);
  std::array<unsigned char, 16> out{};
  in_addr v4;
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    out[10] = out[11] = 0xff;
    std::memcpy(out.data() + 12, &v4, 4);
    return out;
  }
  if (inet_pton(AF_INET6, s.c_str(), out.data()) == 1) return out;
  return std::nullopt;
}

bool loopback(const std::array<unsigned char, 16>& ip) {
  static constexpr std::array<unsigned char, 16> v6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  bool mapped = std::all_of(ip.begin(), ip.begin() + 10, [](unsigned char c) { return c == 0; }) && ip[10] == 0xff &&
                ip[11] == 0xff;
  return ip == v6 || (mapped && ip[12] == 127);
}

// Turns "a%40b" into "a@b". An escape that is cut short or not hexadecimal, such as "%4" or "%zz",
// stays as written.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::strtol(std::string(s.substr(i + 1, 2)).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string base64(std::string_view in) {
  // The extra byte is for the terminating NUL that EVP_EncodeBlock writes. Five input bytes need 4
  // * 2 + 1 = 9; the call returns 8 and the resize cuts the NUL off.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

Proxy proxy_from(const torvane::Url& url) {
  Proxy p;
  p.host = url.hostname();
  p.port = url.effective_port();
  // Uses `url.host`, which keeps the brackets of an IPv6 address, so that the port can be told
  // apart from it.
  p.authority = url.host + ":" + std::to_string(p.port);
  return p;
}

std::optional<std::string> real_getenv(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// The first non-empty value of the variables, upper-case name first.
std::string env_any(Lookup getenv, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    auto v = getenv(n);
    if (v && !v->empty()) return *v;
  }
  return {};
}

// An environment proxy value: an URL, or a bare "host:port" taken as http.
std::optional<Proxy> environment_value(std::string_view text) {
  auto scheme_end = text.find("://");
  if (scheme_end != std::string_view::npos) {
    std::string scheme = torvane::ascii_lowercase(text.substr(0, scheme_end));
    // Returned as an unusable proxy rather than as none, so the dial fails instead of silently
    // going direct.
    if (scheme != "http") {
      Proxy p;
      p.authority = std::string(text.substr(scheme_end + 3));
      p.unusable = "proxy scheme \"" + scheme + "\" is not supported";
      return p;
    }
  }
  auto url =
      torvane::parse_url(scheme_end == std::string_view::npos ? "http://" + std::string(text) : std::string(text));
  if (!url || url->scheme != "http" || url->host.empty()) return std::nullopt;
  Proxy p = proxy_from(*url);
  if (!url->username.empty() || !url->password.empty())
    p.authorization = "Basic " + base64(percent_decode(url->username) + ":" + percent_decode(url->password));
  return p;
}

}  // namespace

std::expected<Endpoint, std::string_view> endpoint(std::string_view server_url) {
  auto url = torvane::parse_url(server_url);
  // A well-formed URL of another scheme is refused for its scheme.
  if (!url && url.error() == torvane::UrlError::unsupported_scheme) return std::unexpected(requires_https);
  if (!url) return std::unexpected(invalid_server_url);
  Raw raw = raw_parts(server_url);
  if (url->host.empty() || raw.userinfo || !url->username.empty() || !url->password.empty() ||
      (url->query && !url->query->empty()) || (url->fragment && !url->fragment->empty()))
    return std::unexpected(invalid_server_url);
  // Tests the raw path because the parser normalizes: "/." would look like "/" by then.
  if (!raw.path.empty() && raw.path != "/" && raw.path != "\\") return std::unexpected(invalid_server_url);

  Endpoint ep;
  if (url->scheme == "https") {
    ep.tls = true;
  } else if (url->scheme == "http" && (url->host == "127.0.0.1" || url->host == "[::1]")) {
    ep.tls = false;
  } else {
    return std::unexpected(requires_https);
  }
  ep.host = url->hostname();
  ep.port = url->effective_port();
  ep.authority = url->host + (url->port ? ":" + std::to_string(*url->port) : "");
  ep.url = std::string(ep.tls ? "wss" : "ws") + "://" + ep.authority + "/ws/agent";
  return ep;
}

std::expected<Proxy, std::string_view> server_proxy(std::string_view text) {
  auto url = torvane::parse_url(text);
  if (!url || url->scheme != "http" || url->host.empty() || raw_parts(text).userinfo || !url->username.empty() ||
      !url->password.empty())
    return std::unexpected(invalid_server_proxy);
  return proxy_from(*url);
}

// Tries the comma-separated items in turn until one matches. Items that are empty or malformed are
// passed over, so one bad entry does not disable the others.
bool no_proxy_matches(std::string_view list, std::string_view host_in, std::uint16_t port_number) {
  std::string host = torvane::ascii_lowercase(torvane::trim_http_space(host_in));
  std::string port = std::to_string(port_number);
  auto ip = parse_ip(host);
  std::size_t start = 0;
  while (start <= list.size()) {
    auto comma = list.find(',', start);
    auto item = list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    std::string p = torvane::ascii_lowercase(torvane::trim_http_space(item));
    // One past the end stops the loop after the last item. For "a,b" the starts are 0, 2 and 4,
    // and 4 exceeds the size 3.
    start = comma == std::string_view::npos ? list.size() + 1 : comma + 1;
    if (p.empty()) continue;
    if (p == "*") return true;

    // An address range in CIDR notation.
    if (auto slash = p.find('/'); slash != std::string::npos) {
      auto net = parse_ip(p.substr(0, slash));
      char* end = nullptr;
      long bits = std::strtol(p.c_str() + slash + 1, &end, 10);
      bool v4 = p.find(':') == std::string::npos;
      if (!net || *end != '\0' || bits < 0 || bits > (v4 ? 32 : 128)) continue;
      // Host names are not resolved here, so a range can match only a host given as an address.
      if (!ip) continue;
      int total = static_cast<int>(bits) + (v4 ? 96 : 0);
      bool inside = true;
      for (int i = 0; i < total && inside; ++i) {
        int byte = i / 8, bit = 7 - i % 8;
        inside = ((((*net)[byte] >> bit) & 1) == (((*ip)[byte] >> bit) & 1));
      }
      if (inside) return true;
      continue;
    }

    // host, host:port, [v6]:port
    std::string phost = p, pport;
    if (p.front() == '[') {
      auto close = p.find(']');
      if (close == std::string::npos) continue;
      phost = p.substr(1, close - 1);
      if (close + 1 < p.size() && p[close + 1] == ':') pport = p.substr(close + 2);
    } else if (std::count(p.begin(), p.end(), ':') == 1) {
      auto colon = p.find(':');
      phost = p.substr(0, colon);
      pport = p.substr(colon + 1);
    }
    if (phost.empty()) continue;
    if (auto pip = parse_ip(phost)) {
      if (ip && *pip == *ip && (pport.empty() || pport == port)) return true;
      continue;
    }
    // A domain matches itself and its subdomains; ".domain" and "*.domain"
    // only its subdomains.
    bool match_host = true;
    if (phost.starts_with("*.")) phost.erase(0, 1);
    if (phost.front() == '.')
      match_host = false;
    else
      phost = "." + phost;
    // The leading dot makes the suffix end at a label: "example.com" covers "a.example.com" but
    // not "notexample.com".
    bool matches = host.ends_with(phost) || (match_host && host == phost.substr(1));
    if (matches && (pport.empty() || pport == port)) return true;
  }
  return false;
}

std::optional<Proxy> environment_proxy(const Endpoint& target, Lookup getenv) {
  if (getenv == nullptr) getenv = real_getenv;
  std::string host = torvane::ascii_lowercase(target.host);
  // Local targets are settled before any variable is read, so no proxy setting can divert them.
  if (host == "localhost") return std::nullopt;
  if (auto ip = parse_ip(host); ip && loopback(*ip)) return std::nullopt;
  std::string value =
      target.tls ? env_any(getenv, {"HTTPS_PROXY", "https_proxy"}) : env_any(getenv, {"HTTP_PROXY", "http_proxy"});
  if (value.empty()) return std::nullopt;
  if (no_proxy_matches(env_any(getenv, {"NO_PROXY", "no_proxy"}), host, target.port)) return std::nullopt;
  return environment_value(value);
}

}  // namespace agent::link
