/*
 * Compares the built-in application settings with values written out here. The tests read one
 * shared, constant context: the permission tests check which keys exist and who may use them, the
 * configuration tests check the window, plugins, version and updater key. The last test checks
 * that the overlay text agrees with those same settings.
 */
#include <app_config/config.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <string>

namespace {

using nlohmann::json;

const app_config::Context& context() {
  static const auto ctx = app_config::build_context({});
  return ctx;
}

// Keep this list sorted: it is compared with the content of a std::set, which comes out in order.
const std::vector<std::string> program_commands = {
    "answer_update",      "check_storage",  "check_updates",  "close_workspace",    "device_running",
    "manage_device",      "open_workspace", "pending_update", "read_proxy",         "read_shortcuts",
    "read_update_source", "save_proxy",     "save_shortcuts", "save_update_source", "update_progress"};

// Together with program_commands these keys must make up the entire permission table, so a new
// operation has to be added here too.
const std::vector<std::string> shell_operations = {
    "plugin:app|version",           "plugin:deep-link|get_current", "plugin:event|listen",
    "plugin:event|unlisten",        "plugin:window|close",          "plugin:window|internal_toggle_maximize",
    "plugin:window|is_maximized",   "plugin:window|minimize",       "plugin:window|set_decorations",
    "plugin:window|start_dragging", "plugin:window|toggle_maximize"};

TEST(Permissions, GrantExactlyTheCommandsAndOperationsToMainOnLocalPages) {
  const auto& p = context().permissions;
  std::set<std::string> commands;
  // insert() reports false for a command already seen, which catches one granted by two sets.
  for (const auto& set : p.app_sets)
    for (auto c : set.commands) EXPECT_TRUE(commands.insert(std::string(c)).second) << c << " granted twice";
  EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.end()), program_commands);

  std::vector<std::string> keys;
  for (const auto& e : p.table) keys.push_back(e.key);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  std::vector<std::string> expected = program_commands;
  expected.insert(expected.end(), shell_operations.begin(), shell_operations.end());
  // Sorting mixes the two lists: the "plugin:" keys fall between pending_update and read_proxy.
  // Comparing vectors, not sets, also catches a key listed twice.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(keys, expected);

  for (const auto& key : expected) {
    EXPECT_TRUE(app_config::permitted(p, key, "main", true)) << key;
    // Near misses of "main" in case, length and spacing, which show that the label must match
    // exactly and not by prefix.
    for (const char* label : {"space-0123", "space-", "Main", "main ", "mai", ""})
      EXPECT_FALSE(app_config::permitted(p, key, label, true)) << key << " in " << label;
    EXPECT_FALSE(app_config::permitted(p, key, "main", false)) << key << " on a remote page";
  }
  // Ungranted operations and misspelt keys are refused even to the main window on a local page.
  for (const char* key : {"plugin:updater|check", "plugin:log|log", "plugin:window|set_title", "plugin:shell|open",
                          "Read_proxy", "read_proxy ", ""})
    EXPECT_FALSE(app_config::permitted(p, key, "main", true)) << key;
}

TEST(Permissions, SetsGroupTheCommandsByTheirSettings) {
  std::map<std::string, std::vector<std::string>> sets;
  for (const auto& s : context().permissions.app_sets)
    for (auto c : s.commands) sets[std::string(s.identifier)].emplace_back(c);
  // Checked before the lookups below, because operator[] adds an empty entry for a missing name
  // and would change the size.
  EXPECT_EQ(sets.size(), 6u);
  // The order within a set counts here; it is the declared order, not the alphabetical one.
  EXPECT_EQ(sets["allow-network-settings"], (std::vector<std::string>{"update_progress", "read_proxy", "save_proxy"}));
  EXPECT_EQ(sets["allow-workspaces"], (std::vector<std::string>{"open_workspace", "close_workspace", "check_storage"}));
  EXPECT_EQ(sets["allow-local-device"], (std::vector<std::string>{"manage_device", "device_running"}));
}

TEST(Configuration, MainWindowAndFacilities) {
  const auto& c = context().config;
  EXPECT_EQ(c.product_name, "Torvane Fenwold");
  EXPECT_EQ(c.main_binary_name, "TorvaneFenwold");
  EXPECT_EQ(c.identifier, "org.torvane.fenwold");
  // ASSERT and not EXPECT, since the next line indexes the list and must not run when it is empty.
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Torvane Fenwold");
  EXPECT_EQ(std::tie(w.width, w.height, w.min_width, w.min_height), std::make_tuple(1120, 760, 380, 520));
  EXPECT_FALSE(w.proxy_url || w.additional_browser_args);

  // The order of the plugins matters as well: the overlay test also takes the updater from index
  // 1.
  ASSERT_EQ(c.plugins.size(), 2u);
  EXPECT_EQ(c.plugins[0].name, "deep-link");
  // Plugin settings are held as JSON text, so they are parsed and compared by value, whatever
  // their spacing.
  EXPECT_EQ(json::parse(c.plugins[0].json)["desktop"]["schemes"], json::array({"torvane"}));
  auto updater = json::parse(c.plugins[1].json);
  EXPECT_EQ(c.plugins[1].name, "updater");
  // Built from the configured origin and key, so the test holds for a build with other values.
  EXPECT_EQ(updater["endpoints"],
            json::array({std::string(c.build.official_origin) + "/updates/windows/fenwold/latest.json"}));
  EXPECT_EQ(updater["pubkey"], std::string(c.build.release_pubkey));
  EXPECT_EQ(updater["requireSignedVersion"], true);
  EXPECT_EQ(updater["windows"]["installMode"], "passive");

  const auto& pkg = context().package;
  // A build may be given any version; the text and the numbers must name the one it was given.
  EXPECT_EQ(c.version, TORVANE_CONFIGURED_VERSION);
  // The text must be exactly the three numbers joined by dots; "1.2.3-beta" would not equal
  // "1.2.3".
  EXPECT_EQ(c.version, std::to_string(pkg.version.major) + "." + std::to_string(pkg.version.minor) + "." +
                           std::to_string(pkg.version.patch));
  EXPECT_EQ(pkg.module_name, "app");
}

TEST(Configuration, ReleaseKeyIsAMinisignPublicKeyFile) {
  auto key = context().config.build.release_pubkey;
  // Decoded: "untrusted comment: ..." then the key line, two lines in all.
  std::string text;
  // Decodes Base64 by hand: each character adds 6 bits, and a byte is taken once 8 are waiting.
  // For "TW", 19 and 22 make 1238 with 12 bits; shifting right by 4 gives 77, 'M', and 4 bits stay
  // for the next byte. Bits already used are not cleared but masked off.
  unsigned buffer = 0;
  int bits = 0;
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (char ch : key) {
    // Padding ends the data; any other character outside the alphabet, a line break included,
    // fails the test.
    if (ch == '=') break;
    auto v = alphabet.find(ch);
    ASSERT_NE(v, std::string::npos);
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      text.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  // minisign names the key number in hex without leading zeros, so the
  // comment's length varies from key to key; the key line does not.
  EXPECT_TRUE(text.starts_with("untrusted comment: "));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  const auto key_line = text.substr(text.find('\n') + 1);
  // 2 + 8 + 32 = 42 bytes make 56 Base64 characters, and the line feed is the 57th.
  EXPECT_EQ(key_line.size(), 57u);  // Base64 of "Ed", the 8-byte number and the 32-byte key, then a line feed
  // The bits of "Ed" fix the first two characters, 17 = 'R' and 22 = 'W'; the third already
  // depends on the key number.
  EXPECT_TRUE(key_line.starts_with("RW"));
}

TEST(Configuration, OverlayCarriesTheSameUpdaterSettings) {
  auto text = app_config::config_overlay();
  // ordered_json keeps the keys in the order of the text, where plain json would sort them, so a
  // difference here is one of formatting.
  EXPECT_EQ(nlohmann::ordered_json::parse(text).dump(2), text);  // two-space indentation, line feeds
  auto overlay = json::parse(text);
  EXPECT_EQ(overlay["mainBinaryName"], "TorvaneFenwold");
  auto window = overlay["app"]["windows"][0];
  // The overlay leaves out the label, though the built-in window has one; the comparison below
  // would also fail on any other extra key.
  EXPECT_FALSE(window.contains("label"));
  EXPECT_EQ(
      window,
      json::parse(
          R"({"title":"Torvane Fenwold","url":"index.html","width":1120,"height":760,"minWidth":380,"minHeight":520})"));
  // Compared with the built-in plugin settings and not a second copy, so the two cannot drift
  // apart unnoticed.
  auto updater = json::parse(context().config.plugins[1].json);
  EXPECT_EQ(overlay["plugins"]["updater"], updater);
  EXPECT_EQ(overlay["bundle"]["externalBin"], json::array({"binaries/torvane-agent"}));
}

}  // namespace
