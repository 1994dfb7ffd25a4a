// The shortcut service without a display: loading shortcuts.json, the save
// road with its confirmation, and what a session without X does.
#include <gtest/gtest.h>

#include "support.hpp"

using shortcut_rules::Rule;
using namespace test;

namespace {

class NoDisplay : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("DISPLAY"); }

  std::shared_ptr<shortcuts::Shortcuts> start() {
    auto started = shortcuts::start(file, box.confirm());
    EXPECT_TRUE(started) << started.error();
    return started ? *started : nullptr;
  }

  TempDir dir;
  std::filesystem::path file = dir.path / "data" / "shortcuts.json";
  Box box;
};

TEST_F(NoDisplay, LoadingFallsBackToTheBuiltInListAndNotesWhy) {
  const std::string builtin = R"([{"from":"Ctrl+Alt+A","to":"Win+Shift+S","enabled":false}])";
  std::string thirty_three = "[";
  for (int i = 0; i < 33; ++i)
    thirty_three += std::string(i ? "," : "") + R"({"from":"Ctrl+A","to":"Win+S","enabled":false})";
  thirty_three += "]";
  struct Case {
    const char* what;
    std::optional<std::string> content;  // nullopt: no file; "<dir>": a folder in its place
    std::string rules;
    std::string error;
  };
  const Case cases[] = {
      {"no file", std::nullopt, builtin, ""},
      {"a folder in its place", "<dir>", builtin, "无法读取快捷键配置"},
      {"not JSON", "[{", builtin, "快捷键配置格式错误"},
      {"not a rule array", R"({"rules":[]})", builtin, "快捷键配置格式错误"},
      {"rule without enabled", R"([{"from":"Ctrl+B","to":"Win+S"}])", builtin, "快捷键配置格式错误"},
      {"33 rules", thirty_three, builtin, "最多可保存 32 组映射"},
      {"a rule that fails the checks", R"([{"from":"Ctrl+F12","to":"Win+S","enabled":false}])", builtin,
       "F12 不能用作原快捷键"},
      {"disabled rules are kept as written",
       R"([["Ctrl+B","Win+S",false],{"to":"Alt+1","from":"Shift+2","enabled":false,"x":1}])",
       R"([{"from":"Ctrl+B","to":"Win+S","enabled":false},{"from":"Shift+2","to":"Alt+1","enabled":false}])", ""},
      // Without a display no hotkey can be taken: every enabled rule is
      // shown disabled, and the one text names the display, not a chord.
      {"enabled rules without a display",
       R"([{"from":"Ctrl+Alt+B","to":"Win+Shift+S","enabled":true},{"from":"Ctrl+1","to":"Win+2","enabled":false},)"
       R"({"from":"Win+Shift+F5","to":"Ctrl+F12","enabled":true}])",
       R"([{"from":"Ctrl+Alt+B","to":"Win+Shift+S","enabled":false},{"from":"Ctrl+1","to":"Win+2","enabled":false},)"
       R"({"from":"Win+Shift+F5","to":"Ctrl+F12","enabled":false}])",
       no_display},
  };
  for (const auto& c : cases) {
    TempDir here;
    auto path = here.path / "shortcuts.json";
    if (c.content == "<dir>") {
      std::filesystem::create_directory(path);
    } else if (c.content) {
      write_text(path, *c.content);
    }
    auto state = shortcuts::start(path, box.confirm());
    ASSERT_TRUE(state) << c.what;
    auto settings = shortcuts::read_shortcuts(**state);
    EXPECT_EQ(shortcut_rules::write_rules(settings.rules), c.rules) << c.what;
    EXPECT_EQ(settings.error, c.error) << c.what;
    // The file is never written at start.
    if (!c.content) {
      EXPECT_FALSE(std::filesystem::exists(path)) << c.what;
    } else if (c.content != "<dir>") {
      EXPECT_EQ(read_text(path), *c.content) << c.what;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(here.path), {}), c.content ? 1 : 0) << c.what;
  }
}

TEST_F(NoDisplay, SettingsJsonForm) {
  shortcuts::Settings settings{{{"Ctrl+Alt+A", "Win+Shift+S", true}}, "引号\"与；"};
  EXPECT_EQ(shortcuts::to_json(settings),
            R"({"rules":[{"from":"Ctrl+Alt+A","to":"Win+Shift+S","enabled":true}],"error":"引号\"与；"})");
  EXPECT_EQ(shortcuts::to_json({}), R"({"rules":[],"error":""})");
  EXPECT_EQ(shortcuts::to_json({.wayland = true}), R"({"rules":[],"error":"","wayland":true})");
}

// The session is read once, when the service starts, and a save keeps it.
TEST_F(NoDisplay, AWaylandSessionIsToldToThePage) {
  for (const char* socket : {"", "wayland-test"}) {
    setenv("WAYLAND_DISPLAY", socket, 1);
    auto state = start();
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(shortcuts::read_shortcuts(*state).wayland, *socket != '\0') << socket;
    box.answer(true);
    auto saved = save(*state, {});
    EXPECT_TRUE(finished(saved));
    EXPECT_EQ(shortcuts::read_shortcuts(*state).wayland, *socket != '\0') << socket;
  }
}

TEST_F(NoDisplay, KeyNames) {
  const std::pair<std::uint16_t, std::string> cases[] = {
      {0x10, "Shift"}, {0x11, "Ctrl"}, {0x12, "Alt"}, {0x5B, "Win"},
      {0x70, "F1"},    {0x7B, "F12"},  {0x41, "A"},   {0x37, "7"},
  };
  for (const auto& [vk, name] : cases) EXPECT_EQ(shortcuts::key_name(vk), name);
}

TEST_F(NoDisplay, AProposedListThatFailsTheChecksNeverReachesTheBox) {
  auto state = start();
  auto result = save(*state, {{"Ctrl+Alt+A", "Ctrl+Alt+A", false}});
  EXPECT_EQ(finished(result), std::unexpected(std::string("原快捷键和目标快捷键不能相同")));
  EXPECT_EQ(box.shown(), 0u);
}

TEST_F(NoDisplay, OneChangeAtATimeAndNoChangesNothing) {
  std::filesystem::create_directories(file.parent_path());
  const std::string before = R"([{"from":"Ctrl+B","to":"Win+S","enabled":false}])";
  write_text(file, before);
  auto state = start();

  // Without a display only a list without enabled rules reaches the box
  // (the text of enabled ones is checked where a display exists).
  auto first = save(*state, {{"Ctrl+Alt+A", "Win+Shift+S", false}, {"Ctrl+1", "Ctrl+2", false}});
  ASSERT_TRUE(box.wait_shown(1));
  EXPECT_EQ(box.last().first, "Torvane · 按键重映射");
  EXPECT_EQ(box.last().second, "保存本机快捷键配置？\n以下映射在 Torvane 运行时全局生效。\n\n全部停用");

  // While the box is open a second save fails at once, and so does a third.
  for (int i = 0; i < 2; ++i) {
    auto second = save(*state, {});
    ASSERT_EQ(second.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    EXPECT_EQ(second.get(), std::unexpected(busy));
  }
  // The box is still open, and the first save is answered only after it.
  EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  box.answer(false);
  EXPECT_EQ(finished(first), std::unexpected(cancelled));
  EXPECT_EQ(read_text(file), before);
  EXPECT_EQ(shortcut_rules::write_rules(shortcuts::read_shortcuts(*state).rules), before);
  EXPECT_EQ(box.shown(), 1u);

  // The slot is free again.
  box.answer(false);
  auto third = save(*state, {});
  EXPECT_EQ(finished(third), std::unexpected(cancelled));
  EXPECT_EQ(box.shown(), 2u);
}

TEST_F(NoDisplay, YesWritesTheExactFileAndClearsTheError) {
  std::filesystem::create_directories(file.parent_path());
  write_text(file, "not json");
  auto state = start();
  ASSERT_EQ(shortcuts::read_shortcuts(*state).error, "快捷键配置格式错误");

  std::vector<Rule> next{{"Ctrl+Alt+A", "Win+Shift+S", false}, {"Shift+F1", "Alt+9", false}};
  box.answer(true);
  auto result = save(*state, next);
  EXPECT_TRUE(finished(result));
  EXPECT_EQ(
      read_text(file),
      R"([{"from":"Ctrl+Alt+A","to":"Win+Shift+S","enabled":false},{"from":"Shift+F1","to":"Alt+9","enabled":false}])");
  auto settings = shortcuts::read_shortcuts(*state);
  EXPECT_EQ(settings.rules, next);
  EXPECT_EQ(settings.error, "");
  EXPECT_FALSE(std::filesystem::exists(temporary_of(file)));
}

TEST_F(NoDisplay, YesThatCannotTakeOrWriteChangesNothing) {
  auto state = start();
  std::filesystem::create_directories(temporary_of(file));  // blocks the temporary file

  box.answer(true);
  auto unwritable = save(*state, {{"Ctrl+1", "Ctrl+2", false}});
  EXPECT_EQ(finished(unwritable), std::unexpected(not_saved));

  // Without a display an enabled source cannot be taken: the save says
  // why at once instead of asking a box it could not honour.
  auto untakeable = save(*state, {{"Alt+Q", "Ctrl+2", true}});
  EXPECT_EQ(finished(untakeable), std::unexpected(no_display));
  EXPECT_EQ(box.shown(), 1u);

  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(shortcuts::read_shortcuts(*state).rules, shortcut_rules::defaults());
}

TEST(Persist, ReplacesTheFileThroughATemporaryNamedForTheProcess) {
  TempDir dir;
  auto file = dir.path / "a" / "b" / "shortcuts.json";
  EXPECT_TRUE(shortcuts::persist(file, shortcut_rules::defaults()));
  EXPECT_EQ(read_text(file), shortcut_rules::write_rules(shortcut_rules::defaults()));
  EXPECT_TRUE(shortcuts::persist(file, {}));
  EXPECT_EQ(read_text(file), "[]");

  std::filesystem::create_directory(temporary_of(file));
  EXPECT_EQ(shortcuts::persist(file, shortcut_rules::defaults()), std::unexpected(not_saved));
  EXPECT_EQ(read_text(file), "[]");
}

}  // namespace

namespace {

TEST(BoxFailure, ABoxThatFailsCountsAsNoAndTheThreadLivesOn) {
  unsetenv("DISPLAY");
  TempDir dir;
  int asked = 0;
  auto state = shortcuts::start(dir.path / "shortcuts.json", [&](std::string_view, std::string_view) -> bool {
    if (++asked == 1) throw std::runtime_error("no main loop");
    return true;
  });
  ASSERT_TRUE(state);
  auto failed = save(**state, {});
  EXPECT_EQ(finished(failed), std::unexpected(cancelled));
  auto accepted = save(**state, {});
  EXPECT_TRUE(finished(accepted));
  EXPECT_EQ(read_text(dir.path / "shortcuts.json"), "[]");
}

}  // namespace
