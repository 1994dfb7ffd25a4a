// The real program in a Wayland session: a private nested mutter with
// Xwayland (tests/support/with-wayland), with the session's X display as a
// desktop gives it, and with Wayland alone.
#include "helpers.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using nlohmann::json;
using namespace torvane_test;

const std::string no_display = "无法连接 X 显示，按键重映射不可用";

class Wayland : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* why = std::getenv("TORVANE_NO_COMPOSITOR")) GTEST_SKIP() << why;
  }

  // The window "main" once the page has taken over its frame.
  static bool undecorated(const Program& program) {
    return eventually([&] {
      auto facts = program.window("main");
      return facts && facts->at("decorated") == false;
    });
  }

  // Program options for Wayland alone: no X display at all.
  static Program::Options wayland_alone() { return {.env = {{"DISPLAY", std::nullopt}}}; }
  static void rules_name_the_missing_display(const Sandbox& sandbox, const Program::Options& options);

  Sandbox sandbox;
};

TEST_F(Wayland, ASecondStartBringsMainBackAndToTheFront) {
  auto first = Program::start(sandbox);
  // The session's X display is preferred: the window is an X11 one.
  EXPECT_NE(first->window("main")->at("xid"), 0);
  ASSERT_TRUE(undecorated(*first));

  struct Case {
    const char* what;
    std::function<void()> hide;
  };
  const Case cases[] = {
      {"minimized",
       [&] {
         page_call(*first, "plugin:window|minimize");
         ASSERT_TRUE(eventually([&] { return first->window("main")->at("minimized") == true; }));
       }},
      {"behind another window",
       [&] {
         ASSERT_TRUE(first->request({{"op", "open"}, {"window", "other"}, {"url", "index.html"}})["ok"] == true);
         ASSERT_TRUE(eventually([&] {
           auto other = first->window("other");
           return other && other->at("focused") == true && first->window("main")->at("focused") == false;
         }));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.hide();
    auto second = Program::start(sandbox, {.args = {"torvane:again"}, .wait_ready = false});
    EXPECT_EQ(second->wait_exit(), 0);
    EXPECT_TRUE(eventually([&] {
      auto facts = first->window("main");
      return facts->at("minimized") == false && facts->at("focused") == true;
    })) << first->window("main")->dump();
  }
}

TEST_F(Wayland, TheKeyBlockSaysWhereRemappingActs) {
  auto program = Program::start(sandbox);
  EXPECT_EQ(page_call(*program, "read_shortcuts")["ok"]["wayland"], true);
  ASSERT_TRUE(program->eval("main",
                            "[...document.querySelectorAll('aside nav button')]"
                            ".find((b) => b.textContent.trim() === '设置').click(); return true"));
  ASSERT_TRUE(program->wait_until("main", "return !!document.querySelector('.shortcuts')"));
  EXPECT_EQ(program->eval("main", "return document.querySelector('.shortcuts .wayland-note')?.textContent"),
            json("Wayland 会话中，映射只在 X11 窗口中生效，也不能触发桌面自身的快捷键。"));
}

// Through the session's X display the remapper works in the program's own
// window.
TEST_F(Wayland, ARemappedChordReachesTheProgramsOwnWindow) {
  write_file(sandbox.data_folder() / "shortcuts.json", R"([{"from":"Ctrl+Alt+A","to":"Ctrl+Alt+B","enabled":true}])");
  auto program = Program::start(sandbox);
  ASSERT_EQ(page_call(*program, "read_shortcuts")["ok"]["error"], "");
  ASSERT_TRUE(program->eval("main", R"(
    window.chords = [];
    addEventListener('keydown', (e) => {
      if (!['Control', 'Alt'].includes(e.key))
        chords.push(`${e.ctrlKey ? 'Ctrl+' : ''}${e.altKey ? 'Alt+' : ''}${e.key.toUpperCase()}`);
    }, true);
    return true)"));
  ASSERT_TRUE(type_into(std::to_string(program->window("main")->at("xid").get<unsigned long>()), "ctrl+alt+a"));
  EXPECT_TRUE(program->wait_until("main", "return chords.includes('Ctrl+Alt+B')"));
  EXPECT_EQ(program->eval("main", "return chords"), json({"Ctrl+Alt+B"}));
}

// Also when the X display takes connections and never answers: it counts
// as none, whether the toolkit may choose X11 or is told to use Wayland.
TEST_F(Wayland, WithoutAnXDisplayTheProgramStartsAndTheRulesNameTheCause) {
  DeafXDisplay deaf;
  ASSERT_FALSE(deaf.name().empty());
  const struct {
    const char* name;
    Program::Options options;
  } cases[] = {
      {"no X display", wayland_alone()},
      {"a deaf X display", {.env = {{"DISPLAY", deaf.name()}}}},
      {"a deaf X display, GDK_BACKEND=wayland", {.env = {{"DISPLAY", deaf.name()}, {"GDK_BACKEND", "wayland"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    rules_name_the_missing_display(sandbox, c.options);
  }
}

void Wayland::rules_name_the_missing_display(const Sandbox& sandbox, const Program::Options& options) {
  write_file(sandbox.data_folder() / "shortcuts.json", R"([{"from":"Ctrl+Alt+A","to":"Win+Shift+S","enabled":true}])");
  auto program = Program::start(sandbox, options);
  ASSERT_TRUE(program->window("main"));
  // A native Wayland window: there is no X display to have one on.
  EXPECT_EQ(program->window("main")->at("xid"), 0);

  EXPECT_EQ(page_call(*program, "read_shortcuts"),
            json({{"ok",
                   {{"rules", json::parse(R"([{"from":"Ctrl+Alt+A","to":"Win+Shift+S","enabled":false}])")},
                    {"error", no_display},
                    {"wayland", true}}}}));
  // Answered at once, without a box that could not be honoured.
  EXPECT_EQ(page_call(*program, "save_shortcuts",
                      {{"rules", json::parse(R"([{"from":"Ctrl+Alt+B","to":"Win+Shift+S","enabled":true}])")}}),
            json({{"error", no_display}}));
  EXPECT_EQ(read_file(sandbox.data_folder() / "shortcuts.json"),
            R"([{"from":"Ctrl+Alt+A","to":"Win+Shift+S","enabled":true}])");
}

// The page turns the system frame off; the page itself keeps the
// configured size, with or without the X display.
TEST_F(Wayland, ThePageKeepsItsSizeWithoutTheFrame) {
  for (bool x_display : {true, false}) {
    SCOPED_TRACE(x_display ? "with the X display" : "Wayland alone");
    Sandbox here;
    auto program = Program::start(here, x_display ? Program::Options{} : wayland_alone());
    ASSERT_TRUE(undecorated(*program));
    // The desktop answers the frame's removal on its own time, and the
    // program undoes any size it gives: the window and the page must come
    // to their size, the page staying there a while. (Timers, not frames:
    // a busy nested desktop can hold a window's frames back for longer
    // than a poll waits.) The window is looked at before and after the
    // page: a desktop's answer that the page has not seen yet, or that the
    // program has not undone yet, is looked at again.
    const auto window_size = [&] {
      auto facts = program->window("main");
      return facts ? std::make_pair(facts->at("width").get<int>(), facts->at("height").get<int>()) : std::pair(0, 0);
    };
    const auto page_settled = [&] {
      return program->eval("main", R"(
        const sizes = [];
        for (let i = 0; i < 3; ++i) {
          await new Promise((done) => setTimeout(done, 150));
          sizes.push(`${innerWidth}x${innerHeight}`);
        }
        return sizes.every((size) => size === '1120x760'))",
                           15s) == json(true);
    };
    const auto at_size = std::make_pair(1120, 760);
    EXPECT_TRUE(eventually([&] { return window_size() == at_size && page_settled() && window_size() == at_size; }, 60s))
        << "window " << window_size().first << "x" << window_size().second << ", page "
        << program->eval("main", "return [innerWidth, innerHeight]").value_or("no answer");
  }
}

}  // namespace
