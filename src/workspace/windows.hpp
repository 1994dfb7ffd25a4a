#pragma once
// One window per space: what it is made of, closing it, the guard that
// keeps it on its space's origin, and the script that hands a pairing
// agent's digest to the space's page.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.hpp"
#include "torvane/url.hpp"

namespace workspace {

// The window of the space at `address` (a checked space address), titled
// with `server` as the user typed it, kept on the space's origin, and going
// through `proxy` (the address of the proxy in effect) when there is one.
std::expected<shell::WindowOptions, std::string> space_window(const torvane::Url& address, const std::string& server,
                                                              const std::optional<std::string>& proxy);

// Body of the command close_workspace.
std::expected<void, std::string> close_workspace(shell::App& app, const std::string& server);

// Whether a space window may navigate to `target`: only when its origin is
// the space origin (same scheme, host and port).
bool allows(std::string_view space_origin, std::string_view target);

// Defines __TORVANE_PAIR__ (read-only, holding `digest`) in a top-level page
// of the space origin and does nothing anywhere else. Fails when the origin
// cannot be written as a JSON string.
std::expected<std::string, std::string> pairing_script(std::string_view space_origin, std::string_view digest);

// How a space window gets the user's proxy: a proxy on port 80 goes as the
// browser argument, any other as the parsed address.
struct WindowProxy {
  std::optional<std::string> proxy_url;
  std::optional<std::string> browser_args;
};
std::expected<WindowProxy, std::string> window_proxy(std::string_view address);

inline constexpr const char* cannot_focus = "无法切换窗口";
inline constexpr const char* pairing_ended = "配对已结束，已关闭旧窗口，请重试连接";
inline constexpr const char* cannot_close = "请先关闭远程窗口";
inline constexpr const char* invalid_proxy = "代理无效";
inline constexpr const char* cannot_encode = "地址无效";
inline constexpr const char* cannot_open = "无法打开远程空间";

}  // namespace workspace
