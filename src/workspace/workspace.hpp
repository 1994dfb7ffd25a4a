#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "torvane/url.hpp"

namespace workspace {

// The check every space address passes before it reaches a window or an
// agent: an absolute https URL of a server root (no user information, path
// "/", no query, no fragment, even empty ones), not on the host that serves
// this program's own pages. Its `origin()` is the space origin.
std::expected<torvane::Url, std::string> origin(std::string_view server);

// Lower-case hex SHA-256 of the text's bytes: of a space origin, it names the
// space's window and download folder.
std::string hash(std::string_view text);

// The label of the space window of a space origin: "space-" + hash.
std::string window_label(std::string_view space_origin);

inline constexpr std::string_view label_prefix = "space-";
inline constexpr const char* invalid_address = "服务地址无效";
inline constexpr const char* not_a_server_root = "请输入 HTTPS 服务根地址";

}  // namespace workspace
