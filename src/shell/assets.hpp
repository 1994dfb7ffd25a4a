#pragma once
#include <app_config/assets.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shell {

// The asset stored under exactly `path` (no normalisation: "/", "//x" or a
// query never match a key), or nothing.
const app_config::Asset* find_asset(std::span<const app_config::Asset> table, std::string_view path);

// The plain bytes of an asset; nothing when the stored stream is damaged.
std::optional<std::string> decompress(const app_config::Asset& asset);

}  // namespace shell
