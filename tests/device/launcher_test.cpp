/*
 * Drives device::start, device::pair and device::stop against a real child process, the fixture
 * agent, and checks both their results and what the child received. The child writes its
 * environment and key line to a record file, which a test waits for, parses and compares. One
 * Device holds at most one agent, so a test has to stop an agent, or let it exit, before it can
 * start the next. Process ids taken from that slot show whether an agent was kept, replaced or
 * reaped.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <chrono>
#include <csignal>

#include "device/device.hpp"
#include "support.hpp"
#include "workspace/workspace.hpp"

namespace {

using namespace std::string_literals;

// Exactly the shortest accepted key length; the tests below vary it by one byte to reach the
// refused side.
const std::string key32(32, 'k');
const std::string server = "https://space.example";

// A program folder with the fixture agent under the agent's name, a data
// folder, and the fixture's record file; the test process's environment is
// what the launcher passes on.
class Launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    // The agent is found beside host.program, so only the link needs to exist: no TorvaneFenwold
    // file is ever created, just its path.
    std::filesystem::create_directories(dir.path() / "bin");
    std::filesystem::create_symlink(FIXTURE_AGENT, dir.path() / "bin" / "torvane-agent");
    host.data_folder = dir.path() / "data";
    host.program = dir.path() / "bin" / "TorvaneFenwold";
    setenv("TORVANE_FIXTURE_RECORD", record_path().c_str(), 1);
    // The environment belongs to the whole test process, so a mode left set by a test that ended
    // early at an ASSERT would change how this agent behaves.
    unsetenv("TORVANE_FIXTURE_MODE");
  }
  // Runs even after a failed ASSERT, so no agent outlives its test.
  void TearDown() override { device::stop(state); }

  // A start as the My device page asks for it.
  device::Result start(std::string_view server, std::string_view key, std::string_view auto_folder) {
    return device::start(host, state, server, key, auto_folder);
  }
  std::filesystem::path record_path() const { return dir.path() / "record"; }
  fixture::Record record() { return fixture::wait_for_record(record_path()); }
  void forget_record() { std::filesystem::remove(record_path()); }
  pid_t agent_pid() {
    // Reads the slot under its lock and does not clear an exited agent, so its pid stays visible
    // here until a launcher call removes it; -1 means the slot is empty.
    std::lock_guard lock(state.mutex);
    return state.agent ? state.agent->child.pid() : -1;
  }

  // Declared first and therefore destroyed last, after the Device whose agent uses paths inside
  // it.
  fixture::TempDir dir;
  device::Host host{std::unexpected("unset"s), std::nullopt, std::nullopt};
  device::Device state;
};

bool reaped(pid_t pid) {
  // Cleared so that an old ECHILD cannot count. waitpid gives 0 for a running child and ECHILD
  // once it has been waited for. An exited child still unreaped yields its pid, so the answer is
  // false, but this call then reaps it: a second call would say true.
  errno = 0;
  return waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

TEST_F(Launcher, ChecksComeInOrderAndFailuresChangeNothing) {
  struct Case {
    std::string server, key, auto_folder, error;
  };
  const std::string bad_key = "short";
  // The first rows carry several errors at once, and the expected one shows which check wins: a
  // bad address hides the short key and "..", and with a good server the short key still hides
  // "..".
  const Case cases[] = {
      {"space.example", bad_key, "..", workspace::invalid_address},
      {"http://space.example", bad_key, "..", workspace::not_a_server_root},
      {"https://space.example/path", key32, "", workspace::not_a_server_root},
      {server, bad_key, "..", device::invalid_key},
      {server, std::string(31, 'k'), "", device::invalid_key},
      {server, std::string(1025, 'k'), "", device::invalid_key},
      {server, std::string(31, 'k') + " ", "", device::invalid_key},
      {server, std::string(31, 'k') + "\t", "", device::invalid_key},
      {server, std::string(30, 'k') + "é", "", device::invalid_key},  // 32 bytes, not ASCII
      {server, std::string(31, 'k') + "\x7f", "", device::invalid_key},
      {server, key32, "..", device::invalid_auto_folder},
      {server, key32, ".", device::invalid_auto_folder},
      {server, key32, "a/./b", device::invalid_auto_folder},
      {server, key32, "a/..", device::invalid_auto_folder},
      {server, key32, "a\\b", device::invalid_auto_folder},
      {server, key32, "a:b", device::invalid_auto_folder},
      {server, key32, "a\nb", device::invalid_auto_folder},
      {server, key32, "a\rb", device::invalid_auto_folder},
      {server, key32, std::string(513, 'a'), device::invalid_auto_folder},
  };
  for (const auto& c : cases) {
    const auto result = start(c.server, c.key, c.auto_folder);
    EXPECT_EQ(result, std::unexpected(c.error)) << c.server << " | " << c.key << " | " << c.auto_folder;
  }
  EXPECT_FALSE(device::device_running(state));

  // A missing data folder is reported before a missing program, and both
  // only after the arguments passed.
  auto broken = host;
  broken.data_folder = std::unexpected("none");
  broken.program = std::nullopt;
  EXPECT_EQ(device::start(broken, state, server, key32, ""), std::unexpected(device::no_data_folder));
  broken.data_folder = host.data_folder;
  EXPECT_EQ(device::start(broken, state, server, key32, ""), std::unexpected(device::no_program));
  broken.program = dir.path() / "elsewhere" / "TorvaneFenwold";
  EXPECT_EQ(device::start(broken, state, server, key32, ""), std::unexpected(device::spawn_failed));
  // The s suffix keeps all three bytes, where a plain literal would end at the NUL. The folder
  // check lets the NUL through, and the spawn fails because an environment value cannot contain
  // one.
  EXPECT_EQ(start(server, key32, "a\0b"s), std::unexpected(device::spawn_failed));
  EXPECT_FALSE(device::device_running(state));
  EXPECT_FALSE(std::filesystem::exists(record_path()));
}

TEST_F(Launcher, AcceptedKeysAndFoldersStartTheAgent) {
  struct Case {
    std::string key, auto_folder;
  };
  // The accepted side of the limits above: keys of 32 and 1024 bytes, a folder of 512. '!' and '~'
  // are the first and last printable ASCII characters after the space. "..a" and "b.." pass
  // because only a whole segment of "." or ".." is refused.
  const Case cases[] = {
      {key32, "a/b"},
      {std::string(1024, '~'), "/a/"},
      {"!" + std::string(31, 'k'), "a//b"},
      {key32, std::string(512, 'a')},
      {key32, "..a/b.."},
  };
  for (const auto& c : cases) {
    // wait_for_record returns as soon as the file exists, so the previous agent's record would be
    // read in place of the new one.
    forget_record();
    const auto result = start(server, c.key, c.auto_folder);
    ASSERT_TRUE(result) << result.error();
    const auto seen = record();
    // The record keeps the separator with the value: "key kkk" is cut at the space and stored as "
    // kkk".
    EXPECT_EQ(seen.get("key"), " " + c.key);
    EXPECT_EQ(seen.env("AUTO_FOLDER"), c.auto_folder);
    device::stop(state);
  }
}

TEST_F(Launcher, TheAgentGetsItsEnvironmentAndKeyLine) {
  // Inherited values of the names the launcher owns must not leak through.
  setenv("AGENT_KEY", "inherited-key-000000000000000000000", 1);
  setenv("TORVANE_SERVER_PROXY", "http://inherited:1", 1);
  setenv("TORVANE_PAIR", "9", 1);
  setenv("TORVANE_FIXTURE_INHERITED", "yes", 1);

  // The origin is normalised: the host becomes lowercase punycode and the default port 443 goes.
  // The folder name hashes the origin without a final slash, while SERVER_URL carries one.
  const std::string international = "https://BÜCHER.example:443/";
  const std::string origin = "https://xn--bcher-kva.example";
  const auto folder = dir.path() / "data" / "downloads" / workspace::hash(origin);

  const auto started = start(international, key32, " a/b ");
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(*started, device::started_prefix + folder.string());
  auto seen = record();
  EXPECT_EQ(seen.get("key"), " " + key32);
  EXPECT_EQ(seen.env("TORVANE_SIDECAR"), "1");
  EXPECT_EQ(seen.env("TORVANE_PAIR"), "0");
  EXPECT_EQ(seen.env("SERVER_URL"), origin + "/");
  EXPECT_EQ(seen.env("DOWNLOAD_DIR"), folder.string());
  EXPECT_EQ(seen.env("REMOTE"), "pikpak:");
  EXPECT_EQ(seen.env("AUTO_FOLDER"), " a/b ");
  // The key reaches the agent on its standard input and not in its environment, so even the
  // inherited variable has to be removed.
  EXPECT_EQ(seen.env("AGENT_KEY"), std::nullopt);
  EXPECT_EQ(seen.env("TORVANE_SERVER_PROXY"), std::nullopt);
  EXPECT_EQ(seen.env("TORVANE_FIXTURE_INHERITED"), "yes");
  EXPECT_FALSE(std::filesystem::exists(folder));  // the agent makes it
  device::stop(state);

  // Pairing: its own key, the window as owner, the proxy of the run.
  forget_record();
  host.server_proxy = "http://127.0.0.1:7890";
  const auto digest = device::pair(host, state, "https://space.example:8443", "space-a");
  ASSERT_TRUE(digest) << digest.error();
  seen = record();
  const std::string token = seen.get("key").substr(1);
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The caller gets the hash of the key, not the key itself; the 64 hex digits are seen only in
  // the line the agent read.
  EXPECT_EQ(*digest, workspace::hash(token));
  EXPECT_EQ(seen.env("TORVANE_PAIR"), "1");
  EXPECT_EQ(seen.env("SERVER_URL"), "https://space.example:8443/");
  EXPECT_EQ(seen.env("AUTO_FOLDER"), "");
  EXPECT_EQ(seen.env("TORVANE_SERVER_PROXY"), "http://127.0.0.1:7890");
  const auto first_folder = seen.env("DOWNLOAD_DIR");
  device::stop(state, "space-a");

  // A second pairing of the same space: a new key, the same folder.
  forget_record();
  const auto again = device::pair(host, state, "https://space.example:8443", "space-a");
  ASSERT_TRUE(again);
  seen = record();
  EXPECT_NE(*again, *digest);
  EXPECT_NE(seen.get("key").substr(1), token);
  EXPECT_EQ(seen.env("DOWNLOAD_DIR"), first_folder);

  for (const char* name : {"AGENT_KEY", "TORVANE_SERVER_PROXY", "TORVANE_PAIR", "TORVANE_FIXTURE_INHERITED"})
    unsetenv(name);
}

TEST_F(Launcher, OneAgentAtATime) {
  ASSERT_TRUE(device::pair(host, state, server, "space-a"));
  EXPECT_TRUE(device::running_for(state, "space-a"));
  EXPECT_FALSE(device::running_for(state, "space-b"));
  // An empty label is no wildcard: it matches no pairing here, and further down it stops none.
  EXPECT_FALSE(device::running_for(state, ""));
  EXPECT_TRUE(device::device_running(state));
  const pid_t first = agent_pid();

  // Refused whoever asks, even for the same space, before any other check.
  EXPECT_EQ(start(server, key32, ""), std::unexpected(device::already_running));
  EXPECT_EQ(start("nonsense", "", ""), std::unexpected(device::already_running));
  EXPECT_EQ(device::pair(host, state, server, "space-b"), std::unexpected(device::already_running));
  EXPECT_EQ(agent_pid(), first);

  // Another window's label stops nothing; the owner's does, and waits.
  device::stop(state, "space-b");
  device::stop(state, "");
  EXPECT_TRUE(device::running_for(state, "space-a"));
  device::stop(state, "space-a");
  EXPECT_TRUE(reaped(first));
  EXPECT_FALSE(device::device_running(state));

  // A stop queued when a window went ends only an agent started before
  // then: the same space paired again since keeps its agent.
  const auto gone = std::chrono::steady_clock::now();
  ASSERT_TRUE(device::pair(host, state, server, "space-a"));
  const pid_t second = agent_pid();
  device::stop(state, "space-a", gone);
  EXPECT_TRUE(device::running_for(state, "space-a"));

  // The My device page stops a pairing agent too.
  device::stop(state);
  EXPECT_TRUE(reaped(second));
  EXPECT_FALSE(device::running_for(state, "space-a"));
  // Stopping with an empty slot is allowed and changes nothing.
  device::stop(state);
  EXPECT_FALSE(device::device_running(state));
}

TEST_F(Launcher, AnAgentThatExitedByItselfMakesRoom) {
  setenv("TORVANE_FIXTURE_MODE", "exit", 1);
  ASSERT_TRUE(device::pair(host, state, server, "space-a"));
  const pid_t first = agent_pid();
  record();
  // Until someone asks, the exited agent stays in the slot.
  torvane_test::eventually([&] { return !device::running_for(state, "space-a"); });
  EXPECT_FALSE(device::running_for(state, "space-a"));
  // running_for reports the exit but leaves the slot as it was. Polling with device_running here
  // would empty it and this pid would be -1.
  EXPECT_EQ(agent_pid(), first);

  unsetenv("TORVANE_FIXTURE_MODE");
  ASSERT_TRUE(start(server, key32, ""));
  // The new start reaped the exited agent before taking over its slot, so no zombie remains.
  EXPECT_TRUE(reaped(first));
  EXPECT_NE(agent_pid(), first);
  EXPECT_TRUE(device::device_running(state));

  // device_running clears an exited agent.
  device::stop(state);
  setenv("TORVANE_FIXTURE_MODE", "exit", 1);
  ASSERT_TRUE(device::pair(host, state, server, "space-a"));
  const pid_t third = agent_pid();
  torvane_test::eventually([&] { return !device::device_running(state); });
  EXPECT_EQ(agent_pid(), -1);
  EXPECT_TRUE(reaped(third));
  unsetenv("TORVANE_FIXTURE_MODE");
}

#ifdef TORVANE_TEST_BUILD
TEST_F(Launcher, AKeyLineThatCannotBeWrittenLeavesNoChild) {
  // The default disposition would end this test program on SIGPIPE.
  ASSERT_EQ(std::signal(SIGPIPE, SIG_DFL), SIG_DFL);
  setenv("TORVANE_FIXTURE_MODE", "close", 1);
  pid_t spawned = -1;
  // Runs after the spawn and before the key is written. Waiting for the exit closes the pipe's
  // reading end, so the write is certain to fail. WNOWAIT leaves the child unreaped; without it
  // the test would do the reaping it means to check.
  state.before_key_line = [&](pid_t pid) {
    spawned = pid;
    siginfo_t info;
    waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  };
  EXPECT_EQ(device::pair(host, state, server, "space-a"), std::unexpected(device::start_interrupted));
  // Shows that the hook ran. With -1, waitpid would ask about any child, and having none would
  // pass for reaped.
  ASSERT_GT(spawned, 0);
  EXPECT_TRUE(reaped(spawned));
  EXPECT_FALSE(device::device_running(state));
  unsetenv("TORVANE_FIXTURE_MODE");
}
#endif

}  // namespace
