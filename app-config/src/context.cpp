/*
 * Fills the application context from literals, generated build values and the caller's asset
 * table, and answers permission queries against it. build_context derives the permission table
 * from the command sets plus the shell operations and sorts it by key; permitted then
 * binary-searches that order, so a table changed later has to stay sorted. The context holds views
 * of the assets rather than copies, so the asset table must outlive it.
 */
#include <app_config/config.hpp>

#include "build_settings.hpp"

#include <algorithm>

namespace app_config {
namespace {

// Shared by the window and by each grant in the table, so a window added under another label is
// refused everything until it gets grants of its own.
constexpr std::string_view kMainLabel = "main";

WindowConfig main_window() {
  WindowConfig w;
  w.label = std::string(kMainLabel);
  w.url = "index.html";
  w.title = "Torvane Fenwold";
  w.width = 1120;
  w.height = 760;
  w.min_width = 380;
  w.min_height = 520;
  return w;
}

std::vector<PermissionSet> app_permission_sets() {
  return {
      {"allow-check-updates", {"check_updates", "pending_update", "answer_update"}},
      {"allow-local-device", {"manage_device", "device_running"}},
      {"allow-local-update-source", {"read_update_source", "save_update_source"}},
      {"allow-network-settings", {"update_progress", "read_proxy", "save_proxy"}},
      {"allow-shortcut-settings", {"read_shortcuts", "save_shortcuts"}},
      {"allow-workspaces", {"open_workspace", "close_workspace", "check_storage"}},
  };
}

// The shell operations the page uses: the window chrome and its drag region,
// events for new deep links, the deep-link query and the version. The shell
// offers nothing else to pages, so nothing else is granted.
constexpr std::string_view kShellGrants[] = {
    "plugin:app|version",           "plugin:deep-link|get_current",  "plugin:event|listen",
    "plugin:event|unlisten",        "plugin:window|close",           "plugin:window|internal_toggle_maximize",
    "plugin:window|is_maximized",   "plugin:window|minimize",        "plugin:window|set_decorations",
    "plugin:window|start_dragging", "plugin:window|toggle_maximize",
};

std::vector<PermissionEntry> permission_table(const std::vector<PermissionSet>& sets) {
  std::vector<PermissionEntry> table;
  const Grant grant{.local = true, .window = kMainLabel};
  for (const auto& set : sets)
    for (auto command : set.commands) table.push_back({std::string(command), {grant}});
  for (auto key : kShellGrants) table.push_back({std::string(key), {grant}});
  // std::string and std::string_view both compare by unsigned bytes, so this is the very order
  // that lower_bound in permitted relies on.
  std::sort(table.begin(), table.end(),
            [](const PermissionEntry& a, const PermissionEntry& b) { return a.key < b.key; });
  return table;
}

// The first match wins and the part between prefix and suffix is free, so "/assets/torvane-x1.svg"
// matches. With no match the key is empty.
std::string_view brand_icon(std::span<const Asset> assets) {
  for (const auto& a : assets)
    if (a.key.starts_with("/assets/torvane-") && a.key.ends_with(".svg")) return a.key;
  return {};
}

}  // namespace

// The pointer aims into the plugins vector and lasts only until that vector is changed or
// destroyed; an unknown name gives null.
const PluginConfig* Config::plugin(std::string_view name) const {
  for (const auto& p : plugins)
    if (p.name == name) return &p;
  return nullptr;
}

Context build_context(std::span<const Asset> assets) {
  Context ctx;
  auto& c = ctx.config;
  c.product_name = "Torvane Fenwold";
  c.main_binary_name = "TorvaneFenwold";
  c.version = generated::kVersion;
  c.identifier = "org.torvane.fenwold";
  c.windows.push_back(main_window());
  c.build = {
      .official_origin = generated::kOfficialOrigin,
      .release_pubkey = generated::kReleasePubkey,
      .preset_space_origin = generated::kPresetSpaceOrigin,
      .installer_fallback_origin = generated::kInstallerFallbackOrigin,
  };
  c.external_bin = {"binaries/torvane-agent"};
  c.plugins = {
      {"deep-link", generated::kDeepLinkJson},
      {"updater", generated::kUpdaterJson},
  };
  ctx.assets = assets;
  ctx.default_window_icon = brand_icon(assets);
  ctx.package = {
      .name = "Torvane Fenwold",
      .version = {generated::kVersionMajor, generated::kVersionMinor, generated::kVersionPatch},
      .authors = "Torvane",
      .description = "Torvane",
      .module_name = "app",
  };
  ctx.permissions.app_sets = app_permission_sets();
  // Built from app_sets, so the sets have to be assigned first; otherwise the table would hold the
  // shell operations alone.
  ctx.permissions.table = permission_table(ctx.permissions.app_sets);
  return ctx;
}

std::string_view config_overlay() { return generated::kConfigOverlay; }

bool permitted(const Permissions& permissions, std::string_view key, std::string_view label, bool local) {
  auto it = std::lower_bound(permissions.table.begin(), permissions.table.end(), key,
                             [](const PermissionEntry& e, std::string_view k) { return e.key < k; });
  // lower_bound stops at the first key not below the one asked for. A query for
  // "plugin:window|hide" lands on "plugin:window|internal_toggle_maximize", so the keys must still
  // be compared before the grants count.
  if (it == permissions.table.end() || it->key != key) return false;
  return std::any_of(it->grants.begin(), it->grants.end(),
                     [&](const Grant& g) { return g.local && local && g.window == label; });
}

}  // namespace app_config
