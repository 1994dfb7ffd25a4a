// Reader and writer of the rule list's JSON form.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "shortcut_rules/shortcut_rules.hpp"
#include "torvane/strict_json.hpp"

namespace shortcut_rules {
namespace {

using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

// The position is the field number used by assign, and also the element order of the array form: 0
// from, 1 to, 2 enabled.
constexpr std::string_view field_names[3] = {"from", "to", "enabled"};
constexpr std::string_view tuple_length = "a rule array holds exactly 3 elements";

std::unexpected<std::string> fault(std::string_view text) { return std::unexpected(std::string(text)); }

// One field of a rule: `from` and `to` are strings, `enabled` a boolean.
std::expected<void, std::string> assign(Rule& rule, std::size_t field, const ordered& value) {
  const std::string name(field_names[field]);
  // Arrays and objects get the short message without the expected type; wrong scalars get the
  // longer one below.
  if (value.is_structured()) return fault("invalid type for `" + name + "`");
  if (field == 2) {
    if (!value.is_boolean()) return fault("invalid type for `" + name + "`: expected a boolean");
    rule.enabled = value.get<bool>();
  } else {
    if (!value.is_string()) return fault("invalid type for `" + name + "`: expected a string");
    (field == 0 ? rule.from : rule.to) = value.get<std::string>();
  }
  return {};
}

// Faults are found in the order walked, which decides the message. The array [1,"b"] is reported
// for the type of `from`, not for its length, since elements are checked before the count.
std::expected<Rule, std::string> read_rule(const ordered& item) {
  Rule rule;
  if (item.is_array()) {
    for (std::size_t i = 0; i < item.size(); ++i) {
      // A fourth element ends the walk here; the check after the loop is left to catch arrays that
      // are too short.
      if (i >= 3) return fault(tuple_length);
      if (auto ok = assign(rule, i, item[i]); !ok) return std::unexpected(ok.error());
    }
    if (item.size() != 3) return fault(tuple_length);
    return rule;
  }
  if (!item.is_object()) return fault("expected a rule object or array");
  for (const auto& member : item.items()) {
    auto field = std::ranges::find(field_names, member.key());
    if (field == std::end(field_names)) continue;  // other keys are read past
    auto index = static_cast<std::size_t>(field - std::begin(field_names));
    if (auto ok = assign(rule, index, member.value()); !ok) return std::unexpected(ok.error());
  }
  // Absent fields are looked for only after the present ones were checked, so {"to":5} names the
  // type of `to` and not the missing `from`.
  for (auto name : field_names)
    if (!item.contains(name)) return fault("missing field `" + std::string(name) + "`");
  return rule;
}

}  // namespace

std::expected<std::vector<Rule>, std::string> read_rules(std::string_view text) {
  // Keys in the order written, so that of two faults the first is named.
  auto document = torvane::parse_strict_json<ordered>(text, {.depth = 2, .names = {"from", "to", "enabled"}});
  if (!document) return std::unexpected(document.error());
  if (!document->is_array()) return fault("expected an array of rules");
  std::vector<Rule> rules;
  // One bad rule rejects the whole list; no partial list is returned.
  for (const auto& item : *document) {
    auto rule = read_rule(item);
    if (!rule) return std::unexpected(rule.error());
    rules.push_back(std::move(*rule));
  }
  return rules;
}

namespace {
// Invalid UTF-8 is written as the replacement character; with the library's default handler, dump
// would throw instead.
std::string quoted(const std::string& text) { return json(text).dump(-1, ' ', false, json::error_handler_t::replace); }
}  // namespace

std::string write_rules(const std::vector<Rule>& rules) {
  // Built by hand so the key order is the record's, not sorted.
  std::string out = "[";
  for (const auto& rule : rules) {
    // A size of 1 means only the opening bracket is there, so the first rule gets no comma. An
    // empty list comes out as [].
    if (out.size() > 1) out += ',';
    out += R"({"from":)" + quoted(rule.from) + R"(,"to":)" + quoted(rule.to) + R"(,"enabled":)" +
           (rule.enabled ? "true" : "false") + "}";
  }
  out += ']';
  return out;
}

}  // namespace shortcut_rules
