/*
 * Reads settings from environment variables into owned strings. An unset variable and an empty one
 * look the same, so both take the fallback.
 */
#include "env.hpp"

#include <openssl/crypto.h>

#include <cstdlib>

namespace config {
namespace {

// The view points into the environment's own storage, so callers copy it before the variable can
// change.
std::string_view value_of(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value == nullptr ? std::string_view() : std::string_view(value);
}

std::string_view trim_slashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace

std::string Get(std::string_view name, std::string_view fallback) {
  std::string_view value = value_of(name);
  return std::string(value.empty() ? fallback : value);
}

std::expected<std::string, std::string> Secret(std::string_view name) {
  std::string_view value = value_of(name);
  // Counts bytes; an unset variable has size 0 and gets the same error.
  if (value.size() < 32) return std::unexpected(std::string(name) + " requires at least 32 characters");
  return std::string(value);
}

bool Match(std::string_view a, std::string_view b) {
  // The comparison below reads a.size() bytes from both, so the sizes must match first.
  if (a.size() != b.size()) return false;
  // Every byte pair is looked at, so the time does not tell where they differ.
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Exactly "1" turns a flag on; "true" leaves it off.
bool Flag(std::string_view name) { return value_of(name) == "1"; }

Config Read() {
  Config config;
  config.sidecar = Flag("TORVANE_SIDECAR");
  config.pair = Flag("TORVANE_PAIR");
  config.server_url = Get("SERVER_URL", "");
  config.download_dir = Get("DOWNLOAD_DIR", "downloads");
  config.remote = Get("REMOTE", "pikpak:");
  // Outer slashes go, inner ones stay: "/a/b/" becomes "a/b", and "/" becomes empty.
  config.auto_folder = std::string(trim_slashes(value_of("AUTO_FOLDER")));
  config.server_proxy = Get("TORVANE_SERVER_PROXY", "");
  config.listen = Get("AGENT_LISTEN", "127.0.0.1:8091");
  return config;
}

}  // namespace config
