/*
 * Turns chord texts into modifier flags and key codes, checks a rule list as a whole, and moves
 * the registered hotkeys from one checked map to the next. Parsing and key expansion walk the same
 * modifier table, so accepted prefixes and typed order agree. The map built by the check is what
 * the switch compares, source by source, with the map in force.
 */
#include "shortcut_rules/shortcut_rules.hpp"

#include <array>

namespace shortcut_rules {
namespace {

struct ModifierRow {
  std::string_view prefix;
  std::uint32_t flag;
  std::uint16_t vk;
};

// Order matters: it is the only order in which prefixes are accepted and
// the order in which modifier keys go down in a typed chord.
constexpr std::array<ModifierRow, 4> modifier_table{{
    {"Ctrl+", ctrl, vk_control},
    {"Alt+", alt, vk_menu},
    {"Win+", win, vk_lwin},
    {"Shift+", shift, vk_shift},
}};

constexpr std::uint16_t vk_f12 = 0x7B;
constexpr std::size_t max_rules = 32;

}  // namespace

std::expected<Chord, std::string> Chord::parse(std::string_view text) {
  std::uint32_t modifiers = 0;
  // Each prefix is tried once, in table order. "Alt+Ctrl+A" loses "Alt+" and leaves "Ctrl+A",
  // which is then refused as a key.
  for (const auto& row : modifier_table) {
    if (text.starts_with(row.prefix)) {
      text.remove_prefix(row.prefix.size());
      modifiers |= row.flag;
    }
  }
  if (modifiers == 0) return std::unexpected("请至少选择一个修饰键");
  if (text.size() == 1 && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= '0' && text[0] <= '9')))
    return Chord{modifiers, static_cast<std::uint16_t>(text[0])};
  // F1 to F12 have consecutive codes from 0x70, so F5 is 0x6F + 5 = 0x74.
  for (int n = 1; n <= 12; ++n) {
    if (text == "F" + std::to_string(n)) return Chord{modifiers, static_cast<std::uint16_t>(0x6F + n)};
  }
  return std::unexpected("不支持的组合键");
}

std::vector<std::uint16_t> Chord::keys() const {
  std::vector<std::uint16_t> out;
  for (const auto& row : modifier_table) {
    if (modifiers & row.flag) out.push_back(row.vk);
  }
  out.push_back(key);
  return out;
}

std::vector<Rule> defaults() { return {Rule{"Ctrl+Alt+A", "Win+Shift+S", false}}; }

std::expected<EnabledMap, std::string> validate(const std::vector<Rule>& rules) {
  if (rules.size() > max_rules) return std::unexpected("最多可保存 32 组映射");
  EnabledMap map;
  for (const auto& rule : rules) {
    auto from = Chord::parse(rule.from);
    if (!from) return std::unexpected(from.error());
    auto to = Chord::parse(rule.to);
    if (!to) return std::unexpected(to.error());
    if (from->key == vk_f12) return std::unexpected("F12 不能用作原快捷键");
    if (*from == *to) return std::unexpected("原快捷键和目标快捷键不能相同");
    // Only enabled rules enter the map, so a disabled rule may repeat a source, yet its chords
    // must still pass the checks above.
    if (rule.enabled && !map.emplace(*from, *to).second) return std::unexpected(rule.from + " 已重复启用");
  }
  // This needs the finished map, since a target may be the source of a later rule. With A to B and
  // B to C both enabled, typing B would set off the second.
  for (const auto& [source, target] : map) {
    if (map.contains(target)) return std::unexpected("目标不能同时是已启用的原快捷键，以免连续触发");
  }
  return map;
}

std::expected<void, std::string> transition(const EnabledMap& old_map, const EnabledMap& new_map,
                                            const Register& register_hotkey, const Persist& persist) {
  std::vector<Chord> obtained;
  std::expected<void, std::string> result;
  for (const auto& [source, target] : new_map) {
    // A source in both maps stays registered throughout, even if its target changed.
    if (old_map.contains(source)) continue;
    result = register_hotkey(source, true);
    if (!result) break;
    obtained.push_back(source);
  }
  if (result) result = persist();
  if (!result) {
    // Only chords obtained in this call are given back; those shared with the old map must stay.
    for (const auto& chord : obtained) (void)register_hotkey(chord, false);
    return result;
  }
  for (const auto& [source, target] : old_map) {
    if (!new_map.contains(source)) (void)register_hotkey(source, false);
  }
  return {};
}

}  // namespace shortcut_rules
