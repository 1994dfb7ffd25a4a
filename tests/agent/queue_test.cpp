// The cloud scan and the download queue of the real agent with real rclone.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "support.hpp"

namespace agent_test {
namespace {

// Runs an agent process against the folders of a World and watches it through its HTTP state, its
// log and the files on disk. Listing and fetching go on in the background, so the tests poll with
// eventually or task_status before they assert. Holding or failing the rclone runs fixes the
// moment a case needs, and release lets held runs go on. Files and holds meant for the first
// listing must be in place before the Agent is constructed. local_env adds the test key to the
// settings of a test and replaces an AGENT_KEY already among them.
std::map<std::string, std::optional<std::string>> local_env(
    std::map<std::string, std::optional<std::string>> more = {}) {
  more["AGENT_KEY"] = test_key;
  return more;
}

// Gives the names alone, so one comparison with an expected set catches both a missing and an
// extra entry.
std::set<std::string> keys(const nlohmann::json& object) {
  std::set<std::string> out;
  for (auto& [key, value] : object.items()) out.insert(key);
  return out;
}

TEST(AutoFolder, FetchesEverythingBelowItAndNothingElse) {
  World world;
  const std::string big(3 << 20, 'b');
  write_file(world.cloud / "Movies/a.mp4", big);
  write_file(world.cloud / "Movies/季/第1集.mkv", "episode");
  // MoviesX only shares the first letters and Other/Movies has the name one level down. Both must
  // be listed, but neither may be fetched.
  write_file(world.cloud / "MoviesX/c.txt", "c");
  write_file(world.cloud / "Other/Movies/d.txt", "d");
  // The colon breaks the path rule, so of the five files written only four appear in the cloud
  // listing below.
  write_file(world.cloud / "bad:name/e.txt", "e");
  // The slashes around the name are dropped: the state reports plain "Movies".
  Agent agent(world, local_env({{"AUTO_FOLDER", "//Movies/"}}));
  const int port = agent.port();
  ASSERT_TRUE(task_status(port, "Movies/a.mp4", "完成"));
  ASSERT_TRUE(task_status(port, "Movies/季/第1集.mkv", "完成"));
  auto s = state(port);
  EXPECT_EQ(s["auto"], "Movies");
  EXPECT_EQ(s["warning"], "");
  EXPECT_EQ(keys(s["cloud"]),
            (std::set<std::string>{"Movies/a.mp4", "Movies/季/第1集.mkv", "MoviesX/c.txt", "Other/Movies/d.txt"}));
  EXPECT_EQ(keys(s["tasks"]), (std::set<std::string>{"Movies/a.mp4", "Movies/季/第1集.mkv"}));
  // 3 << 20 is 3145728 bytes; a finished task must report that number both as done and as size.
  EXPECT_EQ(s["tasks"]["Movies/a.mp4"]["Done"], big.size());
  EXPECT_EQ(s["tasks"]["Movies/a.mp4"]["Size"], big.size());
  EXPECT_EQ(s["local"].size(), 2u);
  EXPECT_EQ(read_file(world.downloads / "Movies/a.mp4"), big);
  EXPECT_EQ(read_file(world.downloads / "Movies/季/第1集.mkv"), "episode");
  EXPECT_TRUE(part_files(world.downloads).empty());
  // The mask keeps the nine read, write and execute bits, so this demands mode 0600: nothing for
  // group or others.
  EXPECT_EQ((fs::status(world.downloads / "Movies/a.mp4").permissions() & fs::perms::all),
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(AutoFolder, OnlySlashesOrAFileOfThatNameQueueNothing) {
  // Slashes alone leave an empty name, which must mean no automatic folder and not the whole
  // cloud. "Movies" is a file here, and Moviesque only starts with the same letters.
  for (std::string auto_folder : {"///", "Movies"}) {
    SCOPED_TRACE(auto_folder);
    World world;
    write_file(world.cloud / "Movies", "a file, not a folder");
    write_file(world.cloud / "Moviesque/x.txt", "x");
    Agent agent(world, local_env({{"AUTO_FOLDER", auto_folder}}));
    // Without this wait an empty task list would prove nothing, as the first listing might not be
    // in yet.
    ASSERT_TRUE(eventually([&] { return state(agent.port())["cloud"].size() == 2; }));
    EXPECT_TRUE(state(agent.port())["tasks"].empty());
    EXPECT_EQ(state(agent.port())["auto"], auto_folder == "///" ? "" : "Movies");
  }
}

TEST(AutoFolder, FailedFetchIsQueuedAgainByTheNextListing) {
  World world;
  write_file(world.cloud / "In/x.txt", "x");
  // Set before the agent starts, because the first listing already queues the file.
  world.fail_cat(true);
  Agent agent(world, local_env({{"AUTO_FOLDER", "In"}}));
  ASSERT_TRUE(task_status(agent.port(), "In/x.txt", "失败"));
  EXPECT_NE(agent.log().find("exit status 3"), std::string::npos);
  world.fail_cat(false);
  // No download is requested here: the new listing alone has to queue the failed file again.
  EXPECT_EQ(request(agent.port(), "POST", "/api/refresh").status, 200);
  ASSERT_TRUE(task_status(agent.port(), "In/x.txt", "完成"));
  EXPECT_EQ(read_file(world.downloads / "In/x.txt"), "x");
  EXPECT_TRUE(part_files(world.downloads).empty());
}

TEST(Fetch, SizeDifferentFromTheListingFails) {
  for (bool grow : {true, false}) {
    SCOPED_TRACE(grow ? "more bytes" : "fewer bytes");
    World world;
    write_file(world.cloud / "d/f.bin", "0123456789");
    Agent agent(world, local_env());
    ASSERT_TRUE(eventually([&] { return state(agent.port())["cloud"].contains("d/f.bin"); }));
    // The listing has recorded 10 bytes. The file now has 12 or 5, and no refresh is sent, so the
    // fetch meets a size other than the expected one.
    write_file(world.cloud / "d/f.bin", grow ? "0123456789AB" : "01234");
    EXPECT_EQ(request(agent.port(), "POST", "/api/download?path=d/f.bin").status, 200);
    ASSERT_TRUE(task_status(agent.port(), "d/f.bin", "失败"));
    // Too many and too few bytes end in the same log text, and neither may leave a target or a
    // part file.
    EXPECT_NE(agent.log().find("unexpected EOF"), std::string::npos);
    EXPECT_FALSE(fs::exists(world.downloads / "d/f.bin"));
    EXPECT_TRUE(part_files(world.downloads).empty());
  }
}

TEST(Fetch, TargetCreatedDuringTheFetchIsLeftAlone) {
  World world;
  write_file(world.cloud / "t.txt", "from the cloud");
  world.hold_cat("t.txt");
  Agent agent(world, local_env());
  ASSERT_TRUE(eventually([&] { return state(agent.port())["cloud"].contains("t.txt"); }));
  EXPECT_EQ(request(agent.port(), "POST", "/api/download?path=t.txt").status, 200);
  ASSERT_TRUE(task_status(agent.port(), "t.txt", "下载中"));
  // The part file shows that the fetch is under way, so the target written next appears in the
  // middle of it and not before.
  ASSERT_TRUE(eventually([&] { return part_files(world.downloads).size() == 1; }));
  write_file(world.downloads / "t.txt", "mine");
  world.release();
  ASSERT_TRUE(task_status(agent.port(), "t.txt", "失败"));
  // The finished fetch must fail rather than replace a file that came into being meanwhile.
  EXPECT_EQ(read_file(world.downloads / "t.txt"), "mine");
  EXPECT_TRUE(part_files(world.downloads).empty());
  EXPECT_NE(agent.log().find("File exists"), std::string::npos);
}

TEST(Fetch, RemoteFolderGetsExactlyOneSlash) {
  struct Case {
    std::string remote, argument;
  };
  // A bare remote gets no slash after the colon, a folder gets one added, and a folder with two
  // trailing slashes is cut back to one.
  for (const auto& c : std::vector<Case>{
           {"pikpak:", "pikpak:s/f.txt"}, {"pikpak:s", "pikpak:s/s/f.txt"}, {"pikpak:s//", "pikpak:s/s/f.txt"}}) {
    SCOPED_TRACE(c.remote);
    World world;
    write_file(world.cloud / "s/f.txt", "f");
    // Paths are relative to the remote folder, so s/f.txt means this file when the remote is
    // pikpak:s. The different contents tell which one was fetched.
    write_file(world.cloud / "s/s/f.txt", "g");
    Agent agent(world, local_env({{"REMOTE", c.remote}}));
    ASSERT_TRUE(eventually([&] { return state(agent.port())["cloud"].contains("s/f.txt"); }));
    EXPECT_EQ(request(agent.port(), "POST", "/api/download?path=s/f.txt").status, 200);
    ASSERT_TRUE(task_status(agent.port(), "s/f.txt", "完成"));
    bool seen = false;
    for (const auto& line : world.run_lines()) seen |= line.ends_with("cat --retries 1 -- " + c.argument);
    EXPECT_TRUE(seen);
    EXPECT_EQ(read_file(world.downloads / "s/f.txt"), c.remote == "pikpak:" ? "f" : "g");
  }
}

TEST(Listing, FailureKeepsTheCloudAndSetsTheWarning) {
  World world;
  write_file(world.cloud / "keep.txt", "k");
  Agent agent(world, local_env());
  ASSERT_TRUE(eventually([&] { return state(agent.port())["cloud"].contains("keep.txt"); }));
  EXPECT_EQ(state(agent.port())["warning"], "");
  // With the folder gone the listing fails; the entries of the last good one must stay.
  fs::rename(world.cloud, world.dir / "gone");
  request(agent.port(), "POST", "/api/refresh");
  ASSERT_TRUE(
      eventually([&] { return state(agent.port())["warning"] == "无法读取网盘，请检查 Windows 上的 rclone 配置"; }));
  EXPECT_TRUE(state(agent.port())["cloud"].contains("keep.txt"));
  fs::rename(world.dir / "gone", world.cloud);
  // Removed before the folder's return is listed, so the next good listing has to drop the entry
  // as well as clear the warning.
  fs::remove(world.cloud / "keep.txt");
  request(agent.port(), "POST", "/api/refresh");
  ASSERT_TRUE(eventually([&] { return state(agent.port())["warning"] == ""; }));
  EXPECT_TRUE(state(agent.port())["cloud"].empty());
}

TEST(Listing, RefreshRequestsDuringAListingCoalesce) {
  World world;
  Agent agent(world, local_env());
  // The first listing is over and the loop is idle, so the counts below start from a known point.
  ASSERT_TRUE(eventually([&] { return world.count_scan_reports("waiting") == 1; }));
  EXPECT_EQ(world.count_runs("lsjson"), 1);
  world.hold_list();
  request(agent.port(), "POST", "/api/refresh");
  // The second run has started and is held, so the two requests that follow fall inside it.
  ASSERT_TRUE(eventually([&] { return world.count_runs("lsjson") == 2; }));
  EXPECT_EQ(request(agent.port(), "POST", "/api/refresh").status, 200);
  EXPECT_EQ(request(agent.port(), "POST", "/api/refresh").status, 200);
  world.release();
  // The loop falls quiet only once no listing is due any more.
  ASSERT_TRUE(eventually([&] { return world.count_scan_reports("waiting") == 2; }));
  // One run at the start, one held, and one for both later requests together; a run for each
  // request would make four.
  EXPECT_EQ(world.count_runs("lsjson"), 3);
}

TEST(Queue, Limits) {
  World world;
  // Counts from 0 to 1001, which is 1002 files; present.txt and folder bring the listing to 1004.
  for (int i = 0; i <= 1001; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "q/%04d", i);
    write_file(world.cloud / name, "");
  }
  write_file(world.cloud / "present.txt", "p");
  write_file(world.downloads / "present.txt", "already here");
  // A file in the cloud but a directory among the downloads: a name taken by either kind counts as
  // present.
  write_file(world.cloud / "folder", "f");
  fs::create_directories(world.downloads / "folder");
  world.hold_cat("q/");
  Agent agent(world, local_env());
  const int port = agent.port();
  ASSERT_TRUE(eventually([&] { return state(port)["cloud"].size() == 1004; }));

  // These four are refused while the queue is still empty, so a full queue cannot be the cause.
  EXPECT_EQ(request(port, "POST", "/api/download?path=present.txt").status, 409);
  EXPECT_EQ(request(port, "POST", "/api/download?path=folder").status, 409);
  EXPECT_EQ(request(port, "POST", "/api/download?path=not/listed").status, 409);
  EXPECT_EQ(request(port, "POST", "/api/download").status, 409);

  // The worker takes the first and is held there; then 1000 may wait.
  ASSERT_EQ(request(port, "POST", "/api/download?path=q/0000").status, 200);
  // Until the worker has taken the first path, it could still fill one of the 1000 waiting places
  // and make the last request of the loop fail.
  ASSERT_TRUE(task_status(port, "q/0000", "下载中"));
  for (int i = 1; i <= 1000; ++i) {
    char target[48];
    std::snprintf(target, sizeof target, "/api/download?path=q/%04d", i);
    ASSERT_EQ(request(port, "POST", target).status, 200) << i;
  }
  auto refused = request(port, "POST", "/api/download?path=q/1001");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, "文件不存在、已下载或队列已满\n");
  // Waiting and fetching paths answer 200 without a second entry.
  EXPECT_EQ(request(port, "POST", "/api/download?path=q/0500").status, 200);
  EXPECT_EQ(request(port, "POST", "/api/download?path=q/0000").status, 200);
  auto s = state(port);
  // One being fetched and 1000 waiting; the refused path leaves no entry.
  EXPECT_EQ(s["tasks"].size(), 1001u);
  EXPECT_EQ(s["tasks"]["q/0500"]["Status"], "等待中");
  EXPECT_FALSE(s["tasks"].contains("q/1001"));
}

}  // namespace
}  // namespace agent_test
