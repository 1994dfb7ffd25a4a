/*
 * Shows the page the update source of this run and replaces it on request. Both commands first
 * check that the calling window may do so. Saving resolves the new settings, tests a custom feed
 * over the network, writes the file, retires the waiting update and restarts, and a failure on the
 * way returns before anything later is changed.
 */
#include "updates/source_commands.hpp"

#include "platform/log.hpp"
#include "shell/shell.hpp"
#include "updates/preflight.hpp"
#include "updates/updates.hpp"

#include <nlohmann/json.hpp>
#include <system_error>

namespace updates {
namespace {

namespace us = torvane_update_source;

// An absent text becomes null, so the key is present in the answer either way.
nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

std::expected<void, std::string> local_settings(const shell::Window& window) {
  auto url = window.url();
  if (!url) return std::unexpected(std::string(unreadable_window));
  if (window.label != "main" || !shell::is_local_url(*url)) return std::unexpected(std::string(not_local));
  return {};
}

std::string to_json(const SourceView& view) {
  // nlohmann's object keeps its members ordered by key.
  nlohmann::json settings = nlohmann::json::parse(view.settings.serialize());
  nlohmann::json out = {
      {"fenwold", view.fenwold},
      {"installer", optional_text(view.installer)},
      {"official", optional_text(view.official)},
      {"officialKey", optional_text(view.official_key)},
      {"settings", std::move(settings)},
  };
  // Invalid UTF-8 is replaced; the default handler would throw here.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<SourceView, std::string> read_update_source(const shell::Window& window, const Requests& requests) {
  if (auto allowed = local_settings(window); !allowed) return std::unexpected(allowed.error());
  SourceView view;
  view.fenwold = us::fenwold();
  // A resolve that fails and one that yields no feed both leave the official fields empty; neither
  // makes the command fail.
  if (auto official = us::Source{us::Source::Official{}}.resolve(view.fenwold); official && *official) {
    view.official = (*official)->origin;
    view.official_key = (*official)->pubkey;
  }
  // The installer address and the settings come from the running state, not from the file on disk.
  if (requests.feed) view.installer = requests.feed->installer();
  view.settings = requests.source;
  return view;
}

std::expected<void, std::string> save_update_source(shell::App& app, const shell::Window& window, us::Source settings,
                                                    const Requests& requests, Notice& notice,
                                                    const proxy::Network& network) {
  if (auto allowed = local_settings(window); !allowed) return std::unexpected(allowed.error());
  auto feed = settings.resolve(us::fenwold());
  if (!feed) return std::unexpected(std::string(feed.error()));
  // This runs before the notice's mutex is taken, because it can wait on the network for the whole
  // request limit. Settings without a feed have nothing to test.
  if (std::holds_alternative<us::Source::Custom>(settings.value) && *feed) {
    if (auto tested = preflight(**feed, network.proxy); !tested) return std::unexpected(tested.error());
  }
  {
    // Saving and retiring share one lock, so no answer can accept an update of the old source once
    // the new one is written. If the save fails, the slot stays as it was.
    std::lock_guard lock(notice.mutex);
    auto saved = settings.save(requests.path);
    if (!saved) return std::unexpected(std::string(saved.error()));
    if (saved->unsynced)
      platform::warn("updates",
                     "Update source saved, its folder not flushed: ", std::generic_category().message(saved->unsynced));
    notice.pending.retire();
  }
  refresh_notice(app);
  app.restart();
  return {};
}

}  // namespace updates
