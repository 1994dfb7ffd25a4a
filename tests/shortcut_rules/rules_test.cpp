/*
 * Checks the shortcut rules without a display or a settings file. Chord texts are parsed, rule
 * lists are validated into a map from enabled source to target, and the change from one such map
 * to another is run against callbacks that record their calls. Error texts are compared word for
 * word, so rewording a message in the rules means changing it here too.
 */
#include <gtest/gtest.h>

#include <set>

#include "shortcut_rules/shortcut_rules.hpp"

using namespace shortcut_rules;

namespace {

// Expected when the text does not begin with a modifier and its plus sign, as with "Ctrl" or
// "ctrl+A". Once one such prefix has been read, a bad remainder gives the other message, as with
// "Ctrl+".
const std::string no_modifier = "请至少选择一个修饰键";
const std::string unsupported = "不支持的组合键";

TEST(ChordParse, AcceptsOnlyTheOneTextOfEachChord) {
  struct Case {
    std::string text;
    std::uint32_t modifiers;
    std::uint16_t key;
  };
  // Letters and digits use their ASCII code as key, and function keys count up from 0x70 for F1,
  // so F10 is 0x70 + 9 = 0x79. All four modifiers together give 15.
  const Case accepted[] = {
      {"Ctrl+Alt+A", ctrl | alt, 'A'},
      {"Win+Shift+S", win | shift, 'S'},
      {"Ctrl+Alt+Win+Shift+Z", 15, 0x5A},
      {"Ctrl+Alt+Win+Shift+F12", 15, 0x7B},
      {"Shift+1", shift, '1'},
      {"Alt+0", alt, '0'},
      {"Win+9", win, '9'},
      {"Ctrl+F1", ctrl, 0x70},
      {"Ctrl+F10", ctrl, 0x79},
  };
  for (const auto& c : accepted) {
    auto chord = Chord::parse(c.text);
    ASSERT_TRUE(chord) << c.text << ": " << chord.error();
    EXPECT_EQ(chord->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(chord->key, c.key) << c.text;
  }

  // Modifiers have one permitted order: Ctrl, Alt, Win, Shift. In "Alt+Ctrl+A" the remainder after
  // Alt is "Ctrl+A", which is no key, so the text is refused. This keeps one spelling per chord,
  // which is also why "F01" fails.
  const std::pair<std::string, std::string> refused[] = {
      {"ctrl+A", no_modifier},      {"A", no_modifier},
      {"Ctrl", no_modifier},        {"", no_modifier},
      {"F1", no_modifier},          {" Ctrl+A", no_modifier},
      {"Ctrl+", unsupported},       {"Ctrl+Alt", unsupported},
      {"Ctrl+Alt+a", unsupported},  {"Ctrl+F13", unsupported},
      {"Ctrl+F0", unsupported},     {"Ctrl+F01", unsupported},
      {"Alt+Ctrl+A", unsupported},  {"Shift+Win+A", unsupported},
      {"Ctrl+Ctrl+A", unsupported}, {"Ctrl+Alt+A ", unsupported},
      {"Ctrl+AB", unsupported},     {"Ctrl+-", unsupported},
      {"Ctrl+Left", unsupported},   {"Ctrl+F 1", unsupported},
  };
  for (const auto& [text, error] : refused) {
    auto chord = Chord::parse(text);
    ASSERT_FALSE(chord) << "'" << text << "' parsed";
    EXPECT_EQ(chord.error(), error) << "'" << text << "'";
  }
}

TEST(ChordKeys, ModifiersInPrefixOrderThenTheKey) {
  const std::pair<std::string, std::vector<std::uint16_t>> cases[] = {
      {"Win+Shift+S", {0x5B, 0x10, 0x53}},
      {"Ctrl+Alt+Win+Shift+Z", {0x11, 0x12, 0x5B, 0x10, 0x5A}},
      {"Shift+1", {0x10, 0x31}},
      {"Alt+F12", {0x12, 0x7B}},
  };
  for (const auto& [text, keys] : cases) EXPECT_EQ(Chord::parse(text)->keys(), keys) << text;
}

TEST(ChordOrder, ModifiersFirstThenKey) {
  // Alt sorts before Ctrl although 'Z' is greater than 'A', so the key decides only between equal
  // modifiers. The Transition cases rely on this order for their expected calls.
  EXPECT_LT((Chord{alt, 'Z'}), (Chord{ctrl, 'A'}));
  EXPECT_LT((Chord{ctrl, 'A'}), (Chord{ctrl, 'B'}));
  EXPECT_EQ((Chord{ctrl, 'A'}), *Chord::parse("Ctrl+A"));
}

// Distinct sources (Ctrl+A.., then Alt+A..), targets that are never sources.
std::vector<Rule> many(std::size_t n, bool enabled) {
  std::vector<Rule> rules;
  for (std::size_t i = 0; i < n; ++i) {
    // Index 25 gives Ctrl+Z and index 26 gives Alt+A. Sources stay distinct up to n = 52; beyond
    // that Alt+A would come round again. Ctrl+A and Alt+A share the target Win+A, which validation
    // allows.
    std::string letter(1, char('A' + i % 26));
    rules.push_back({(i < 26 ? "Ctrl+" : "Alt+") + letter, "Win+" + letter, enabled});
  }
  return rules;
}

TEST(Validate, FailuresInWalkOrder) {
  const std::vector<Rule> malformed_disabled{{"Ctrl+a", "Win+S", false}};
  struct Case {
    const char* what;
    std::vector<Rule> rules;
    std::string error;
  };
  // One rule above the limit of 32, with a source that cannot be parsed at index 5. The count
  // error is expected, so the size must be tested before any rule is parsed.
  auto over = many(33, false);
  over[5].from = "junk";
  // Within a rule the source is parsed first, then the target, then come the F12 test and the
  // same-chord test. The last case shows that rules are finished one by one: the duplicate in the
  // second rule is reported before the malformed third one.
  const Case cases[] = {
      {"33 rules, even disabled and malformed", over, "最多可保存 32 组映射"},
      {"malformed source", {{"Ctrl+a", "Win+S", true}}, unsupported},
      {"malformed target after good source", {{"Ctrl+A", "S", true}}, no_modifier},
      {"disabled rule still parsed", malformed_disabled, unsupported},
      {"F12 source", {{"Alt+F12", "Ctrl+F11", true}}, "F12 不能用作原快捷键"},
      {"F12 source in a disabled rule", {{"Ctrl+F12", "Ctrl+F11", false}}, "F12 不能用作原快捷键"},
      {"same chord", {{"Ctrl+A", "Ctrl+A", false}}, "原快捷键和目标快捷键不能相同"},
      {"source before target checks", {{"Ctrl+F12", "Ctrl+F12", true}}, "F12 不能用作原快捷键"},
      {"enabled duplicate",
       {{"Ctrl+A", "Win+S", true}, {"Ctrl+B", "Win+T", true}, {"Ctrl+A", "Win+U", true}},
       "Ctrl+A 已重复启用"},
      {"chain",
       {{"Ctrl+Alt+A", "Ctrl+Alt+B", true}, {"Ctrl+Alt+B", "Win+Shift+S", true}},
       "目标不能同时是已启用的原快捷键，以免连续触发"},
      {"first failure wins",
       {{"Ctrl+A", "Win+S", true}, {"Ctrl+A", "Win+S", true}, {"A", "B", false}},
       "Ctrl+A 已重复启用"},
  };
  for (const auto& c : cases) {
    auto result = validate(c.rules);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
}

TEST(Validate, MapHoldsOnlyEnabledRules) {
  EXPECT_EQ(validate({})->size(), 0u);
  EXPECT_EQ(validate(many(32, true))->size(), 32u);

  // Disabled rules take no part in the duplicate or chain tests.
  auto map = validate({{"Ctrl+Alt+A", "Ctrl+Alt+B", true},
                       {"Ctrl+Alt+B", "Win+Shift+S", false},
                       {"Ctrl+Alt+A", "Win+Shift+S", false},
                       {"Ctrl+F11", "Ctrl+F12", true}});
  ASSERT_TRUE(map) << map.error();
  // F12 is barred as a source but passes here as the target of Ctrl+F11.
  EXPECT_EQ(*map, (EnabledMap{{*Chord::parse("Ctrl+Alt+A"), *Chord::parse("Ctrl+Alt+B")},
                              {*Chord::parse("Ctrl+F11"), *Chord::parse("Ctrl+F12")}}));

  auto defaults_map = validate(defaults());
  ASSERT_TRUE(defaults_map);
  // The built-in list holds one disabled rule, so it is valid yet yields no chord to register.
  EXPECT_TRUE(defaults_map->empty());
  EXPECT_EQ(defaults(), (std::vector<Rule>{{"Ctrl+Alt+A", "Win+Shift+S", false}}));
}

// Records every call, and fails the ones it is told to.
struct Recorder {
  // Both callbacks append to this one list, so the order of registrations relative to the write
  // can be compared.
  std::vector<std::string> calls;
  // Names must be spelled as name() builds them. They affect registering only; a release succeeds
  // here even for a listed chord.
  std::set<std::string> refuse;
  bool persist_fails = false;

  // Rebuilds the text from the key codes: 0x12, 0x44 becomes "Alt+D". A code that is not a
  // modifier is printed as a character, which suits letters and digits but not function keys, so
  // the cases avoid those.
  static std::string name(Chord c) {
    std::string out;
    for (auto k : c.keys()) {
      if (!out.empty()) out += '+';
      out += k == 0x11 ? "Ctrl" : k == 0x12 ? "Alt" : k == 0x5B ? "Win" : k == 0x10 ? "Shift" : std::string(1, char(k));
    }
    return out;
  }
  Register reg() {
    // The callback captures this, so the recorder must outlive it. The call is logged before it
    // may be refused, which is why a refused "on" still appears in the expected list.
    return [this](Chord c, bool on) -> std::expected<void, std::string> {
      calls.push_back((on ? "on " : "off ") + name(c));
      if (on && refuse.contains(name(c))) return std::unexpected(name(c) + " taken");
      return {};
    };
  }
  Persist persist() {
    return [this]() -> std::expected<void, std::string> {
      calls.push_back("persist");
      if (persist_fails) return std::unexpected("disk full");
      return {};
    };
  }
};

EnabledMap map_of(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  EnabledMap map;
  // Texts must be valid chords, because the parse result is dereferenced without a check.
  for (auto [from, to] : pairs) map.emplace(*Chord::parse(from), *Chord::parse(to));
  return map;
}

TEST(Transition, RegistersWritesThenReleasesOrRollsBack) {
  const auto old_map = map_of({{"Ctrl+A", "Win+S"}, {"Ctrl+B", "Win+T"}});
  struct Case {
    const char* what;
    EnabledMap next;
    std::set<std::string> refuse;
    bool persist_fails;
    std::vector<std::string> calls;
    std::string error;  // empty: success
  };
  // Only sources reach the register callback; a changed target needs just the write. Dropped
  // sources are released after the write, so a failed write leaves the old ones registered: in the
  // last case Ctrl+B is dropped but gets no "off". When Ctrl+D is refused, Ctrl+E is not tried,
  // nothing is written, and only Ctrl+C, which had succeeded, is undone.
  const Case cases[] = {
      {"to itself", old_map, {}, false, {"persist"}, ""},
      {"kept source with a new target is not registered again",
       map_of({{"Ctrl+A", "Win+X"}, {"Ctrl+B", "Win+T"}}),
       {},
       false,
       {"persist"},
       ""},
      {"new sources in ascending order, dropped ones released after the write",
       map_of({{"Ctrl+A", "Win+S"}, {"Alt+D", "Win+S"}, {"Ctrl+C", "Win+S"}}),
       {},
       false,
       {"on Alt+D", "on Ctrl+C", "persist", "off Ctrl+B"},
       ""},
      {"to nothing", {}, {}, false, {"persist", "off Ctrl+A", "off Ctrl+B"}, ""},
      {"second new source refused",
       map_of({{"Ctrl+C", "Win+S"}, {"Ctrl+D", "Win+S"}, {"Ctrl+E", "Win+S"}}),
       {"Ctrl+D"},
       false,
       {"on Ctrl+C", "on Ctrl+D", "off Ctrl+C"},
       "Ctrl+D taken"},
      {"write fails after two new sources",
       map_of({{"Ctrl+A", "Win+S"}, {"Ctrl+C", "Win+S"}, {"Ctrl+D", "Win+S"}}),
       {},
       true,
       {"on Ctrl+C", "on Ctrl+D", "persist", "off Ctrl+C", "off Ctrl+D"},
       "disk full"},
  };
  for (const auto& c : cases) {
    // A fresh recorder for each case keeps earlier calls out of the comparison.
    Recorder rec;
    rec.refuse = c.refuse;
    rec.persist_fails = c.persist_fails;
    auto result = transition(old_map, c.next, rec.reg(), rec.persist());
    EXPECT_EQ(rec.calls, c.calls) << c.what;
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.what;
    } else {
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error(), c.error) << c.what;
    }
  }
}

}  // namespace
