/*
 * Checks the key, routes a request to its handler, and supplies the helpers that handlers and
 * transports use to read targets, headers and body lengths. Service::handle tests Authorization
 * first, then reduces the target to a decoded path and compares it with the routes in the order
 * they were added. Failures at each stage become plain text replies through error. Both
 * target_path and query_value strip the target with origin_form and split it before decoding, so
 * an escaped delimiter stays data.
 */
#include "http_api.hpp"

#include <unistd.h>

#include <algorithm>

#include "env.hpp"
#include "torvane/ascii.hpp"

namespace agent::http {
namespace {

// Gives -1 for a character that is no hex digit, which unescape relies on to reject the whole
// text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; in a query "+" also stands for a blank.
std::optional<std::string> unescape(std::string_view text, bool query) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must exist: "%4" at the end of the text fails here before anything past it is
      // read.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%2F" gives 2 * 16 + 15 = 47, a slash. The result is not scanned again, so "%2541" becomes
      // "%41" and not "A".
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && query) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The target without a scheme and authority (absolute form) and its fragment.
std::string_view origin_form(std::string_view target) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() > scheme.size() && torvane::ascii_iequals(target.substr(0, scheme.size()), scheme)) {
      target.remove_prefix(scheme.size());
      std::size_t slash = target.find_first_of("/?");
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
      break;
    }
  }
  return target.substr(0, target.find('#'));
}

}  // namespace

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& field : fields_)
    if (torvane::ascii_iequals(field.name, name)) return std::string_view(field.value);
  return std::nullopt;
}

void Headers::set(std::string name, std::string value) {
  // Must come before the move below, which empties the name. The new field goes to the end,
  // whatever place the old one had.
  erase(name);
  fields_.push_back({std::move(name), std::move(value)});
}

void Headers::add(std::string name, std::string value) { fields_.push_back({std::move(name), std::move(value)}); }

void Headers::erase(std::string_view name) {
  std::erase_if(fields_, [&](const Header& field) { return torvane::ascii_iequals(field.name, name); });
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

// A stream adds nothing here, since its length is not known beforehand.
std::uint64_t Response::body_size() const {
  std::uint64_t size = 0;
  for (const auto& piece : body) {
    if (const auto* bytes = std::get_if<std::string>(&piece))
      size += bytes->size();
    else
      size += std::get<FileSlice>(piece).length;
  }
  return size;
}

Response error(int status, std::string_view message) {
  Response response;
  response.status = status;
  response.headers.set("Content-Type", "text/plain; charset=utf-8");
  response.headers.set("X-Content-Type-Options", "nosniff");
  std::string body(message);
  body.push_back('\n');
  response.body.emplace_back(std::move(body));
  return response;
}

Service::Service(std::string key) : expected_("Bearer " + std::move(key)) {}

void Service::add(std::string method, std::string path, Handler handler) {
  routes_.push_back({std::move(method), std::move(path), std::move(handler)});
}

bool Service::authorized(std::optional<std::string_view> presented) const {
  return presented && config::Match(*presented, expected_);
}

Response Service::handle(const Request& request) const {
  // Comes before routing, so a caller without the key gets 401 for every path, known or not.
  if (!authorized(request.headers.get("Authorization"))) return error(401, "unauthorized");

  const std::string path = target_path(request.target);
  std::vector<std::string> allowed;
  for (const auto& route : routes_) {
    if (route.path != path) continue;
    // The first match wins, and the handler sees the method still as "HEAD" when a GET route
    // answers it.
    if (route.method == request.method || (route.method == "GET" && request.method == "HEAD"))
      return route.handler(request);
    allowed.push_back(route.method);
    if (route.method == "GET") allowed.emplace_back("HEAD");
  }
  if (allowed.empty()) return error(404, "404 page not found");
  // With GET and POST routes on the path, a DELETE request gets "GET, HEAD, POST", whatever order
  // they were added in.
  std::ranges::sort(allowed);
  std::string allow;
  for (const auto& method : allowed) {
    if (!allow.empty()) allow += ", ";
    allow += method;
  }
  auto response = error(405, "Method Not Allowed");
  response.headers.set("Allow", std::move(allow));
  return response;
}

std::string target_path(std::string_view target) {
  target = origin_form(target);
  auto decoded = unescape(target.substr(0, target.find('?')), false);
  // A malformed escape yields an empty path rather than an error, so handle normally ends in 404.
  return decoded ? *decoded : std::string();
}

std::optional<std::string> query_value(std::string_view target, std::string_view key) {
  target = origin_form(target);
  std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(mark + 1);
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Pairs with a semicolon are not taken, as current browsers and servers do.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::size_t eq = pair.find('=');
    auto name = unescape(pair.substr(0, eq), true);
    auto value = unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    // A malformed pair is skipped, not fatal: for key "a", "a=%zz&a=2" gives "2". A name without
    // "=" counts as present with an empty value.
    if (!name || !value) continue;
    if (*name == key) return value;
  }
  return std::nullopt;
}

}  // namespace agent::http
