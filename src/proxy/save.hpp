#pragma once
// A new proxy setting tested and stored in proxy.json, for the next run.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "proxy/proxy.hpp"

namespace proxy {

inline constexpr std::string_view invalid_address = "代理地址无效";
inline constexpr std::string_view probe_timed_out = "代理连接超时，原配置未变";
inline constexpr std::string_view probe_broken = "无法验证代理";
inline constexpr std::string_view probe_failed = "代理连接失败，请检查地址、端口和 HTTPS 隧道支持";
inline constexpr std::string_view save_failed = "保存代理设置失败";

// Blocks while its probe waits, up to 15 s: the blocking pool's work.
// Switching the proxy off is saved untested; an enabled proxy is saved only
// when the probe gets through it in time, through the release socket of
// `feed` when updates have one. A failure changes nothing, the file
// included; the setting takes effect only in the next run.
std::expected<void, std::string> save(const Network& network, Proxy settings,
                                      const std::optional<torvane_update_source::Feed>& feed);

}  // namespace proxy
