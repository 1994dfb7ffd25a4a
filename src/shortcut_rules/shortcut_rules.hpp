#pragma once
#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// The remapping rules as data: chord texts, rule lists and their checks, and
// the switch from one set of hotkeys to another. No platform calls here; the
// caller hands in how a hotkey is switched and how the list is written.
namespace shortcut_rules {

// Modifier flags, the values the hotkey layer takes unchanged.
inline constexpr std::uint32_t alt = 1;
inline constexpr std::uint32_t ctrl = 2;
inline constexpr std::uint32_t shift = 4;
inline constexpr std::uint32_t win = 8;

// Virtual keys of the modifiers.
inline constexpr std::uint16_t vk_shift = 0x10;
inline constexpr std::uint16_t vk_control = 0x11;
inline constexpr std::uint16_t vk_menu = 0x12;
inline constexpr std::uint16_t vk_lwin = 0x5B;
inline constexpr std::uint16_t vk_rwin = 0x5C;

struct Chord {
  std::uint32_t modifiers = 0;
  std::uint16_t key = 0;  // virtual key of the main key

  // Accepts exactly one text per chord: prefixes "Ctrl+", "Alt+", "Win+",
  // "Shift+" in that order, then A-Z, 0-9 or F1-F12.
  static std::expected<Chord, std::string> parse(std::string_view text);

  // Modifier keys in prefix order (Ctrl, Alt, Win, Shift), then the main key.
  std::vector<std::uint16_t> keys() const;

  // Modifiers first, then key: the order of every map and walk below.
  auto operator<=>(const Chord&) const = default;
};

struct Rule {
  std::string from;  // kept exactly as given, never normalised
  std::string to;
  bool enabled = false;
  bool operator==(const Rule&) const = default;
};

// Source chord -> target chord of the enabled rules of a checked list.
using EnabledMap = std::map<Chord, Chord>;

// The built-in list: Ctrl+Alt+A -> Win+Shift+S, disabled.
std::vector<Rule> defaults();

// The first failure ends the walk and is the result.
std::expected<EnabledMap, std::string> validate(const std::vector<Rule>& rules);

// Switches a chord's hotkey on (true) or off (false).
using Register = std::function<std::expected<void, std::string>(Chord, bool)>;
// Writes the new list.
using Persist = std::function<std::expected<void, std::string>()>;

// New hotkeys are all obtained before the list is written, and old ones are
// released only after it was written; on failure exactly the old map's
// hotkeys remain and the failing text is returned.
std::expected<void, std::string> transition(const EnabledMap& old_map, const EnabledMap& new_map,
                                            const Register& register_hotkey, const Persist& persist);

// A JSON array of rules. Each rule is an object with "from", "to" and
// "enabled" (all required, none twice, other keys ignored) or an array of
// exactly those three values in that order. The error is the reader's
// message.
std::expected<std::vector<Rule>, std::string> read_rules(std::string_view json);

// Compact array of {"from","to","enabled"} objects, in list order.
std::string write_rules(const std::vector<Rule>& rules);

}  // namespace shortcut_rules
