#pragma once
// The command save_proxy: test a new proxy setting, store it in proxy.json
// and restart, so that the next run uses it.
#include <expected>
#include <string>
#include <string_view>

#include "proxy/proxy.hpp"

namespace shell {
class App;
}

namespace proxy {

inline constexpr std::string_view invalid_address = "代理地址无效";
inline constexpr std::string_view probe_timed_out = "代理连接超时，原配置未变";
inline constexpr std::string_view probe_broken = "无法验证代理";
inline constexpr std::string_view probe_failed = "代理连接失败，请检查地址、端口和 HTTPS 隧道支持";
inline constexpr std::string_view save_failed = "保存代理设置失败";

// Body of save_proxy, on the blocking pool: its probe waits up to 15 s.
// Switching the proxy off is saved untested; an enabled proxy is saved only
// when the probe gets through it in time. Success restarts the program; a failure
// changes nothing, the file included.
std::expected<void, std::string> save_proxy(shell::App& app, Network& network, Proxy settings);

}  // namespace proxy
