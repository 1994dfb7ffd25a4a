#include "platform/keyboard_state.hpp"
#include "proxy/proxy.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "proxy-shift-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// Holds Shift for a scope; the destructor releases it even when a failed ASSERT leaves the test
// early.
struct ShiftDown {
  ShiftDown() { EXPECT_EQ(std::system("xdotool keydown shift"), 0); }
  ~ShiftDown() { std::system("xdotool keyup shift"); }
};

// Runs on the private display of with-display: the key state is the real
// X server's.
TEST(ProxyLoad, ShiftHeldAtStartSkipsTheProxy) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  TempDir dir;
  setenv("XDG_DATA_HOME", dir.path.c_str(), 1);
  fs::create_directories(dir.path / "org.torvane.fenwold");
  std::ofstream(dir.path / "org.torvane.fenwold" / "proxy.json") << R"({"enabled":true,"address":"127.0.0.1:7890"})";

  auto normal = proxy::load();
  ASSERT_TRUE(normal);
  EXPECT_EQ(normal->network.path, dir.path / "org.torvane.fenwold" / "proxy.json");
  EXPECT_EQ(normal->network.proxy, (proxy::Proxy{true, "http://127.0.0.1:7890", false}));
  EXPECT_TRUE(normal->main_window.proxy_url);

  {
    // The inner block ends the key press before the final check that Shift is up again.
    ShiftDown shift;
    EXPECT_TRUE(platform::shift_held());
    auto skipped = proxy::load();
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->network.proxy, (proxy::Proxy{false, "127.0.0.1:7890", true}));
    EXPECT_FALSE(skipped->main_window.proxy_url);
    EXPECT_FALSE(skipped->main_window.browser_arguments);
  }
  EXPECT_FALSE(platform::shift_held());
}

TEST(ProxyLoad, NoDisplayMeansShiftIsNotHeld) {
  std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  // Shift is really down here, so a false answer can only come from the display being unreachable.
  // DISPLAY must be restored before this object is destroyed, as xdotool needs it to release the
  // key.
  ShiftDown shift;
  unsetenv("DISPLAY");
  EXPECT_FALSE(platform::shift_held());
  setenv("DISPLAY", ":999999", 1);
  EXPECT_FALSE(platform::shift_held());
  setenv("DISPLAY", display.c_str(), 1);
}

TEST(ProxyLoad, NoDataFolderIsFatal) {
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  auto start = proxy::load();
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error(), "missing Windows local data directory");
}

}  // namespace
