// The whole road to a new version with the real programs: this build's
// 1.2.0 installed by its own package into a scratch home finds the 1.3.0
// that the release target of a 1.3.0 build made, and a real click on the
// card installs it and starts it with the same arguments.
#include "helpers.hpp"
#include "release_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace {

using namespace torvane_test;
using nlohmann::json;
namespace fs = std::filesystem;

// The process that runs `exe`, if any.
std::optional<pid_t> running_from(const fs::path& exe) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "exe", ec) == exe) return std::stoi(name);
  }
  return std::nullopt;
}

std::vector<std::string> arguments_of(pid_t pid) {
  auto text = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    auto end = text.find('\0', at);
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (!out.empty()) out.erase(out.begin());
  return out;
}

// Runs argv with exactly `env`; its exit status.
int run(const std::vector<std::string>& env, std::vector<std::string> argv) {
  std::vector<std::string> full{"env", "-i"};
  full.insert(full.end(), env.begin(), env.end());
  full.insert(full.end(), argv.begin(), argv.end());
  std::string line;
  for (const auto& a : full) {
    line += " '";
    for (char c : a) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += "'";
  }
  return WEXITSTATUS(std::system(line.c_str()));
}

TEST(WholeRoad, TheInstalled120UpdatesItselfTo130) {
  adopt_orphans();
  Sandbox sandbox;
  release_test::ReleaseServer server;
  ASSERT_FALSE(server.publish({{"version", "1.3.0"}, {"from", TORVANE_ROAD_PACKAGE}}).contains("error"));

  // 1.2.0: this build's programs in their package, signed like a release.
  const auto dir = sandbox.root() / "release-1.2.0";
  const auto stage = dir / "stage", out = dir / "out";
  ASSERT_EQ(run({"PATH=" + std::string(std::getenv("PATH"))},
                {"cmake", "--install", TORVANE_BUILD_DIR, "--component", "program", "--prefix", stage.string(), "--strip"}),
            0);
  ASSERT_EQ(run({"PATH=" + std::string(std::getenv("PATH"))},
                {(source_dir() / "installer/make-release").string(), "--version", "1.2.0", "--key",
                 TORVANE_TEST_RELEASE_KEY, "--address", server.origin + "/updates/windows/fenwold/", "--out",
                 out.string(), stage.string()}),
            0);

  fs::create_directories(sandbox.data_folder());
  std::ofstream(sandbox.data_folder() / "update-source.json")
      << json{{"mode", "custom"}, {"server", server.origin}, {"pubkey", release_test::build_pubkey()}}.dump();
  const auto env = sandbox.environment({{"SSL_CERT_FILE", server.authority}});
  const std::vector<std::string> args{"--from-road", "two words"};
  std::vector<std::string> install{"sh", (out / "Torvane-setup.exe").string(), "passive"};
  install.insert(install.end(), args.begin(), args.end());
  ASSERT_EQ(run(env, install), 0);

  const auto root = sandbox.data_home() / "torvane-fenwold/versions";
  std::optional<pid_t> old_pid;
  ASSERT_TRUE(eventually([&] { return (old_pid = running_from(root / "1.2.0/TorvaneFenwold")).has_value(); }, 30s));
  auto old = Program::attach(sandbox, *old_pid);
  ASSERT_TRUE(old->wait_ready());
  EXPECT_EQ(arguments_of(*old_pid), args);
  EXPECT_EQ(*old->eval("main", "return await window.__TORVANE_BRIDGE__.invoke('plugin:app|version', {})"), "1.2.0");

  // The card, read and clicked as a user would.
  ASSERT_TRUE(old->wait_until("main", "return !!document.querySelector('torvane-update-notice')?.isConnected", 60s));
  auto rect = old->eval("main", "const r = document.querySelector('torvane-update-notice').getBoundingClientRect();"
                                "return [r.left, r.top, r.right, r.bottom]");
  ASSERT_TRUE(rect);
  const auto xid = std::to_string((*old->window("main"))["xid"].get<unsigned long>());
  const int left = (*rect)[0].get<double>(), top = (*rect)[1].get<double>();
  const int right = (*rect)[2].get<double>(), bottom = (*rect)[3].get<double>();
  // A triple click selects the title line; on a busy machine the clicks can
  // fall too far apart to count as one, and a person would click again.
  std::string selected;
  for (int attempt = 0; attempt < 3 && selected != "新版本 1.3.0 已就绪"; ++attempt) {
    std::system(("xdotool mousemove --window " + xid + " " + std::to_string(left + 53) + " " +
                 std::to_string(top + 24) + " click --repeat 3 --delay 60 1")
                    .c_str());
    auto text = old->eval("main", "const t = getSelection().toString().trim(); getSelection().removeAllRanges(); return t");
    selected = text && text->is_string() ? text->get<std::string>() : "";
  }
  EXPECT_EQ(selected, "新版本 1.3.0 已就绪");
  std::system(("xdotool mousemove --window " + xid + " " + std::to_string(right - 46) + " " +
               std::to_string(bottom - 30) + " click 1")
                  .c_str());
  EXPECT_EQ(old->wait_exit(30s), 0);

  std::optional<pid_t> new_pid;
  ASSERT_TRUE(eventually([&] { return (new_pid = running_from(root / "1.3.0/TorvaneFenwold")).has_value(); }, 60s));
  auto renewed = Program::attach(sandbox, *new_pid);
  ASSERT_TRUE(renewed->wait_ready());
  EXPECT_EQ(arguments_of(*new_pid), args);
  EXPECT_EQ(*renewed->eval("main", "return await window.__TORVANE_BRIDGE__.invoke('plugin:app|version', {})"), "1.3.0");

  // Links of the scheme open the installed launcher.
  const auto launcher = sandbox.root() / "home/.local/bin/torvane-fenwold";
  EXPECT_EQ(fs::canonical(launcher), root / "1.3.0/TorvaneFenwold");
  const auto entry = read_file(sandbox.data_home() / "applications/org.torvane.fenwold.desktop");
  EXPECT_NE(entry.find("Exec=\"" + launcher.string() + "\" %u"), std::string::npos) << entry;
  EXPECT_NE(entry.find("x-scheme-handler/torvane"), std::string::npos) << entry;
  EXPECT_NE(read_file(sandbox.root() / "config/mimeapps.list").find("x-scheme-handler/torvane=org.torvane.fenwold.desktop"),
            std::string::npos);
}

}  // namespace
