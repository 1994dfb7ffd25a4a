// Behaviour that takes real time: the ending grace, the listing limit and the
// scan period (shortened by the test build where they are minutes).

#include <signal.h>

#include <gtest/gtest.h>

#include <sstream>

#include "support.hpp"

namespace agent_test {
namespace {

pid_t pid_of_run(const World& world, const std::string& verb) {
  for (const auto& line : world.run_lines()) {
    std::istringstream words(line);
    std::string pid, key, first;
    words >> pid >> key >> first;
    if (first == verb) return std::stoi(pid);
  }
  return -1;
}

TEST(Ending, RunningFetchIsCancelledFirst) {
  for (bool sidecar : {true, false}) {
    SCOPED_TRACE(sidecar ? "standard input ends" : "SIGTERM");
    World world;
    write_file(world.cloud / "Movies/big.bin", std::string(1 << 20, 'x'));
    world.hold_cat("big.bin");
    std::map<std::string, std::optional<std::string>> env{{"AUTO_FOLDER", "Movies"}};
    if (sidecar) {
      env["TORVANE_SIDECAR"] = "1";
      env["SERVER_URL"] = "http://127.0.0.1:1";
    } else {
      env["AGENT_KEY"] = test_key;
    }
    Agent agent(world, env, sidecar ? test_key + "\n" : "");
    ASSERT_TRUE(eventually([&] { return pid_of_run(world, "cat") > 0 && part_files(world.downloads).size() == 1; }));
    const pid_t rclone = pid_of_run(world, "cat");

    const auto began = std::chrono::steady_clock::now();
    if (sidecar)
      agent.close_input();
    else
      agent.signal(SIGTERM);
    auto status = agent.wait_exit(5s);
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, sidecar ? 0 : 128 + SIGTERM);
    if (sidecar) {  // the grace runs out in full
      EXPECT_GE(took, 240ms);
    }
    EXPECT_LT(took, 2s);
    EXPECT_TRUE(process_gone(rclone));
    EXPECT_TRUE(part_files(world.downloads).empty());
    EXPECT_FALSE(fs::exists(world.downloads / "Movies/big.bin"));
  }
}

TEST(Listing, TimeLimitKillsItAndKeepsTheCloud) {
  World world;
  write_file(world.cloud / "keep.txt", "k");
  Agent agent(world, {{"AGENT_KEY", test_key}, {"TORVANE_TEST_LISTING_LIMIT_MS", "4000"}});
  ASSERT_TRUE(eventually([&] { return state(agent.port())["cloud"].contains("keep.txt"); }));
  world.hold_list();
  request(agent.port(), "POST", "/api/refresh");
  ASSERT_TRUE(eventually([&] { return world.count_runs("lsjson") == 2; }));
  ASSERT_TRUE(eventually([&] { return state(agent.port())["warning"] != ""; }, 15s));
  EXPECT_EQ(state(agent.port())["warning"], "无法读取网盘，请检查 Windows 上的 rclone 配置");
  EXPECT_TRUE(state(agent.port())["cloud"].contains("keep.txt"));
  auto lines = world.run_lines();
  std::istringstream second(lines.at(1));
  pid_t held;
  second >> held;
  EXPECT_TRUE(process_gone(held));
}

TEST(Listing, PeriodKeepsItsRhythm) {
  World world;
  Agent agent(world, {{"AGENT_KEY", test_key}, {"TORVANE_TEST_SCAN_PERIOD_MS", "300"}});
  // One at start, then at most one per tick (a tick missed during a slow
  // listing is taken right after it, not made up for). How many ticks a
  // starved machine gets through is its own affair, so the listings are
  // counted against the time they took: from a first one seen, the
  // listings after it fall on ticks, but for the one that may have been
  // under way then.
  ASSERT_TRUE(eventually([&] { return world.count_runs("lsjson") >= 1; }, 60s));
  const int first = world.count_runs("lsjson");
  const auto seen = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return world.count_runs("lsjson") >= first + 5; }, 60s));
  const int later = world.count_runs("lsjson") - first;
  const auto ticks = (std::chrono::steady_clock::now() - seen) / 300ms;
  EXPECT_LE(later, 2 + ticks);
}

}  // namespace
}  // namespace agent_test
