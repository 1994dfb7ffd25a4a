// The real program installed by its own package: an update whose install
// fails once begun (with things planted at its note's name), installs while
// a version runs, and torvane: links opened the ways desktops open them.
#include "installed.hpp"
#include "release_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace torvane_test;
using namespace installed_test;
using nlohmann::json;
namespace fs = std::filesystem;

class Installed : public ::testing::Test {
 protected:
  void SetUp() override { adopt_orphans(); }

  // This build installed as 1.2.0 and started with `args`.
  std::unique_ptr<Program> install_and_start(const std::vector<std::string>& args,
                                             const std::map<std::string, std::optional<std::string>>& env = {}) {
    package = release_of_this_build(sandbox.root() / "release", "1.2.0", address);
    if (package.empty()) return nullptr;
    std::vector<std::string> install{"sh", package.string(), "passive"};
    install.insert(install.end(), args.begin(), args.end());
    if (run(sandbox.environment(env), install) != 0) return nullptr;
    return attach_running(sandbox, "1.2.0");
  }

  Sandbox sandbox;
  std::string address = "https://releases.test.example/updates/windows/fenwold/";
  fs::path package;
};

TEST_F(Installed, AnUpdateThatFailsOnceBegunStartsTheVersionInUseWithItsArgumentsAndSaysSo) {
  release_test::ReleaseServer server;
  address = server.origin + "/updates/windows/fenwold/";
  write_file(sandbox.data_folder() / "update-source.json",
             json{{"mode", "custom"}, {"server", server.origin}, {"pubkey", release_test::build_pubkey()}}.dump());
  const std::vector<std::string> args{"--flag", "two words"};
  auto old = install_and_start(args, {{"SSL_CERT_FILE", server.authority}});
  ASSERT_TRUE(old);
  const auto update = release_of_this_build(sandbox.root() / "release", "1.3.0", address);
  ASSERT_FALSE(update.empty());
  ASSERT_FALSE(server.publish({{"version", "1.3.0"}, {"from", update.parent_path() / "Torvane_1.3.0_x64-setup.exe"}})
                   .contains("error"));
  EXPECT_EQ(page_call(*old, "check_updates"), json({{"ok", "正在检查更新"}}));
  ASSERT_TRUE(old->wait_until("main", "return !!document.querySelector('torvane-update-notice')?.isConnected", 60s));

  // A file where the launcher's folder belongs: the install fails after it
  // has begun and the program has ended.
  const auto bin = launcher(sandbox).parent_path();
  fs::remove_all(bin);
  write_file(bin, "");
  // Planted where the note goes and beside it: neither is written through.
  const auto note = sandbox.data_folder() / "install-failed";
  const auto outside = sandbox.root() / "outside";
  write_file(outside, "kept");
  fs::create_symlink(outside, note.string() + ".new");
  write_file(note / "inside", "");
  click_install(*old);
  EXPECT_EQ(old->wait_exit(30s), 0);

  // The version in use is back, with the same arguments, and says so.
  auto again = attach_running(sandbox, "1.2.0");
  ASSERT_TRUE(again);
  EXPECT_EQ(arguments_of(again->pid()), args);
  EXPECT_EQ(page_call(*again, "update_progress")["ok"].value("message", ""), "安装失败，请重试");
  EXPECT_EQ(page_call(*again, "update_progress")["ok"].value("stage", ""), "failed");
  EXPECT_FALSE(fs::exists(fs::symlink_status(note)));
  EXPECT_EQ(read_file(outside), "kept");
  EXPECT_EQ(fs::read_symlink(sandbox.data_home() / "torvane-fenwold/current"), "versions/1.2.0");
}

TEST_F(Installed, TwoInstallsWhile120RunsLeaveItsAgentAndItsRestartWorking) {
  auto old = install_and_start({});
  ASSERT_TRUE(old);
  ASSERT_TRUE(old->eval("main", R"(
    window.received = [];
    await window.__TORVANE_BRIDGE__.listen('deep-link://new-url', (e) => window.received.push(...e.payload));
    return true;)"));
  // Each new version starts, hands its link over to the one running and
  // ends.
  for (std::string version : {"1.2.1", "1.2.2"}) {
    const auto next = release_of_this_build(sandbox.root() / "release", version, address);
    ASSERT_FALSE(next.empty());
    const std::string link = "torvane://join?from=" + version;
    ASSERT_EQ(run(sandbox.environment(), {"sh", next.string(), "passive", link}), 0) << version;
    EXPECT_TRUE(old->wait_until("main", "return window.received.includes('" + link + "')", 60s)) << version;
    EXPECT_TRUE(eventually([&] { return !running_from(versions(sandbox) / version / "TorvaneFenwold"); }, 30s));
  }
  EXPECT_EQ(fs::read_symlink(sandbox.data_home() / "torvane-fenwold/current"), "versions/1.2.2");
  ASSERT_TRUE(fs::exists(versions(sandbox) / "1.2.0/torvane-agent"));

  const auto started =
      page_call(*old, "manage_device",
                {{"server", "https://127.0.0.1:9"}, {"key", std::string(40, 'k')}, {"auto", ""}, {"start", true}});
  EXPECT_TRUE(started.contains("ok")) << started.dump();
  EXPECT_EQ(page_call(*old, "device_running"), json({{"ok", true}}));
  old->eval("main",
            "window.__TORVANE_BRIDGE__.invoke('save_proxy', {settings: {enabled: false, address: ''}})"
            ".catch(() => {}); return true");
  auto renewed = restarted(sandbox, *old);
  ASSERT_TRUE(renewed);
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(renewed->pid()) + "/exe"),
            versions(sandbox) / "1.2.0/TorvaneFenwold");
}

// A start from the menu while a package installs waits for the install and
// then runs the version it put in use, with its link: it never becomes an
// instance of the version being replaced, which the new version would hand
// over to.
TEST_F(Installed, AMenuStartDuringAnInstallEndsOnTheNewVersion) {
  auto old = install_and_start({});
  ASSERT_TRUE(old);
  old->eval("main", "window.__TORVANE_BRIDGE__.invoke('plugin:window|close'); return true");
  ASSERT_EQ(old->wait_exit(), 0);
  const auto update = release_of_this_build(sandbox.root() / "release", "1.3.0", address);
  ASSERT_FALSE(update.empty());

  // The real package, held between its unpacking and its switch: it writes
  // the unpacked files to disk with sync, which waits here for a word.
  const auto tools = sandbox.root() / "tools", paused = sandbox.root() / "paused", go = sandbox.root() / "go";
  write_file(tools / "sync", "#!/bin/sh\n: > " + paused.string() + "\nwhile [ ! -e " + go.string() +
                                 " ]; do sleep 0.05; done\nexec " + sh("command -v sync") + " \"$@\"\n");
  fs::permissions(tools / "sync", fs::perms::owner_all);
  auto in_env = [](std::vector<std::string> env, std::vector<std::string> argv) {
    env.insert(env.begin(), {"env", "-i"});
    env.insert(env.end(), argv.begin(), argv.end());
    return env;
  };
  auto install = Helper::start(in_env(sandbox.environment({{"PATH", tools.string() + ":" + std::getenv("PATH")}}),
                                      {"sh", update.string(), "passive"}));
  ASSERT_EQ(install->read_line(60s), "installing 1.3.0");
  ASSERT_TRUE(eventually([&] { return fs::exists(paused); }, 60s));
  ASSERT_EQ(fs::read_symlink(sandbox.data_home() / "torvane-fenwold/current"), "versions/1.2.0");

  const std::string link = "torvane://join?server=https%3A%2F%2Fmenu.example&name=menu";
  auto env = sandbox.environment({{"DISPLAY", std::getenv("DISPLAY")}});
  auto menu = Helper::start(in_env(env, {"sh", "-c", "exec \"$0\" \"$@\" 2>&1", launcher(sandbox).string(), link}));
  EXPECT_EQ(menu->read_line(60s), "an install of the program is running; waiting for it to end");
  write_file(go, "");

  auto program = attach_running(sandbox, "1.3.0");
  ASSERT_TRUE(program);
  EXPECT_TRUE(program->wait_until(
      "main", "return [...document.querySelectorAll('input')].some((i) => i.value === 'https://menu.example')"));
  EXPECT_TRUE(eventually([&] { return !running_from(versions(sandbox) / "1.2.0/TorvaneFenwold"); }, 30s));
  EXPECT_EQ(fs::read_symlink(sandbox.data_home() / "torvane-fenwold/current"), "versions/1.3.0");
}

TEST_F(Installed, LinksReachTheRunningProgramThroughXdgOpenOnEveryDesktopAndThroughGio) {
  auto program = install_and_start({});
  ASSERT_TRUE(program);
  // The window class that docks match against the menu entry.
  const auto xid = std::to_string((*program->window("main"))["xid"].get<unsigned long>());
  EXPECT_EQ(sh("xprop -id " + xid + " WM_CLASS"), "WM_CLASS(STRING) = \"torvane-fenwold\", \"torvane-fenwold\"");
  EXPECT_NE(read_file(sandbox.data_home() / "applications/org.torvane.fenwold.desktop")
                .find("\nStartupWMClass=torvane-fenwold\n"),
            std::string::npos);
  ASSERT_TRUE(program->eval("main", R"(
    window.received = [];
    await window.__TORVANE_BRIDGE__.listen('deep-link://new-url', (e) => window.received.push(...e.payload));
    return true;)"));

  const bool kde = sh("command -v kde-open5") != "";
  struct Road {
    const char* name;
    std::vector<std::string> command;
    std::map<std::string, std::optional<std::string>> env;
  } roads[] = {
      {"xdg-open, no desktop named", {"xdg-open"}, {{"XDG_CURRENT_DESKTOP", std::nullopt}}},
      {"xdg-open, LXDE", {"xdg-open"}, {{"XDG_CURRENT_DESKTOP", "LXDE"}}},
      {"xdg-open, LXQt", {"xdg-open"}, {{"XDG_CURRENT_DESKTOP", "LXQt"}}},
      {"xdg-open, GNOME", {"xdg-open"}, {{"XDG_CURRENT_DESKTOP", "GNOME"}}},
      {"xdg-open, KDE", {"xdg-open"}, {{"XDG_CURRENT_DESKTOP", "KDE"}, {"KDE_SESSION_VERSION", "5"}}},
      {"gio open", {"gio", "open"}, {}},
  };
  int delivered = 0;
  for (const auto& road : roads) {
    if (std::string_view(road.name).ends_with("KDE") && !kde) {
      std::printf("%s: left out, this machine has no kde-open5\n", road.name);
      continue;
    }
    const std::string link = "torvane://join?server=https%3A%2F%2Fspace.example&n=" + std::to_string(++delivered);
    auto env = road.env;
    env["DISPLAY"] = std::getenv("DISPLAY");
    auto argv = road.command;
    argv.push_back(link);
    EXPECT_EQ(run(sandbox.environment(env), argv), 0) << road.name;
    EXPECT_TRUE(program->wait_until("main", "return window.received.length === " + std::to_string(delivered)))
        << road.name;
    EXPECT_EQ(*program->eval("main", "return window.received.at(-1)"), link) << road.name;
  }
}

}  // namespace
