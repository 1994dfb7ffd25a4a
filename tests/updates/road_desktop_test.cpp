// The whole road to a new version with the real programs: this build
// installed by its own package into a scratch home finds the next minor
// release that the release target of a build of that version made, and a
// real click on the card installs it and starts it with the same arguments.
// The folder for temporary files may be one where nothing can be executed,
// and keeps no copy of the package.
#include "installed.hpp"
#include "release_fixture.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <fstream>

namespace {

using namespace torvane_test;
using namespace installed_test;
using nlohmann::json;
namespace fs = std::filesystem;

const std::string running = TORVANE_CONFIGURED_VERSION, next = TORVANE_ROAD_VERSION;

void whole_road(const Sandbox& sandbox, const fs::path& tmp) {
  release_test::ReleaseServer server;
  ASSERT_FALSE(server.publish({{"version", next}, {"from", TORVANE_ROAD_PACKAGE}}).contains("error"));

  // This build's programs in their package, signed like a release.
  const auto package = release_of_this_build(sandbox.root() / ("release-" + running), running,
                                             server.origin + "/updates/windows/fenwold/");
  ASSERT_FALSE(package.empty());

  fs::create_directories(sandbox.data_folder());
  std::ofstream(sandbox.data_folder() / "update-source.json")
      << json{{"mode", "custom"}, {"server", server.origin}, {"pubkey", release_test::build_pubkey()}}.dump();
  const auto env = sandbox.environment({{"SSL_CERT_FILE", server.authority}, {"TMPDIR", tmp.string()}});
  const std::vector<std::string> args{"--from-road", "two words"};
  std::vector<std::string> install{"sh", package.string(), "passive"};
  install.insert(install.end(), args.begin(), args.end());
  ASSERT_EQ(run(env, install), 0);

  const auto root = versions(sandbox);
  auto old = attach_running(sandbox, running);
  ASSERT_TRUE(old);
  EXPECT_EQ(arguments_of(old->pid()), args);
  EXPECT_EQ(*old->eval("main", "return await window.__TORVANE_BRIDGE__.invoke('plugin:app|version', {})"), running);

  // The card, read and clicked as a user would.
  ASSERT_TRUE(old->wait_until("main", "return !!document.querySelector('torvane-update-notice')?.isConnected", 60s));
  const auto xid = std::to_string((*old->window("main"))["xid"].get<unsigned long>());
  // A triple click selects the title line; on a busy machine the clicks can
  // fall too far apart to count as one, or land where the card no longer is
  // (the window and the page can still settle after it was measured), and a
  // person would look again and click again.
  const std::string title = "新版本 " + next + " 已就绪";
  std::string selected;
  for (int attempt = 0; attempt < 3 && selected != title; ++attempt) {
    auto rect = old->eval("main",
                          "const r = document.querySelector('torvane-update-notice').getBoundingClientRect();"
                          "return [r.left, r.top]");
    ASSERT_TRUE(rect) << rect.error();
    const int left = (*rect)[0].get<double>(), top = (*rect)[1].get<double>();
    std::system(("xdotool mousemove --window " + xid + " " + std::to_string(left + 53) + " " +
                 std::to_string(top + 24) + " click --repeat 3 --delay 60 1")
                    .c_str());
    auto text =
        old->eval("main", "const t = getSelection().toString().trim(); getSelection().removeAllRanges(); return t");
    selected = text && text->is_string() ? text->get<std::string>() : "";
  }
  EXPECT_EQ(selected, title);
  click_install(*old);
  EXPECT_EQ(old->wait_exit(30s), 0);

  auto renewed = attach_running(sandbox, next);
  ASSERT_TRUE(renewed);
  EXPECT_EQ(arguments_of(renewed->pid()), args);
  EXPECT_EQ(*renewed->eval("main", "return await window.__TORVANE_BRIDGE__.invoke('plugin:app|version', {})"), next);
  // The package's copy went once the installer had begun.
  EXPECT_EQ(package_copies(tmp), std::vector<fs::path>{});

  // Links of the scheme open the installed launcher.
  const auto link = launcher(sandbox);
  EXPECT_EQ(fs::canonical(link), root / next / "TorvaneFenwold");
  const auto entry = read_file(sandbox.data_home() / "applications/org.torvane.fenwold.desktop");
  EXPECT_NE(entry.find("Exec=" + link.string() + " %u"), std::string::npos) << entry;
  EXPECT_NE(entry.find("x-scheme-handler/torvane"), std::string::npos) << entry;
  EXPECT_NE(
      read_file(sandbox.root() / "config/mimeapps.list").find("x-scheme-handler/torvane=org.torvane.fenwold.desktop"),
      std::string::npos);
}

TEST(WholeRoad, TheInstalledBuildUpdatesItselfToTheNextRelease) {
  adopt_orphans();
  Sandbox sandbox;
  const auto tmp = sandbox.root() / "tmp";
  fs::create_directories(tmp);
  whole_road(sandbox, tmp);
}

// A memory file system mounted noexec, as hardened systems mount /tmp, in a
// mount namespace of this test's own.
struct NoexecFolder {
  fs::path path;
  bool mounted = false;
  explicit NoexecFolder(fs::path where) : path(std::move(where)) {
    fs::create_directories(path);
    mounted = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
              ::mount("tmpfs", path.c_str(), "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV, "mode=1777,size=1g") == 0;
  }
  ~NoexecFolder() {
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
  }
};

TEST(WholeRoad, ANoexecFolderForTemporaryFilesIsNoObstacle) {
  adopt_orphans();
  Sandbox sandbox;
  NoexecFolder tmp(sandbox.root() / "tmp");
  if (!tmp.mounted) GTEST_SKIP() << "no mount namespace can be made here";
  struct statvfs facts{};
  ASSERT_EQ(::statvfs(tmp.path.c_str(), &facts), 0);
  ASSERT_TRUE(facts.f_flag & ST_NOEXEC);
  whole_road(sandbox, tmp.path);
}

}  // namespace
