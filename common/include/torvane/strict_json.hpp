#pragma once
// JSON text read into a document, refusing an object that gives a key twice:
// a document would keep one of the two silently, and which one a reader of
// the file sees would be down to the library.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <expected>
#include <initializer_list>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace torvane {

// Which keys may not be given twice: every key of every object when
// `names` is empty, else only `names`, in the objects whose keys sit
// `depth` levels down (1: the keys of the top object; 2: those of the
// objects in the top array or object).
struct RepeatedKeys {
  int depth = 0;
  std::initializer_list<std::string_view> names = {};
};

// The document of `text` (`Json`: nlohmann::ordered_json keeps the keys in
// the order written), or the parser's error, or "duplicate field `key`".
template <class Json = nlohmann::json>
std::expected<Json, std::string> parse_strict_json(std::string_view text, RepeatedKeys refused = {}) {
  const auto counts = [&](int depth, const std::string& key) {
    if (refused.names.size() == 0) return true;
    return depth == refused.depth && std::ranges::find(refused.names, key) != refused.names.end();
  };
  std::vector<std::set<std::string>> seen;
  try {
    return Json::parse(text, [&](int depth, typename Json::parse_event_t event, Json& value) {
      using E = typename Json::parse_event_t;
      if (event == E::object_start) seen.emplace_back();
      if (event == E::object_end) seen.pop_back();
      if (event == E::key) {
        const auto& key = value.template get_ref<const std::string&>();
        if (counts(depth, key) && !seen.back().insert(key).second)
          throw std::runtime_error("duplicate field `" + key + "`");
      }
      return true;
    });
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace torvane
