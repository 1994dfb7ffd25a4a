#pragma once
// The agent's configuration: everything comes from the environment.

#include <expected>
#include <string>
#include <string_view>

namespace config {

// The variable's value, or `fallback` when it is unset or empty.
std::string Get(std::string_view name, std::string_view fallback);

// The variable's value when it holds at least 32 bytes; otherwise the fatal
// text "<name> requires at least 32 characters".
std::expected<std::string, std::string> Secret(std::string_view name);

// Compares two texts in time that depends only on their lengths.
bool Match(std::string_view a, std::string_view b);

// A switch is on only when the variable is exactly "1".
bool Flag(std::string_view name);

struct Config {
  bool sidecar = false;      // TORVANE_SIDECAR
  bool pair = false;         // TORVANE_PAIR
  std::string server_url;    // SERVER_URL; empty: local listen mode
  std::string download_dir;  // DOWNLOAD_DIR, default "downloads"
  std::string remote;        // REMOTE, default "pikpak:"
  std::string auto_folder;   // AUTO_FOLDER without slashes at its ends
  std::string server_proxy;  // TORVANE_SERVER_PROXY
  std::string listen;        // AGENT_LISTEN, default "127.0.0.1:8091"
};

// Everything but the key, which has rules of its own.
Config Read();

}  // namespace config
