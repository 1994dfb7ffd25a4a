// The hotkey thread on a real X display with a window manager: a probe
// window logs the keys it receives while xdotool presses chords.
#include <gtest/gtest.h>
// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <thread>

#include "eventually.hpp"
#include "platform/process.hpp"
#include "support.hpp"

using shortcut_rules::Rule;
using torvane_test::eventually;
using namespace test;
using namespace std::chrono_literals;

namespace {

std::string sh(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A window that logs what it receives.
class Probe {
 public:
  Probe(const std::filesystem::path& dir, const std::string& name) : name_(name), log_(dir / (name + ".log")) {
    auto child = platform::Child::spawn({KEY_PROBE, {name, log_.string()}, {}});
    if (child) child_.emplace(std::move(*child));
    // A search that meets another window closing fails with an X error and
    // finds nothing, so it is asked again.
    eventually(
        [&] {
          window_ = sh("xdotool search --name '^" + name + "$' 2>/dev/null | head -n1");
          return !window_.empty();
        },
        30s);
    activate();
  }
  // A window found by its name may not be managed by the window manager yet,
  // and then cannot be activated: asked until it is the active window.
  void activate() {
    eventually(
        [&] {
          sh("xdotool windowactivate " + window_ + " 2>/dev/null");
          return sh("xdotool getactivewindow 2>/dev/null") == window_;
        },
        30s);
  }
  std::vector<std::string> lines() const { return lines_of(read_text(log_)); }
  std::size_t count(const std::string& line) const {
    auto all = lines();
    return std::count(all.begin(), all.end(), line);
  }

 private:
  std::string name_;
  std::filesystem::path log_;
  std::string window_;
  std::optional<platform::Child> child_;
};

// Another client of the display, to hold chords or to see whether a chord
// is free.
class OtherClient {
 public:
  OtherClient() : display_(XOpenDisplay(nullptr)) { XSetErrorHandler(note); }
  ~OtherClient() {
    if (display_) XCloseDisplay(display_);
  }
  // Ctrl+Alt plus a letter, exactly as a hotkey would be taken.
  bool grab_ctrl_alt(KeySym letter) {
    refused_ = false;
    XGrabKey(display_, XKeysymToKeycode(display_, letter), ControlMask | Mod1Mask, DefaultRootWindow(display_), False,
             GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
    return !refused_;
  }
  void ungrab_ctrl_alt(KeySym letter) {
    XUngrabKey(display_, XKeysymToKeycode(display_, letter), ControlMask | Mod1Mask, DefaultRootWindow(display_));
    XSync(display_, False);
  }
  // Takes the key's symbol off the keyboard map.
  bool unmap(KeySym sym) {
    KeyCode code = XKeysymToKeycode(display_, sym);
    if (code == 0) return false;
    KeySym nothing = NoSymbol;
    XChangeKeyboardMapping(display_, code, 1, &nothing, 1);
    XSync(display_, False);
    return true;
  }
  bool key_down(KeySym sym) {
    char keys[32];
    XQueryKeymap(display_, keys);
    KeyCode code = XKeysymToKeycode(display_, sym);
    return keys[code / 8] & (1 << (code % 8));
  }
  // Whether no other client holds the chord (leaves it free again).
  bool free_ctrl_alt(KeySym letter) {
    bool free = grab_ctrl_alt(letter);
    if (free) ungrab_ctrl_alt(letter);
    return free;
  }

 private:
  static int note(Display*, XErrorEvent* event) {
    if (event->error_code == BadAccess) refused_ = true;
    return 0;
  }
  static inline bool refused_ = false;
  Display* display_;
};

const std::vector<std::string> win_shift_s{"down Super_L", "down Shift_L", "down s",
                                           "up s",         "up Shift_L",   "up Super_L"};
const std::vector<std::string> win_shift_t{"down Super_L", "down Shift_L", "down t",
                                           "up t",         "up Shift_L",   "up Super_L"};

bool ends_with(const std::vector<std::string>& lines, const std::vector<std::string>& tail) {
  return lines.size() >= tail.size() && std::equal(tail.begin(), tail.end(), lines.end() - tail.size());
}

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(getenv("DISPLAY"), nullptr); }

  void start(std::optional<std::string> content) {
    if (content) write_text(file, *content);
    auto started = shortcuts::start(file, box.confirm());
    ASSERT_TRUE(started) << started.error();
    state = *started;
  }

  // Presses the chord once in the focused window and waits until the
  // target chord has arrived there, as the last keys the window got, and
  // the hotkey thread has handled that one press and no other.
  void expect_typed(Probe& probe, const std::string& chord, const std::vector<std::string>& typed) {
    settle();  // a press made before is counted before this one
    const auto before = probe.count(typed.front());
    const std::size_t presses = state->presses_handled;
    sh("xdotool key " + chord);
    EXPECT_TRUE(eventually([&] { return probe.count(typed.front()) == before + 1 && ends_with(probe.lines(), typed); }))
        << chord;
    settle();
    EXPECT_EQ(state->presses_handled, presses + 1) << chord << " was handled as more than one press";
    EXPECT_EQ(probe.count(typed.front()), before + 1) << chord << " typed more than once";
  }

  // Waits until the hotkey thread has taken a wake-up given now: every key
  // event that reached it before has been handled by then.
  void settle() {
    const std::size_t taken = state->wakeups_taken;
    ASSERT_TRUE(state->thread.signal());
    ASSERT_TRUE(eventually([&] { return state->wakeups_taken > taken; }));
  }

  TempDir dir;
  std::filesystem::path file = dir.path / "shortcuts.json";
  Box box;
  std::shared_ptr<shortcuts::Shortcuts> state;
  OtherClient other;
};

const std::string a_to_s = R"([{"from":"Ctrl+Alt+A","to":"Win+Shift+S","enabled":true}])";

TEST_F(Desktop, NoFileTakesNoHotkeyAndWritesNothing) {
  start(std::nullopt);
  auto settings = shortcuts::read_shortcuts(*state);
  EXPECT_EQ(settings.rules, shortcut_rules::defaults());
  EXPECT_EQ(settings.error, "");
  EXPECT_TRUE(other.free_ctrl_alt(XK_a));
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(Desktop, ThirtyThreeRulesGiveTheBuiltInListAndLeaveTheFile) {
  std::string content = "[" + a_to_s.substr(1, a_to_s.size() - 2);
  for (int i = 0; i < 32; ++i) content += R"(,{"from":"Ctrl+Alt+B","to":"Win+Shift+S","enabled":false})";
  content += "]";
  start(content);
  auto settings = shortcuts::read_shortcuts(*state);
  EXPECT_EQ(settings.rules, shortcut_rules::defaults());
  EXPECT_EQ(settings.error, "最多可保存 32 组映射");
  EXPECT_TRUE(other.free_ctrl_alt(XK_a));
  EXPECT_EQ(read_text(file), content);
}

TEST_F(Desktop, ChordsHeldByAnotherClientAreDisabledWithTheirTexts) {
  ASSERT_TRUE(other.grab_ctrl_alt(XK_a));
  ASSERT_TRUE(other.grab_ctrl_alt(XK_b));
  const std::string content = R"([{"from":"Ctrl+Alt+A","to":"Win+Shift+S","enabled":true},)"
                              R"({"from":"Ctrl+Alt+C","to":"Win+Shift+S","enabled":true},)"
                              R"(["Ctrl+Alt+B","Win+Shift+S",true]])";
  start(content);
  auto settings = shortcuts::read_shortcuts(*state);
  EXPECT_EQ(settings.rules, (std::vector<Rule>{{"Ctrl+Alt+A", "Win+Shift+S", false},
                                               {"Ctrl+Alt+C", "Win+Shift+S", true},
                                               {"Ctrl+Alt+B", "Win+Shift+S", false}}));
  EXPECT_EQ(settings.error, "Ctrl+Alt+A" + taken + "；Ctrl+Alt+B" + taken);
  EXPECT_FALSE(other.free_ctrl_alt(XK_c));
  EXPECT_EQ(read_text(file), content);
}

TEST_F(Desktop, ThePressedChordTypesTheTargetIntoTheSameWindow) {
  start(a_to_s);
  Probe probe(dir.path, "probe-one");
  expect_typed(probe, "ctrl+alt+a", win_shift_s);
  // Before the typed chord the window saw at most the source's modifiers.
  auto lines = probe.lines();
  ASSERT_GE(lines.size(), win_shift_s.size());
  for (auto it = lines.begin(); it != lines.end() - 6; ++it)
    EXPECT_TRUE(it->ends_with("Control_L") || it->ends_with("Alt_L")) << *it;
  expect_typed(probe, "ctrl+alt+a", win_shift_s);
  EXPECT_EQ(shortcuts::read_shortcuts(*state).error, "");
}

TEST_F(Desktop, AutoRepeatTypesOnce) {
  start(a_to_s);
  Probe probe(dir.path, "probe-repeat");
  // The display does repeat a held key, so the case below means something.
  sh("xdotool keydown q; sleep 1.2; xdotool keyup q");
  ASSERT_TRUE(eventually([&] {
    auto lines = probe.lines();
    return !lines.empty() && lines.back() == "up q";
  }));
  ASSERT_GT(probe.count("down q"), 2u);

  sh("xdotool keydown ctrl+alt+a; sleep 1.2; xdotool keyup ctrl+alt+a");
  EXPECT_TRUE(eventually([&] { return ends_with(probe.lines(), win_shift_s); }));
  // The hotkey thread takes presses in order: a repeat typed late would come
  // before the chord of the next press.
  expect_typed(probe, "ctrl+alt+a", win_shift_s);
  EXPECT_EQ(probe.count("down Super_L"), 2u);
}

TEST_F(Desktop, AChordThatCannotBeTypedLeavesNoKeyDownAndIsReported) {
  start(R"([{"from":"Ctrl+Alt+A","to":"Ctrl+F11","enabled":true}])");
  Probe probe(dir.path, "probe-unmapped");
  ASSERT_TRUE(other.unmap(XK_F11));
  sh("xdotool key ctrl+alt+a");
  EXPECT_TRUE(eventually([&] { return !shortcuts::read_shortcuts(*state).error.empty(); }));
  EXPECT_EQ(shortcuts::read_shortcuts(*state).error, "快捷键未能发送，请检查当前窗口权限");
  EXPECT_TRUE(eventually([&] { return ends_with(probe.lines(), {"down Control_L", "up Control_L"}); }));
  EXPECT_FALSE(other.key_down(XK_Control_L));

  // A confirmed save clears the error.
  box.answer(true);
  auto result = save(*state, {{"Ctrl+Alt+A", "Win+Shift+S", true}});
  EXPECT_TRUE(finished(result));
  EXPECT_EQ(shortcuts::read_shortcuts(*state).error, "");
  expect_typed(probe, "ctrl+alt+a", win_shift_s);
}

TEST_F(Desktop, HeldLongerThanThreeSecondsTypesNothing) {
  start(a_to_s);
  Probe probe(dir.path, "probe-held");
  sh("xdotool keydown ctrl+alt+a; sleep 3.4; xdotool keyup ctrl+alt+a");
  // The chord works again afterwards, and what the held one typed would
  // have come first.
  expect_typed(probe, "ctrl+alt+a", win_shift_s);
  EXPECT_EQ(probe.count("down Super_L"), 1u);
}

TEST_F(Desktop, FocusChangedBeforeReleaseTypesNothing) {
  start(a_to_s);
  Probe first(dir.path, "probe-first");
  Probe second(dir.path, "probe-second");
  first.activate();
  sh("xdotool keydown ctrl+alt+a");
  second.activate();
  sh("xdotool keyup ctrl+alt+a");
  // The next press is handled after this one: anything it typed is in by then.
  expect_typed(second, "ctrl+alt+a", win_shift_s);
  EXPECT_EQ(first.count("down Super_L"), 0u);
  EXPECT_EQ(second.count("down Super_L"), 1u);
}

TEST_F(Desktop, TheBoxDecidesAndPressesMadeMeanwhileAreDropped) {
  start(a_to_s);
  Probe probe(dir.path, "probe-box");
  const std::vector<Rule> next{{"Ctrl+Alt+A", "Win+Shift+T", true}, {"Ctrl+Alt+B", "Win+Shift+S", true}};

  auto refused = save(*state, next);
  ASSERT_TRUE(box.wait_shown(1));
  EXPECT_EQ(box.last().second,
            "保存本机快捷键配置？\n以下映射在 Torvane 运行时全局生效。\n\n"
            "Ctrl+Alt+A → Win+Shift+T\nCtrl+Alt+B → Win+Shift+S");
  sh("xdotool key ctrl+alt+a");
  auto second = save(*state, {});
  ASSERT_EQ(second.wait_for(1s), std::future_status::ready);
  EXPECT_EQ(second.get(), std::unexpected(busy));
  box.answer(false);
  EXPECT_EQ(finished(refused), std::unexpected(cancelled));
  EXPECT_TRUE(other.free_ctrl_alt(XK_b));
  EXPECT_EQ(read_text(file), a_to_s);
  // A replayed press would be typed before the next one.
  expect_typed(probe, "ctrl+alt+a", win_shift_s);
  EXPECT_EQ(probe.count("down Super_L"), 1u) << "a press made while the box was open was replayed";

  // Yes: the kept source types its new target, the new source is taken.
  box.answer(true);
  auto accepted = save(*state, next);
  EXPECT_TRUE(finished(accepted));
  EXPECT_EQ(read_text(file), R"([{"from":"Ctrl+Alt+A","to":"Win+Shift+T","enabled":true},)"
                             R"({"from":"Ctrl+Alt+B","to":"Win+Shift+S","enabled":true}])");
  expect_typed(probe, "ctrl+alt+a", win_shift_t);
  expect_typed(probe, "ctrl+alt+b", win_shift_s);

  // Dropping a source releases it.
  box.answer(true);
  auto dropped = save(*state, {{"Ctrl+Alt+A", "Win+Shift+T", false}, {"Ctrl+Alt+B", "Win+Shift+S", true}});
  EXPECT_TRUE(finished(dropped));
  EXPECT_TRUE(other.free_ctrl_alt(XK_a));
  EXPECT_FALSE(other.free_ctrl_alt(XK_b));
}

TEST_F(Desktop, ASaveThatCannotWriteKeepsTheOldMapping) {
  start(a_to_s);
  Probe probe(dir.path, "probe-unwritable");
  std::filesystem::create_directory(temporary_of(file));
  box.answer(true);
  auto result = save(*state, {{"Ctrl+Alt+B", "Win+Shift+S", true}});
  EXPECT_EQ(finished(result), std::unexpected(not_saved));
  EXPECT_TRUE(other.free_ctrl_alt(XK_b));
  EXPECT_FALSE(other.free_ctrl_alt(XK_a));
  EXPECT_EQ(read_text(file), a_to_s);
  EXPECT_EQ(shortcuts::read_shortcuts(*state).rules, (std::vector<Rule>{{"Ctrl+Alt+A", "Win+Shift+S", true}}));
  expect_typed(probe, "ctrl+alt+a", win_shift_s);
}

TEST_F(Desktop, ANewSourceHeldElsewhereFailsTheSave) {
  start(a_to_s);
  ASSERT_TRUE(other.grab_ctrl_alt(XK_c));
  box.answer(true);
  auto result = save(*state, {{"Ctrl+Alt+B", "Win+Shift+S", true}, {"Ctrl+Alt+C", "Win+Shift+S", true}});
  EXPECT_EQ(finished(result), std::unexpected("Ctrl+Alt+C" + taken));
  EXPECT_TRUE(other.free_ctrl_alt(XK_b));
  EXPECT_FALSE(other.free_ctrl_alt(XK_a));
  EXPECT_EQ(read_text(file), a_to_s);
}

}  // namespace
