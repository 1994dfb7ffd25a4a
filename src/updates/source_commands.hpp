#pragma once
// The page's update settings: reading the update source of the run and
// saving a new one, which restarts the program.
#include "proxy/proxy.hpp"
#include "updates/notice.hpp"
#include "updates/requests.hpp"

#include <torvane_update_source/update_source.hpp>

#include <expected>
#include <optional>
#include <string>

namespace shell {
class App;
struct Window;
}  // namespace shell

namespace updates {

// Only the window "main" showing the program's own page may manage the
// update source.
std::expected<void, std::string> local_settings(const shell::Window& window);

// The answer of read_update_source.
struct SourceView {
  bool fenwold = false;
  std::optional<std::string> installer;
  std::optional<std::string> official;
  std::optional<std::string> official_key;
  torvane_update_source::Source settings;
};
// Members ordered by key.
std::string to_json(const SourceView& view);

std::expected<SourceView, std::string> read_update_source(const shell::Window& window, const Requests& requests);
// A custom source is tested through the proxy of the run first.
std::expected<void, std::string> save_update_source(shell::App& app, const shell::Window& window,
                                                    torvane_update_source::Source settings, const Requests& requests,
                                                    Notice& notice, const proxy::Network& network);

inline constexpr std::string_view unreadable_window = "无法读取窗口来源";
inline constexpr std::string_view not_local = "只允许本地主窗口管理更新来源";

}  // namespace updates
