/*
 * Turns a saved update source into a Feed, derives addresses from it and checks a fetched manifest
 * against it. Source::resolve takes the server and key from the embedded configuration or from the
 * user's entry, then sends both through the same server_origin and publisher_key checks. The
 * configuration is parsed once and shared by the official branch, official() and fenwold().
 * validate_manifest compares version, address, signature form and key number; the cryptographic
 * check over the data belongs to minisign::verify.
 */
#include <torvane_update_source/minisign.hpp>
#include <torvane_update_source/update_source.hpp>

#include <app_config/config.hpp>
#include <torvane/url.hpp>
#include <torvane/utf8.hpp>
#include <torvane/white_space.hpp>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>

namespace torvane_update_source {
namespace {

using nlohmann::json;

// Source::resolve cuts one of these off the official endpoint to get the server, so they must stay
// in step with the paths Feed::manifest builds. Neither is a suffix of the other, so an endpoint
// matches at most one channel.
constexpr std::string_view edition_ending = "/updates/windows/fenwold/latest.json";
constexpr std::string_view plain_ending = "/updates/windows/latest.json";

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::optional<std::string> server_origin(std::string_view server) {
  const std::string_view t = torvane::trim_white_space(server);
  if (!t.starts_with("https://") || t.size() <= 8) return std::nullopt;
  std::string_view r = t.substr(8);
  if (r.ends_with('/')) r.remove_suffix(1);
  if (r.empty()) return std::nullopt;
  if (r.find_first_of("/?#%@\\") != std::string_view::npos) return std::nullopt;
  for (char32_t c : torvane::decode_utf8(r))
    if (torvane::is_white_space(c) || is_control(c)) return std::nullopt;
  if (r.ends_with(':')) return std::nullopt;
  auto url = torvane::parse_url(t);
  if (!url || url->host.empty() || url->port == 0 || url->path != "/") return std::nullopt;
  return url->origin();
}

struct Key {
  std::string text;
  std::uint64_t id;
};

// The entry is the Base64 of a whole key file, whose second line is Base64 again; decode removes
// the outer layer and parse_public_key the inner one. The length cap comes first, so oversized
// text is not decoded.
std::optional<Key> publisher_key(std::string_view pubkey) {
  const std::string_view k = torvane::trim_white_space(pubkey);
  if (k.size() > 2048) return std::nullopt;
  auto d = decode(k);
  if (!d || !d->starts_with("untrusted comment: ")) return std::nullopt;
  if (minisign::lines(*d).size() != 2) return std::nullopt;
  // Searches the whole decoded text, so a comment line with these words is refused even if the key
  // line would parse.
  if (d->find("secret key") != std::string::npos) return std::nullopt;
  if (!minisign::parse_public_key(*d)) return std::nullopt;
  auto id = key_id(*d);
  if (!id) return std::nullopt;
  return Key{std::string(k), *id};
}

// With exceptions turned off, bad JSON comes back as a discarded value. Nothing can be resolved
// from such a build, so the process ends with code 101.
const json& config() {
  static const json parsed = [] {
    auto value = json::parse(app_config::config_overlay(), nullptr, false);
    if (value.is_discarded()) {
      std::fputs("the embedded updater configuration is not JSON\n", stderr);
      std::exit(101);
    }
    return value;
  }();
  return parsed;
}

// Returns a reference to a static null when a level is absent, so the result stays valid for
// callers. The contains checks must come first: operator[] on a const json requires the key to
// exist.
const json& updater_section() {
  static const json null;
  const auto& c = config();
  if (!c.is_object() || !c.contains("plugins") || !c["plugins"].is_object() || !c["plugins"].contains("updater"))
    return null;
  return c["plugins"]["updater"];
}

// Gives nullptr for a non-object as well as for an absent key, so lookups can be chained. The
// pointer refers into value and lasts no longer than it does.
const json* member(const json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

const std::string* first_endpoint() {
  const json* endpoints = member(updater_section(), "endpoints");
  if (!endpoints || !endpoints->is_array() || endpoints->empty()) return nullptr;
  return (*endpoints)[0].get_ptr<const std::string*>();
}

// Accepts three runs of digits separated by dots: "1.20.3" passes, "1.2" has too few parts, "1..3"
// fails at the second dot, and "1.2." ends without a digit.
bool version_form(std::string_view v) {
  int parts = 1;
  bool digit = false;
  for (char c : v) {
    if (c == '.') {
      if (!digit) return false;
      ++parts, digit = false;
    } else if (c >= '0' && c <= '9') {
      digit = true;
    } else {
      return false;
    }
  }
  return parts == 3 && digit;
}

}  // namespace

std::optional<std::string> decode(std::string_view text) {
  auto bytes = minisign::base64(text);
  if (!bytes) return std::nullopt;
  if (!torvane::valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

std::optional<std::uint64_t> key_id(std::string_view text) {
  const auto l = minisign::lines(text);
  if (l.size() < 2) return std::nullopt;
  auto raw = minisign::base64(l[1]);
  if (!raw || raw->size() < 10) return std::nullopt;
  std::uint64_t v = 0;
  // Bytes 0 and 1 name the algorithm, and bytes 2 to 9 hold the number with the lowest byte first.
  // Going down from 9 leaves byte 2 lowest, so 01 followed by seven zero bytes gives 1. Key and
  // signature lines share this start.
  for (int i = 9; i >= 2; --i) v = (v << 8) | static_cast<unsigned char>((*raw)[i]);
  return v;
}

std::string official() { return updater_section().dump(); }

bool fenwold() {
  const std::string* e = first_endpoint();
  return e && e->ends_with(edition_ending);
}

std::expected<std::optional<Feed>, Error> Source::resolve(bool edition) const {
  if (std::holds_alternative<Disabled>(value)) return std::optional<Feed>{};
  std::string server, pubkey;
  if (std::holds_alternative<Official>(value)) {
    const std::string* e = first_endpoint();
    const auto ending = edition ? edition_ending : plain_ending;
    if (!e || !e->ends_with(ending)) return std::unexpected(incomplete);
    server = e->substr(0, e->size() - ending.size());
    // .invalid is a reserved top-level domain that cannot resolve, so such a host counts as no
    // official source.
    if (server.ends_with(".invalid")) return std::unexpected(no_official);
    const json* key = member(updater_section(), "pubkey");
    // A missing or non-string key leaves pubkey empty, which publisher_key refuses, so the caller
    // gets key_error.
    if (key && key->is_string()) pubkey = key->get<std::string>();
  } else {
    const auto& c = std::get<Custom>(value);
    server = c.server;
    pubkey = c.pubkey;
  }
  auto origin = server_origin(server);
  if (!origin) return std::unexpected(server_error);
  auto key = publisher_key(pubkey);
  if (!key) return std::unexpected(key_error);
  return Feed{std::move(*origin), std::move(key->text), key->id, edition};
}

std::string Feed::manifest() const {
  return origin + "/updates/windows/" + (fenwold ? "fenwold/" : "") + "latest.json";
}

// The version goes in unescaped; validate_manifest calls this after version_form has limited it to
// digits and dots.
std::string Feed::package(std::string_view version) const {
  return origin + "/updates/windows/" + (fenwold ? "fenwold/" : "") + "Torvane_" + std::string(version) +
         "_x64-setup.exe";
}

std::string Feed::installer() const {
  return origin + "/updates/windows/" + (fenwold ? "fenwold/" : "") + "Torvane-setup.exe";
}

std::string Feed::socket() const {
  return "wss://" + origin.substr(8) + "/ws/releases" + (fenwold ? "?channel=fenwold" : "");
}

std::string Feed::authority() const {
  auto url = torvane::parse_url(origin);
  if (!url) {
    std::fputs("a feed origin that does not parse\n", stderr);
    std::exit(101);
  }
  return url->host + ":" + std::to_string(url->effective_port());
}

std::expected<void, Error> Feed::validate_manifest(std::string_view manifest_json) const {
  const auto m = json::parse(manifest_json, nullptr, false);
  const json* version = member(m, "version");
  const std::string v = version && version->is_string() ? version->get<std::string>() : "";
  if (!version_form(v)) return std::unexpected(manifest_mismatch);
  const json* platforms = member(m, "platforms");
  const json* platform = platforms ? member(*platforms, "windows-x86_64") : nullptr;
  const json* url = platform ? member(*platform, "url") : nullptr;
  // Requiring the exact address built from the manifest's own version ties the two together: a
  // manifest for 1.2.3 cannot point to the 1.2.2 package, another host or the other channel.
  if (!url || !url->is_string() || url->get<std::string>() != package(v)) return std::unexpected(manifest_mismatch);
  const json* signature = platform ? member(*platform, "signature") : nullptr;
  const std::string s = signature && signature->is_string() ? signature->get<std::string>() : "";
  auto text = decode(s);
  if (!text) return std::unexpected(manifest_unsigned);
  if (!minisign::parse_signature(*text)) return std::unexpected(manifest_bad_signature);
  // The namespace is needed because the member key_id hides the function of that name here.
  auto id = torvane_update_source::key_id(*text);
  if (!id || *id != key_id) return std::unexpected(manifest_other_key);
  return {};
}

}  // namespace torvane_update_source
