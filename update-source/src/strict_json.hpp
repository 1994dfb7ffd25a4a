/*
 * Parses JSON text while a callback keeps one set of key names per open object, so equal names
 * clash only inside the same object.
 */
#pragma once
// A JSON reader that refuses an object with a key given twice.
#include <nlohmann/json.hpp>

#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace torvane_update_source::detail {

inline std::expected<nlohmann::json, std::string> parse_strict(std::string_view text) {
  std::vector<std::set<std::string>> seen;
  try {
    return nlohmann::json::parse(text, [&](int, nlohmann::json::parse_event_t event, nlohmann::json& value) {
      using E = nlohmann::json::parse_event_t;
      if (event == E::object_start) seen.emplace_back();
      if (event == E::object_end) seen.pop_back();
      // Throwing is what ends the parse: returning false here would merely drop the member and let
      // the document pass.
      if (event == E::key && !seen.back().insert(value.get<std::string>()).second)
        throw std::runtime_error("duplicate field `" + value.get<std::string>() + "`");
      return true;
    });
  } catch (const std::exception& e) {
    return std::unexpected(e.what());
  }
}

}  // namespace torvane_update_source::detail
