// The key-remapping module switched off in the real program: the program's
// own Yes/No box, answered with real key presses, decides whether the rules
// in shortcuts.json are switched off and the module with them.
#include "helpers.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using nlohmann::json;
using namespace torvane_test;

constexpr std::string_view page_helpers = R"js(
  const buttonNamed = (name) => [...document.querySelectorAll('button')]
    .find((b) => b.getAttribute('aria-label') === name || b.textContent.trim() === name);
  const press = (name) => buttonNamed(name).click();
)js";

const std::string rules = R"([{"from":"Ctrl+Alt+A","to":"Win+Shift+S","enabled":true}])";
const std::string box_title = "Torvane · 按键重映射";

class KeyRemapModule : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(sandbox.data_folder());
    std::ofstream(shortcuts, std::ios::binary) << rules;
    program = Program::start(sandbox);
  }

  json page(std::string_view body) const {
    auto v = program->eval("main", std::string(page_helpers) + std::string(body));
    EXPECT_TRUE(v) << v.error();
    return v ? *v : json();
  }

  bool until(std::string_view body) const {
    return program->wait_until("main", std::string(page_helpers) + std::string(body));
  }

  // Focuses the program's box once it is shown and types the keys into it.
  void answer_box(const std::string& keys) {
    const auto box = window_named(box_title);
    ASSERT_FALSE(box.empty()) << "the confirmation box did not show";
    ASSERT_TRUE(type_into(box, keys)) << "the confirmation box could not be activated";
  }

  Sandbox sandbox;
  std::filesystem::path shortcuts = sandbox.data_folder() / "shortcuts.json";
  std::unique_ptr<Program> program;
};

TEST_F(KeyRemapModule, OnlyYesInTheProgramsBoxSwitchesTheRulesAndTheModuleOff) {
  ASSERT_TRUE(program->wait_until("main", "return !!document.querySelector('aside nav')"));
  page("press('插件中心'); return true");
  ASSERT_TRUE(until(R"(return !!buttonNamed('停用 · 按键重映射'))"));

  // Enter answers the focused default, No: nothing changes.
  page("press('停用 · 按键重映射'); return true");
  answer_box("Return");
  ASSERT_TRUE(program->wait_until(
      "main", R"(return document.querySelector('.market [role="alert"]')?.textContent === '已取消，原配置保持不变')"));
  EXPECT_EQ(page("return !!buttonNamed('停用 · 按键重映射')"), true);
  EXPECT_EQ(read_file(shortcuts), rules);
  EXPECT_EQ(page("return localStorage.getItem('torvane.v1.local')"), nullptr);

  // Yes: the rules are written switched off, then the key block leaves the Settings page.
  page("press('停用 · 按键重映射'); return true");
  answer_box("Right Return");
  ASSERT_TRUE(until("return !!buttonNamed('启用 · 按键重映射')"));
  EXPECT_EQ(json::parse(read_file(shortcuts)),
            json::parse(R"([{"from":"Ctrl+Alt+A","to":"Win+Shift+S","enabled":false}])"));
  EXPECT_EQ(page("return JSON.parse(localStorage.getItem('torvane.v1.local')).off"), json::array({"按键重映射"}));
  page("press('设置'); return true");
  ASSERT_TRUE(program->wait_until("main", "return !!document.querySelector('.appearance')"));
  EXPECT_EQ(page("return document.querySelectorAll('.shortcuts').length"), 0);

  // Switched on again (the store alone), the key block is back.
  page("press('插件中心'); return true");
  ASSERT_TRUE(until(R"(return !!buttonNamed('启用 · 按键重映射'))"));
  page("press('启用 · 按键重映射'); return true");
  ASSERT_TRUE(until(R"(return !!buttonNamed('停用 · 按键重映射'))"));
  page("press('设置'); return true");
  EXPECT_TRUE(program->wait_until("main", "return !!document.querySelector('.shortcuts')", 10s))
      << "the Settings page shows no key block";
}

}  // namespace
