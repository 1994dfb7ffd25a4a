#pragma once
// Where files that pages save may land, and under which names.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace shell::downloads {

// The user's download folder: the XDG one (`xdg`, may be empty) unless it
// is missing or the home folder itself, then "Downloads" in `home`.
std::filesystem::path folder(const std::filesystem::path& xdg, const std::filesystem::path& home);

// A page's suggested name made harmless as one file name: no separators,
// no control or bidirectional-override characters, no leading dot or
// space, bounded in length; "download" when nothing is left.
std::string safe_name(std::string_view suggested);

// The n-th other name for `name`: "report (1).pdf", "notes (2)".
std::string numbered(std::string_view name, int n);

// The first of `name`, "name (1)", … for which `taken` is false for both
// the name and its partial file (`name` + ".part").
std::optional<std::string> free_name(std::string_view name, const std::function<bool(const std::string&)>& taken);

inline constexpr std::string_view partial_suffix = ".part";

}  // namespace shell::downloads
