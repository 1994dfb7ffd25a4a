// The page's window chrome in the real program: it takes over the title bar
// of the window "main", and its buttons and drag region work the window.
#include "helpers.hpp"
#include "program.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <thread>

namespace {

using nlohmann::json;
using namespace torvane_test;

void xdotool(const std::string& args) {
  std::string command = "xdotool " + args;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class Chrome : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(program->wait_until("main", "return document.querySelectorAll('.window-controls button').length === 3"))
        << program->stderr_text();
  }

  json facts() const { return *program->window("main"); }
  std::pair<int, int> place() const {
    auto f = facts();
    return {f["x"].get<int>(), f["y"].get<int>()};
  }

  json page(std::string_view body) const {
    auto value = program->eval("main", body);
    EXPECT_TRUE(value) << value.error();
    return value ? *value : json();
  }

  // The centre of the first element matching `selector`, on the screen.
  std::string point(const std::string& selector) const {
    auto rect = page("const r = document.querySelector(" + json(selector).dump() +
                     ").getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];");
    auto [x, y] = place();
    return std::to_string(x + rect[0].get<int>()) + " " + std::to_string(y + rect[1].get<int>());
  }

  void click(const std::string& selector) const { xdotool("mousemove " + point(selector) + " sleep 0.2 click 1"); }

  // The shell starts moving on the first motion after the press, a round
  // trip through the web process; the pause lets that land before the
  // motion that moves the window.
  void drag(const std::string& selector) const {
    xdotool("mousemove " + point(selector) +
            " sleep 0.3 mousedown 1 sleep 0.3 mousemove_relative 20 15 sleep 1 mousemove_relative 60 40"
            " sleep 0.5 mouseup 1");
  }

  // Releases of the primary button that reached the page. Whatever the
  // page asked of the shell while the button was down was sent before, so
  // the shell has handled it once an answer to a later script comes back.
  int releases() const { return page("return window.releases_seen").get<int>(); }

  std::string button_label(int index) const {
    return page("return document.querySelectorAll('.window-controls button')[" + std::to_string(index) +
                "].getAttribute('aria-label')");
  }

  Sandbox sandbox;
  std::unique_ptr<Program> program = Program::start(sandbox);
};

TEST_F(Chrome, ReplacesTheTitleBarAndItsButtonsWorkTheWindow) {
  EXPECT_FALSE(facts()["decorated"]);
  EXPECT_EQ(page("return [...document.querySelectorAll('.window-controls button')]"
                 ".map((b) => [b.getAttribute('aria-label'), b.title])"),
            json::parse(R"([["最小化","最小化"],["最大化","最大化"],["关闭窗口","关闭窗口"]])"));
  // The hosted page opens in local mode; only its top bar is a drag region.
  EXPECT_EQ(page("return [...document.querySelectorAll('[data-torvane-drag]')]"
                 ".map((e) => e.tagName + '.' + e.className + '=' + e.getAttribute('data-torvane-drag'))"),
            json::array({"HEADER.bar=deep"}));

  click(".window-controls button:nth-child(2)");
  EXPECT_TRUE(eventually([&] { return facts()["maximized"] == true; }));
  EXPECT_TRUE(eventually([&] { return button_label(1) == "还原窗口"; }));
  click(".window-controls button:nth-child(2)");
  EXPECT_TRUE(eventually([&] { return facts()["maximized"] == false; }));
  EXPECT_TRUE(eventually([&] { return button_label(1) == "最大化"; }));

  click(".window-controls button:nth-child(1)");
  EXPECT_TRUE(eventually([&] { return facts()["minimized"] == true; }));
}

TEST_F(Chrome, DraggingTheTopBarMovesTheWindowButNotFromItsButtons) {
  // The desktop places the window again once the page has taken its frame
  // away, in its own time: the frame is gone when the desktop says it has
  // no extents, and the place counts once it then holds still.
  const std::string xid = std::to_string(facts()["xid"].get<unsigned long>());
  ASSERT_TRUE(eventually([&] {
    return sh("xprop -id " + xid + " _NET_FRAME_EXTENTS").find("0, 0, 0, 0") != std::string::npos;
  })) << sh("xprop -id " + xid + " _NET_FRAME_EXTENTS");
  std::pair<int, int> before;
  ASSERT_TRUE(eventually([&] {
    before = place();
    std::this_thread::sleep_for(1s);
    return place() == before;
  }));
  page(
      "window.releases_seen = 0; addEventListener('mouseup', (e) => { if (e.button === 0) window.releases_seen++; }, "
      "true); return null;");
  // A window move takes the pointer from the page: its release never comes.
  drag(".bar button[aria-label='切换外观']");
  EXPECT_TRUE(eventually([&] { return releases() == 1; }));
  drag(".window-controls button:nth-child(2)");
  EXPECT_TRUE(eventually([&] { return releases() == 2; }));
  EXPECT_EQ(place(), before);
  EXPECT_FALSE(facts()["maximized"]);

  // From the title, held as a person holds it: the button stays down and
  // the pointer keeps moving until the shell has begun the move and the
  // window follows. (A starved page may see the first motion late; a
  // person simply moves on.)
  const int begun = facts()["move_drags"].get<int>();
  xdotool("mousemove " + point(".bar h1") + " sleep 0.3 mousedown 1 sleep 0.3 mousemove_relative 20 15");
  bool moved = false;
  for (int step = 0; step < 100 && !moved; ++step) {
    xdotool("mousemove_relative 6 4 sleep 0.2");
    moved = facts()["move_drags"].get<int>() > begun && place() != before;
  }
  xdotool("mouseup 1");
  EXPECT_GT(facts()["move_drags"].get<int>(), begun) << "no move was begun";
  EXPECT_TRUE(moved) << "the window did not follow the pointer";
}

TEST_F(Chrome, CloseEndsTheProgram) {
  click(".window-controls button:nth-child(3)");
  EXPECT_EQ(program->wait_exit(), 0);
}

}  // namespace
