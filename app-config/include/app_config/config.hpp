#pragma once
// The application context: everything the shell needs before the first
// window exists, fixed by the build.
#include <app_config/assets.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app_config {

struct Context;
struct Permissions;

// Assembles the context once at start; every value is a literal of the build.
Context build_context(std::span<const Asset> assets);

// The configuration overlay: a JSON text (two-space indentation) that the
// update-source library reads for the official update source.
std::string_view config_overlay();

// Whether a call of `key` from the window `label` is granted; `local` tells
// whether the calling page is one the shell serves from the asset table.
bool permitted(const Permissions& permissions, std::string_view key, std::string_view label, bool local);

// ---------------------------------------------------------------------------

struct WindowConfig {
  std::string label;
  std::string url;  // relative to the shell's local origin
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  // The user's proxy, added at start before the window exists.
  std::optional<std::string> proxy_url;
  std::optional<std::string> additional_browser_args;
  // Page-initialization scripts of this window alone, in the shell's
  // bridge world (shell::WindowOptions::bridge_scripts), added at start.
  std::vector<std::string> bridge_scripts;
};

// Values of the build-settings file.
struct BuildSettings {
  std::string_view official_origin;
  std::string_view release_pubkey;  // Base64 of a minisign public-key file
  std::string_view preset_space_origin;
  std::string_view installer_fallback_origin;
};

// A facility's settings, as the JSON value the facility reads itself.
struct PluginConfig {
  std::string_view name;
  std::string_view json;
};

struct Config {
  std::string_view product_name;
  std::string_view main_binary_name;
  std::string_view version;
  std::string_view identifier;
  std::vector<WindowConfig> windows;
  BuildSettings build;
  std::vector<std::string_view> external_bin;
  std::vector<PluginConfig> plugins;  // "deep-link", then "updater"

  const PluginConfig* plugin(std::string_view name) const;
};

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
};

struct PackageInfo {
  std::string_view name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view module_name;
};

// A grant: pages served from the asset table ("local") in the windows whose
// label matches the pattern.
struct Grant {
  bool local = true;
  std::string_view window;
};

struct PermissionSet {
  std::string_view identifier;
  std::vector<std::string_view> commands;
};

struct PermissionEntry {
  std::string key;  // a program command, or "plugin:<module>|<operation>"
  std::vector<Grant> grants;
};

struct Permissions {
  // The program's own manifest: its permission sets, nothing denied.
  std::vector<PermissionSet> app_sets;
  // Command key to grants, in byte order of the key.
  std::vector<PermissionEntry> table;
};

struct Context {
  Config config;
  std::span<const Asset> assets;
  std::string_view default_window_icon;  // key of the brand icon in the assets
  PackageInfo package;
  Permissions permissions;
};

}  // namespace app_config
